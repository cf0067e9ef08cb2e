// Bundles: a folder with Contents/Info.plist, Contents/Linux/<executable>
// and Contents/Resources/. The main bundle is the running program (see
// CFBundleStandIn.h for how a host declares its identifier and version).
#pragma once
#include "CFBase.h"
#include "CFDictionary.h"
#include "CFURL.h"

typedef struct __CFBundle *CFBundleRef;

extern const CFStringRef kCFBundleInfoDictionaryVersionKey;
extern const CFStringRef kCFBundleExecutableKey;
extern const CFStringRef kCFBundleIdentifierKey;
extern const CFStringRef kCFBundleVersionKey;
extern const CFStringRef kCFBundleNameKey;

CFTypeID CFBundleGetTypeID(void);
// NULL when bundleURL is not a folder or has no readable Contents/Info.plist.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
CFBundleRef CFBundleGetMainBundle(void);
// Among the main bundle and the bundles currently alive; not retained.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
// Contents/Linux/<CFBundleExecutable>; NULL when the key or the file is missing.
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
// Contents/Resources/[subDirName/]resourceName[.resourceType]; NULL when the
// file does not exist.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName);
