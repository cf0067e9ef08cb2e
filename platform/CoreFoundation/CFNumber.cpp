// Numbers: a 64-bit integer or a double, with the kind it was created as.
// Conversions write the nearest representable value (truncating fractions,
// wrapping integers, saturating floats) and report whether it was exact.
#include <algorithm>
#include <cmath>
#include <limits>

#include "CFRuntimeInternal.h"

using namespace cfrt;

// The value lives in integer or in real, chosen by the canonical type; the unused field is zero.
struct __CFNumber final : Object {
  static constexpr CFTypeID kTypeID = kTypeNumber;
  __CFNumber(CFNumberType t, SInt64 i, double d)
      : Object(kTypeID, false), type(t), integer(i), real(d) {}
  bool isFloat() const { return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type; }
  bool equals(const Object &other) const override;
  CFHashCode hash() const override;

  const CFNumberType type; // canonical: SInt8/16/32/64, Float32/64
  const SInt64 integer;    // when !isFloat()
  const double real;       // when isFloat()
};

struct __CFBoolean final : Object {
  static constexpr CFTypeID kTypeID = kTypeBoolean;
  explicit __CFBoolean(bool v) : Object(kTypeID, true), value(v) {}
  bool equals(const Object &other) const override {
    return value == static_cast<const __CFBoolean &>(other).value;
  }
  CFHashCode hash() const override { return value ? 1 : 0; }
  const bool value;
};

namespace {

// The only two boolean objects. kCFBooleanTrue and kCFBooleanFalse point at them.
__CFBoolean sTrue(true), sFalse(false);

// Folds C-type aliases onto fixed-width kinds. Unknown types map to 0, which CFNumberCreate and
// CFNumberGetValue treat as failure.
CFNumberType Canonical(CFNumberType t) {
  switch (t) {
  case kCFNumberSInt8Type:
  case kCFNumberCharType:
    return kCFNumberSInt8Type;
  case kCFNumberSInt16Type:
  case kCFNumberShortType:
    return kCFNumberSInt16Type;
  case kCFNumberSInt32Type:
  case kCFNumberIntType:
    return kCFNumberSInt32Type;
  case kCFNumberSInt64Type:
  case kCFNumberLongType:
  case kCFNumberLongLongType:
  case kCFNumberCFIndexType:
    return kCFNumberSInt64Type;
  case kCFNumberFloat32Type:
  case kCFNumberFloatType:
    return kCFNumberFloat32Type;
  case kCFNumberFloat64Type:
  case kCFNumberDoubleType:
    return kCFNumberFloat64Type;
  default:
    return 0;
  }
}

// Float kinds fall to 64, but callers handle Float32 and Float64 before asking.
int IntBits(CFNumberType canonical) {
  switch (canonical) {
  case kCFNumberSInt8Type:
    return 8;
  case kCFNumberSInt16Type:
    return 16;
  case kCFNumberSInt32Type:
    return 32;
  default:
    return 64;
  }
}

// Exact comparison of an integer and a double (long double holds every int64).
int CompareIntReal(SInt64 i, double d) {
  long double a = i, b = d;
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Stores the value cast to T, then reports whether it fitted. For example, 200 as SInt8 stores -56
// and returns false.
template <class T> bool StoreInt(SInt64 v, void *out) {
  T t = static_cast<T>(v);
  memcpy(out, &t, sizeof t);
  return v >= SInt64(std::numeric_limits<T>::min()) && v <= SInt64(std::numeric_limits<T>::max());
}

bool StoreIntOfBits(int bits, SInt64 v, void *out) {
  switch (bits) {
  case 8:
    return StoreInt<SInt8>(v, out);
  case 16:
    return StoreInt<SInt16>(v, out);
  case 32:
    return StoreInt<SInt32>(v, out);
  default:
    return StoreInt<SInt64>(v, out);
  }
}

} // namespace

// Mixed kinds compare by exact value, so SInt32 3 equals Float64 3.0, and an integer never equals
// NaN. Two NaNs count as equal here.
bool __CFNumber::equals(const Object &other) const {
  const __CFNumber &o = static_cast<const __CFNumber &>(other);
  if (!isFloat() && !o.isFloat())
    return integer == o.integer;
  if (isFloat() && o.isFloat())
    return real == o.real || (std::isnan(real) && std::isnan(o.real));
  if (isFloat())
    return !std::isnan(real) && CompareIntReal(o.integer, real) == 0;
  return !std::isnan(o.real) && CompareIntReal(integer, o.real) == 0;
}

CFHashCode __CFNumber::hash() const {
  // Equal numbers hash alike: an integral double hashes as the integer.
  if (!isFloat())
    return CFHashCode(integer) * 0x9E3779B97F4A7C15ULL;
  // All NaNs compare equal in equals, so they share one fixed hash.
  if (std::isnan(real))
    return 0x7FF8;
  // Integral doubles within the int64 range take the integer path, so 3.0 and 3 hash identically.
  // Other doubles hash their raw bytes.
  if (real >= -9.2e18 && real <= 9.2e18 && std::trunc(real) == real)
    return CFHashCode(SInt64(real)) * 0x9E3779B97F4A7C15ULL;
  return HashBytes(&real, sizeof real);
}

const CFBooleanRef kCFBooleanTrue = &sTrue;
const CFBooleanRef kCFBooleanFalse = &sFalse;

CFTypeID CFBooleanGetTypeID(void) { return kTypeBoolean; }

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  const __CFBoolean *b = As<__CFBoolean>(boolean);
  return b && b->value;
}

