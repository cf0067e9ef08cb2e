// Errors: a domain, a code and a description.
#include <cstdio>

#include "CFRuntimeInternal.h"

using namespace cfrt;

// Holds a retained domain, a code, and an optional description. The description is adopted rather
// than retained, and all of them are released in the destructor.
struct __CFError final : Object {
  static constexpr CFTypeID kTypeID = kTypeError;
  __CFError(CFErrorDomain d, CFIndex c, CFStringRef desc)
      : Object(kTypeID, false), domain(static_cast<CFStringRef>(CFRetain(d))), code(c),
        description(desc) {}
  ~__CFError() override {
    CFRelease(domain);
    CFRelease(description);
  }
  // The description is ignored: errors with the same domain and code are equal, and the hash uses
  // only the code.
  bool equals(const Object &other) const override {
    const __CFError &o = static_cast<const __CFError &>(other);
    return code == o.code && CFEqual(domain, o.domain);
  }
  CFHashCode hash() const override { return CFHashCode(code); }

  const CFStringRef domain;
  const CFIndex code;
  const CFStringRef description; // owned; may be NULL
};

const CFErrorDomain kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");

CFTypeID CFErrorGetTypeID(void) { return kTypeError; }

// userInfo is not stored. The domain must be a CF string or NULL is returned, and the new error
// has no description of its own.
CFErrorRef CFErrorCreate(CFAllocatorRef, CFErrorDomain domain, CFIndex code, CFTypeRef) {
  if (CFGetTypeID(domain) != kTypeString)
    return nullptr;
  return new __CFError(domain, code, nullptr);
}

CFErrorDomain CFErrorGetDomain(CFErrorRef err) {
  const __CFError *e = As<__CFError>(err);
  return e ? e->domain : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef err) {
  const __CFError *e = As<__CFError>(err);
  return e ? e->code : 0;
}

CFStringRef CFErrorCopyDescription(CFErrorRef err) {
  const __CFError *e = As<__CFError>(err);
  if (!e)
    return nullptr;
  if (e->description)
    return static_cast<CFStringRef>(CFRetain(e->description));
  // Fallback text built from the code. For example, code 4 gives "The operation couldn't be
  // completed. (error 4)".
  char buf[64];
  snprintf(buf, sizeof buf, "The operation couldn't be completed. (error %ld)", long(e->code));
  return CFStringCreateWithCString(nullptr, buf, kCFStringEncodingUTF8);
}

namespace cfrt {
// The new description string is handed to the error, which releases it when destroyed.
CFErrorRef MakeError(CFIndex code, const std::string &description) {
  CFStringRef desc = StringFromUTF8(description);
  return new __CFError(kCFErrorDomainCocoa, code, desc);
}
} // namespace cfrt
