// Small helpers for the saved-state dictionary and its big-endian blobs,
// shared by the kit's half of the state and the effect frame's keys.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

namespace austate {

inline void AppendBigEndian32(CFMutableDataRef data, UInt32 v) {
  UInt8 b[4] = {UInt8(v >> 24), UInt8(v >> 16), UInt8(v >> 8), UInt8(v)};
  CFDataAppendBytes(data, b, 4);
}

inline UInt32 ReadBigEndian32(const UInt8 *p) {
  return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}

// Stores value under a UTF-8 key (the dictionary retains it).
inline void SetValue(CFMutableDictionaryRef dict, const char *key, CFTypeRef value) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  if (k && value)
    CFDictionarySetValue(dict, k, value);
  if (k)
    CFRelease(k);
}

// The value under key when it has the given type, else nullptr.
inline CFTypeRef GetTyped(CFDictionaryRef dict, const char *key, CFTypeID type) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  if (!k)
    return nullptr;
  CFTypeRef v = CFDictionaryGetValue(dict, k);
  CFRelease(k);
  return (v && CFGetTypeID(v) == type) ? v : nullptr;
}

// A number under key that converts to a 32-bit signed integer without loss.
inline bool GetSInt32(CFDictionaryRef dict, const char *key, SInt32 &out) {
  CFNumberRef n = (CFNumberRef)GetTyped(dict, key, CFNumberGetTypeID());
  return n && CFNumberGetValue(n, kCFNumberSInt32Type, &out);
}

} // namespace austate
