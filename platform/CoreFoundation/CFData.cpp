// Byte buffers.
#include <algorithm>
#include <vector>

#include "CFRuntimeInternal.h"

using namespace cfrt;

// Owns its bytes in a vector. mutable_ is fixed at creation. CFDataIncreaseLength leaves the
// mutability check to CFDataSetLength.
struct __CFData final : Object {
  static constexpr CFTypeID kTypeID = kTypeData;
  __CFData(std::vector<UInt8> b, bool isMutable)
      : Object(kTypeID, false), bytes(std::move(b)), mutable_(isMutable) {}
  bool equals(const Object &other) const override {
    return bytes == static_cast<const __CFData &>(other).bytes;
  }
  // Hashes at most the first 80 bytes, then mixes in the full length. Equal buffers always hash
  // alike. Buffers of the same length that differ only after byte 80 collide.
  CFHashCode hash() const override {
    return HashBytes(bytes.data(), std::min<size_t>(bytes.size(), 80)) ^ bytes.size();
  }

  std::vector<UInt8> bytes;
  const bool mutable_;
};

namespace {
// Never NULL, even for empty data, so callers may pass it to memcpy.
const UInt8 kEmpty[1] = {0};
} // namespace

CFTypeID CFDataGetTypeID(void) { return kTypeData; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length) {
  if (length < 0 || (!bytes && length > 0))
    return nullptr;
  // With length 0 and NULL bytes the iterator range is empty, giving empty data.
  return new __CFData(std::vector<UInt8>(bytes, bytes + length), false);
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData) {
  const __CFData *d = As<__CFData>(theData);
  if (!d)
    return nullptr;
  // Immutable data cannot change, so the copy is the same object with one more retain.
  if (!d->mutable_)
    return static_cast<CFDataRef>(CFRetain(d));
  return new __CFData(d->bytes, false);
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
  if (capacity < 0)
    return nullptr;
  return new __CFData({}, true);
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFDataRef theData) {
  const __CFData *d = As<__CFData>(theData);
  if (!d || capacity < 0)
    return nullptr;
  return new __CFData(d->bytes, true);
}

CFIndex CFDataGetLength(CFDataRef theData) {
  const __CFData *d = As<__CFData>(theData);
  return d ? CFIndex(d->bytes.size()) : 0;
}

const UInt8 *CFDataGetBytePtr(CFDataRef theData) {
  const __CFData *d = As<__CFData>(theData);
  if (!d)
    return nullptr;
  return d->bytes.empty() ? kEmpty : d->bytes.data();
}

UInt8 *CFDataGetMutableBytePtr(CFMutableDataRef theData) {
  __CFData *d = As<__CFData>(theData);
  if (!d || !d->mutable_)
    return nullptr;
  return d->bytes.empty() ? const_cast<UInt8 *>(kEmpty) : d->bytes.data();
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8 *buffer) {
  const __CFData *d = As<__CFData>(theData);
  // Copies only when the whole range lies inside the data. For 10 bytes, {8,2} copies two bytes,
  // {8,3} copies nothing, and a zero length also copies nothing.
  if (!d || !buffer || range.location < 0 || range.length <= 0 ||
      size_t(range.location) > d->bytes.size() ||
      size_t(range.length) > d->bytes.size() - size_t(range.location))
    return;
  memcpy(buffer, d->bytes.data() + range.location, size_t(range.length));
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
  __CFData *d = As<__CFData>(theData);
  if (!d || !d->mutable_ || length < 0)
    return;
  // Shrinking drops bytes from the end; growing appends zero bytes.
  d->bytes.resize(size_t(length), 0);
}

void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength) {
  __CFData *d = As<__CFData>(theData);
  if (!d || extraLength < 0)
    return;
  // Mutability is checked inside CFDataSetLength. For example, a length of 4 plus 6 gives 10.
  CFDataSetLength(theData, CFIndex(d->bytes.size()) + extraLength);
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8 *bytes, CFIndex length) {
  __CFData *d = As<__CFData>(theData);
  // A NULL pointer or a non-positive length appends nothing.
  if (!d || !d->mutable_ || !bytes || length <= 0)
    return;
  d->bytes.insert(d->bytes.end(), bytes, bytes + length);
}
