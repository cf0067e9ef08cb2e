// Reference counting and the type-independent calls.
#include <cstdio>
#include <limits>

#include "CFRuntimeInternal.h"

using namespace cfrt;

// A constant object's count is never touched. The increment can be relaxed because taking an extra
// reference orders nothing else. The same pointer is returned, so a retain can sit inside an
// assignment.
CFTypeRef CFRetain(CFTypeRef cf) {
  const Object *o = AsObject(cf);
  if (o && !o->constant)
    const_cast<Object *>(o)->refCount.fetch_add(1, std::memory_order_relaxed);
  return cf;
}

void CFRelease(CFTypeRef cf) {
  const Object *o = AsObject(cf);
  if (!o || o->constant)
    return;
  // The decrement is acq_rel so that the thread dropping the count from 1 to 0 sees every other
  // thread's writes before it deletes; deleting through Object runs the type's own destructor.
  if (const_cast<Object *>(o)->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete o;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  const Object *o = AsObject(cf);
  if (!o)
    return 0;
  // Constants report the largest CFIndex because their count never changes.
  if (o->constant)
    return std::numeric_limits<CFIndex>::max();
  return o->refCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  const Object *o = AsObject(cf);
  return o ? o->typeID : 0;
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
  // Identical pointers are equal unless both are NULL, so CFEqual(NULL, NULL) is false.
  if (cf1 == cf2)
    return cf1 != nullptr;
  const Object *a = AsObject(cf1), *b = AsObject(cf2);
  // Objects of different type ids are never equal, so an equals override may cast the other object
  // to its own type without checking.
  if (!a || !b || a->typeID != b->typeID)
    return false;
  return a->equals(*b);
}

CFHashCode CFHash(CFTypeRef cf) {
  const Object *o = AsObject(cf);
  return o ? o->hash() : 0;
}

CFStringRef CFCopyDescription(CFTypeRef cf) {
  const Object *o = AsObject(cf);
  if (!o)
    return nullptr;
  switch (o->typeID) {
  case kTypeString:
    return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(cf));
  case kTypeBoolean:
    return CFStringCreateWithCString(
        nullptr, CFBooleanGetValue(static_cast<CFBooleanRef>(cf)) ? "true" : "false",
        kCFStringEncodingASCII);
  case kTypeNumber: {
    CFNumberRef n = static_cast<CFNumberRef>(cf);
    char buf[64];
    if (CFNumberIsFloatType(n)) {
      double d = 0;
      CFNumberGetValue(n, kCFNumberFloat64Type, &d);
      // With %.17g a double keeps enough digits to read back as the same value.
      snprintf(buf, sizeof buf, "%.17g", d);
    } else {
      SInt64 v = 0;
      CFNumberGetValue(n, kCFNumberSInt64Type, &v);
      snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    }
    return CFStringCreateWithCString(nullptr, buf, kCFStringEncodingASCII);
  }
  case kTypeURL:
    return CFURLCopyFileSystemPath(static_cast<CFURLRef>(cf), kCFURLPOSIXPathStyle);
  case kTypeError:
    return CFErrorCopyDescription(static_cast<CFErrorRef>(const_cast<void *>(cf)));
  default: {
    // This table is indexed by typeID minus kTypeString, so its order must follow the type ids
    // starting at kTypeString.
    static const char *const names[] = {"CFString",  "CFData",       "CFNumber",
                                        "CFBoolean", "CFDictionary", "CFArray",
                                        "CFURL",     "CFBundle",     "CFError"};
    char buf[96];
    snprintf(buf, sizeof buf, "<%s %p>", names[o->typeID - kTypeString], cf);
    return CFStringCreateWithCString(nullptr, buf, kCFStringEncodingASCII);
  }
  }
}
