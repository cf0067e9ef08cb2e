// Stand-in extension: Linux programs are not app bundles, so a host declares
// the identifier and version its main bundle reports. Either may be NULL
// (absent). May be called again to change them; thread safe. Strings handed
// out earlier by CFBundleGetIdentifier / CFBundleGetValueForInfoDictionaryKey
// stay valid for the life of the process.
#pragma once

void CFBundleStandInSetMainBundleInfo(const char *identifier, const char *version);
