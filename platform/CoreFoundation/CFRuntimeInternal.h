// Private to the Core Foundation stand-in: the object header shared by all
// types, checked casts and a few helpers. Not included by public headers.
#pragma once
#include <atomic>
#include <cstring>
#include <string>

#include "CoreFoundation.h"

namespace cfrt {

enum : CFTypeID {
  kTypeString = 7,
  kTypeData,
  kTypeNumber,
  kTypeBoolean,
  kTypeDictionary,
  kTypeArray,
  kTypeURL,
  kTypeBundle,
  kTypeError,
};

// Header of every object. A constant object (CFSTR strings, booleans, the
// main bundle) is never freed; retain and release leave it alone.
struct Object {
  Object(CFTypeID type, bool isConstant) : typeID(type), constant(isConstant) {}
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;
  virtual ~Object() = default;
  // other has the same type id.
  virtual bool equals(const Object &other) const = 0;
  virtual CFHashCode hash() const = 0;

  const CFTypeID typeID;
  const bool constant;
  std::atomic<CFIndex> refCount{1};
};

inline const Object *AsObject(CFTypeRef cf) { return static_cast<const Object *>(cf); }

// The object as T when it is one, else nullptr.
template <class T> T *As(CFTypeRef cf) {
  const Object *o = AsObject(cf);
  if (!o || o->typeID != T::kTypeID)
    return nullptr;
  return const_cast<T *>(static_cast<const T *>(o));
}

inline CFHashCode HashBytes(const void *p, size_t n, CFHashCode seed = 1469598103934665603ULL) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  CFHashCode h = seed;
  for (size_t i = 0; i < n; ++i)
    h = (h ^ b[i]) * 1099511628211ULL;
  return h;
}

// UTF-8 text of a string, false when it holds an unpaired surrogate.
bool StringToUTF8(CFStringRef s, std::string &out);
CFStringRef StringFromUTF8(const std::string &s);

// Flag on containers and leaves built by the property-list reader.
void ArraySetMutable(CFArrayRef a, bool isMutable);
void DictionarySetMutable(CFDictionaryRef d, bool isMutable);
// True when the container's callbacks are the CF type ones (so its entries
// are CF objects).
bool ArrayHoldsCFTypes(CFArrayRef a);
bool DictionaryHoldsCFTypes(CFDictionaryRef d);

CFErrorRef MakeError(CFIndex code, const std::string &description);

} // namespace cfrt