CFTypeID CFNumberGetTypeID(void) { return kTypeNumber; }

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void *valuePtr) {
  if (!valuePtr)
    return nullptr;
  CFNumberType c = Canonical(theType);
  switch (theType) {
  case kCFNumberSInt8Type:
  case kCFNumberCharType: {
    // Only as many bytes as the source type holds are read, then widened to SInt64 or double.
    SInt8 v;
    memcpy(&v, valuePtr, 1);
    return new __CFNumber(c, v, 0);
  }
  case kCFNumberSInt16Type:
  case kCFNumberShortType: {
    SInt16 v;
    memcpy(&v, valuePtr, 2);
    return new __CFNumber(c, v, 0);
  }
  case kCFNumberSInt32Type:
  case kCFNumberIntType: {
    SInt32 v;
    memcpy(&v, valuePtr, 4);
    return new __CFNumber(c, v, 0);
  }
  case kCFNumberSInt64Type:
  case kCFNumberLongType:
  case kCFNumberLongLongType:
  case kCFNumberCFIndexType: {
    SInt64 v;
    memcpy(&v, valuePtr, 8);
    return new __CFNumber(c, v, 0);
  }
  case kCFNumberFloat32Type:
  case kCFNumberFloatType: {
    Float32 v;
    memcpy(&v, valuePtr, 4);
    return new __CFNumber(c, 0, v);
  }
  case kCFNumberFloat64Type:
  case kCFNumberDoubleType: {
    Float64 v;
    memcpy(&v, valuePtr, 8);
    return new __CFNumber(c, 0, v);
  }
  default:
    return nullptr;
  }
}

CFNumberType CFNumberGetType(CFNumberRef number) {
  const __CFNumber *n = As<__CFNumber>(number);
  return n ? n->type : 0;
}

CFIndex CFNumberGetByteSize(CFNumberRef number) {
  const __CFNumber *n = As<__CFNumber>(number);
  if (!n)
    return 0;
  // Reports the size of the canonical kind: SInt16 gives 2, Float32 gives 4.
  return n->type == kCFNumberFloat32Type   ? 4
         : n->type == kCFNumberFloat64Type ? 8
                                           : IntBits(n->type) / 8;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
  const __CFNumber *n = As<__CFNumber>(number);
  return n && n->isFloat();
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr) {
  const __CFNumber *n = As<__CFNumber>(number);
  CFNumberType target = Canonical(theType);
  if (!n || !valuePtr || !target)
    return false;
  if (target == kCFNumberFloat32Type || target == kCFNumberFloat64Type) {
    double d = n->isFloat() ? n->real : double(n->integer);
    // Integer to double may round. For example, 9007199254740993 becomes 9007199254740992.0: the
    // rounded value is written and the call returns false.
    bool exact = n->isFloat() || CompareIntReal(n->integer, d) == 0;
    if (target == kCFNumberFloat64Type) {
      memcpy(valuePtr, &d, 8);
      return exact;
    }
    // Finite doubles beyond float range are clamped to the largest float and reported inexact.
    // Infinities and NaN keep their kind.
    constexpr double kMax = std::numeric_limits<float>::max();
    float f = std::isnan(d)   ? std::numeric_limits<float>::quiet_NaN()
              : std::isinf(d) ? float(d)
                              : float(std::clamp(d, -kMax, kMax));
    memcpy(valuePtr, &f, 4);
    return exact && (double(f) == d || std::isnan(d));
  }
  const int bits = IntBits(target);
  // Integer to integer wraps as StoreInt does, returning false when the value does not fit.
  if (!n->isFloat())
    return StoreIntOfBits(bits, n->integer, valuePtr);
  // Float to integer: truncate toward zero, saturate at the 64-bit limits.
  const double d = n->real;
  if (std::isnan(d)) {
    StoreIntOfBits(bits, 0, valuePtr);
    return false;
  }
  const double t = std::trunc(d);
  SInt64 v;
  bool inRange = true;
  // The bounds are -2^63 and 2^63, so 1e20 saturates to the int64 maximum and returns false.
  if (t >= 9223372036854775808.0) {
    v = std::numeric_limits<SInt64>::max(), inRange = false;
  } else if (t < -9223372036854775808.0) {
    v = std::numeric_limits<SInt64>::min(), inRange = false;
  } else {
    v = SInt64(t);
  }
  // Narrower targets wrap after truncation. For example, 300.0 into SInt8 stores 44 and fails. 3.7
  // stores 3 and also returns false, because t differs from d.
  bool fits = StoreIntOfBits(bits, v, valuePtr);
  return fits && inRange && t == d;
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void *) {
  const __CFNumber *a = As<__CFNumber>(number), *b = As<__CFNumber>(otherNumber);
  // NULL or non-number operands compare equal.
  if (!a || !b)
    return kCFCompareEqualTo;
  int c;
  if (!a->isFloat() && !b->isFloat())
    c = a->integer < b->integer ? -1 : (a->integer > b->integer ? 1 : 0);
  else if (a->isFloat() && b->isFloat())
    c = a->real < b->real ? -1 : (a->real > b->real ? 1 : 0);
  else if (a->isFloat())
    c = -CompareIntReal(b->integer, a->real);
  else
    c = CompareIntReal(a->integer, b->real);
  // With a NaN operand neither comparison holds, so c stays 0 and the result is kCFCompareEqualTo.
  return c < 0 ? kCFCompareLessThan : (c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}
