// Host identification, capability answers, formatters and the unit's fixed
// user-interface answers.
#include "audioeffectx.h"

#include "../editor/aeffguieditor.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
char gHostIdentifier[256];
char gHostVersion[256];

bool CopyMacRoman(CFTypeRef value, char *buffer) {
  if (!value || CFGetTypeID(value) != CFStringGetTypeID())
    return false;
  return CFStringGetCString((CFStringRef)value, buffer, 255, kCFStringEncodingMacRoman);
}
} // namespace

void AudioEffectX::getHost(char *&identifier, char *&version) {
  identifier = nullptr;
  version = nullptr;
  CFBundleRef main = CFBundleGetMainBundle();
  if (!main)
    return;
  CFStringRef id = CFBundleGetIdentifier(main);
  if (!id || !CopyMacRoman(id, gHostIdentifier))
    return;
  identifier = gHostIdentifier;
  CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(main, kCFBundleVersionKey);
  if (!v || !CopyMacRoman(v, gHostVersion))
    return;
  version = gHostVersion;
}
