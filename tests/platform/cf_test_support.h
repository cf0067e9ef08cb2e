// Small helpers for the Core Foundation tests.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#include <string>

// Owns one reference; releases it at scope end.
template <class T> class CFHolder {
public:
  explicit CFHolder(T ref = nullptr) : ref_(ref) {}
  ~CFHolder() { CFRelease(ref_); }
  CFHolder(const CFHolder &) = delete;
  CFHolder &operator=(const CFHolder &) = delete;
  T get() const { return ref_; }
  operator T() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

private:
  T ref_;
};

inline CFStringRef Str(const char *utf8) {
  return CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8);
}

// The string as UTF-8, or "<null>" when it cannot be converted.
inline std::string UTF8(CFStringRef s) {
  char buf[1024];
  return CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? std::string(buf)
                                                                       : std::string("<null>");
}
