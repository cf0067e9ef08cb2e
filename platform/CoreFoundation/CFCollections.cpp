// Arrays and dictionaries. Entries are handled through the callbacks given
// at creation (NULL callbacks: plain pointers, compared by address).
// Dictionaries keep insertion order and a hash index for lookups.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "CFRuntimeInternal.h"

using namespace cfrt;

namespace {

// Adapters with the callback signatures, so the kCFType* tables below manage elements through
// CFRetain, CFRelease, CFEqual and CFHash. The allocator argument is ignored.
const void *RetainCB(CFAllocatorRef, const void *v) { return CFRetain(v); }
void ReleaseCB(CFAllocatorRef, const void *v) { CFRelease(v); }
Boolean EqualCB(const void *a, const void *b) { return CFEqual(a, b); }
CFHashCode HashCB(const void *v) { return CFHash(v); }

} // namespace

// The fields are version, retain, release, copyDescription and equal. Arrays built with this table
// retain each element and compare elements with CFEqual. ArrayHoldsCFTypes recognises such arrays
// by the RetainCB and EqualCB pointers.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, RetainCB, ReleaseCB, CFCopyDescription, EqualCB};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, RetainCB, ReleaseCB, CFCopyDescription, EqualCB, HashCB};
// This table uses exactly the same functions as kCFTypeDictionaryKeyCallBacks, so keys are
// retained, not copied. DictionaryHoldsCFTypes accepts dictionaries made with either table.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, RetainCB, ReleaseCB, CFCopyDescription, EqualCB, HashCB};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, RetainCB, ReleaseCB,
                                                                    CFCopyDescription, EqualCB};

// ---------------------------------------------------------------- arrays

struct __CFArray final : Object {
  // An ordered vector of element pointers, managed through callbacks copied at construction.
  // mutable_ is a runtime flag that every mutator checks through MutableArray.
  static constexpr CFTypeID kTypeID = kTypeArray;
  // The callback table is copied by value, so the caller's struct need not outlive the array. A
  // NULL table becomes all-null callbacks: no retain, no release, and address equality only.
  __CFArray(const CFArrayCallBacks *cb, bool isMutable)
      : Object(kTypeID, false), callbacks(cb ? *cb : CFArrayCallBacks{}), mutable_(isMutable) {}
  // Each stored value was retained through the same callbacks when it was inserted, so releasing
  // here balances that.
  ~__CFArray() override {
    for (const void *v : values)
      release(v);
  }
  const void *retain(const void *v) const {
    return callbacks.retain ? callbacks.retain(nullptr, v) : v;
  }
  void release(const void *v) const {
    if (callbacks.release)
      callbacks.release(nullptr, v);
  }
  // Identical pointers match without calling equal. NULL elements, and arrays without an equal
  // callback, therefore compare by address.
  bool same(const void *a, const void *b) const {
    return a == b || (callbacks.equal && callbacks.equal(a, b));
  }
  // Compares element by element, in order, using this array's equal callback; arrays of different
  // lengths are never equal.
  bool equals(const Object &other) const override {
    const __CFArray &o = static_cast<const __CFArray &>(other);
    if (values.size() != o.values.size())
      return false;
    for (size_t i = 0; i < values.size(); ++i)
      if (!same(values[i], o.values[i]))
        return false;
    return true;
  }
  // Only the count is hashed. Equal arrays always have the same length, so they hash alike, but
  // every array of a given length shares one hash.
  CFHashCode hash() const override { return values.size(); }

  const CFArrayCallBacks callbacks;
  // Element pointers in index order. Each one is whatever the retain callback returned.
  std::vector<const void *> values;
  // Checked by MutableArray. cfrt::ArraySetMutable can change it after creation.
  bool mutable_;
};

namespace {
// Accepts only ranges fully inside the array. Testing length against size minus location avoids
// overflow in location + length. For size 5, {3,2} passes, {3,3} fails, and {5,0} passes as an
// empty range at the end.
bool RangeOK(const __CFArray *a, CFRange r) {
  return r.location >= 0 && r.length >= 0 && size_t(r.location) <= a->values.size() &&
         size_t(r.length) <= a->values.size() - size_t(r.location);
}
// Returns null for non-arrays and for immutable arrays, so each mutator below silently does
// nothing on them.
__CFArray *MutableArray(CFMutableArrayRef a) {
  __CFArray *arr = As<__CFArray>(a);
  return arr && arr->mutable_ ? arr : nullptr;
}
} // namespace

CFTypeID CFArrayGetTypeID(void) { return kTypeArray; }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void **values, CFIndex numValues,
                         const CFArrayCallBacks *callBacks) {
  // A zero count with a NULL values pointer is allowed and gives an empty array. A negative count
  // returns NULL.
  if (numValues < 0 || (!values && numValues > 0))
    return nullptr;
  auto *a = new __CFArray(callBacks, false);
  a->values.reserve(size_t(numValues));
  for (CFIndex i = 0; i < numValues; ++i)
    a->values.push_back(a->retain(values[i]));
  return a;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray) {
  const __CFArray *src = As<__CFArray>(theArray);
  if (!src)
    return nullptr;
  // The copy takes the source's callbacks and retains each element again through them.
  auto *a = new __CFArray(&src->callbacks, false);
  for (const void *v : src->values)
    a->values.push_back(a->retain(v));
  return a;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFArrayCallBacks *callBacks) {
  // capacity is only checked for sign; no space is reserved.
  if (capacity < 0)
    return nullptr;
  return new __CFArray(callBacks, true);
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFArrayRef theArray) {
  const __CFArray *src = As<__CFArray>(theArray);
  if (!src || capacity < 0)
    return nullptr;
  auto *a = new __CFArray(&src->callbacks, true);
  for (const void *v : src->values)
    a->values.push_back(a->retain(v));
  return a;
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
  const __CFArray *a = As<__CFArray>(theArray);
  // NULL or a non-array reports zero elements.
  return a ? CFIndex(a->values.size()) : 0;
}

const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
  const __CFArray *a = As<__CFArray>(theArray);
  // An out-of-range index returns NULL, which cannot be told apart from a stored NULL element.
  if (!a || idx < 0 || size_t(idx) >= a->values.size())
    return nullptr;
  return a->values[size_t(idx)];
}

void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void **values) {
  const __CFArray *a = As<__CFArray>(theArray);
  // An invalid range copies nothing and leaves the buffer untouched.
  if (!a || !values || !RangeOK(a, range))
    return;
  std::copy_n(a->values.begin() + range.location, range.length, values);
}

CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void *value) {
  const __CFArray *a = As<__CFArray>(theArray);
  if (!a || !RangeOK(a, range))
    return kCFNotFound;
  // Searches only inside range. With range {1,3} on [a,b,c,b], looking for b returns 1.
  for (CFIndex i = range.location; i < range.location + range.length; ++i)
    if (a->same(a->values[size_t(i)], value))
      return i;
  return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void *value) {
  return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier,
                          void *context) {
  const __CFArray *a = As<__CFArray>(theArray);
  if (!a || !applier || !RangeOK(a, range))
    return;
  // The range is copied first, so an applier that changes the array does not disturb this loop.
  std::vector<const void *> snapshot(a->values.begin() + range.location,
                                     a->values.begin() + range.location + range.length);
  for (const void *v : snapshot)
    applier(v, context);
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value) {
  if (__CFArray *a = MutableArray(theArray))
    a->values.push_back(a->retain(value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value) {
  __CFArray *a = MutableArray(theArray);
  // idx may equal the count, which appends.
  if (!a || idx < 0 || size_t(idx) > a->values.size())
    return;
  a->values.insert(a->values.begin() + idx, a->retain(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value) {
  __CFArray *a = MutableArray(theArray);
  // As with insertion, idx equal to the count is accepted and appends instead of replacing.
  if (!a || idx < 0 || size_t(idx) > a->values.size())
    return;
  // The new value is retained before the old one is released, so storing the value a slot already
  // holds keeps it alive throughout.
  const void *v = a->retain(value);
  if (size_t(idx) == a->values.size()) {
    a->values.push_back(v);
  } else {
    a->release(a->values[size_t(idx)]);
    a->values[size_t(idx)] = v;
  }
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
  __CFArray *a = MutableArray(theArray);
  if (!a || idx < 0 || size_t(idx) >= a->values.size())
    return;
  const void *v = a->values[size_t(idx)];
  // The element is erased before its release callback runs, so that callback sees the array
  // without it.
  a->values.erase(a->values.begin() + idx);
  a->release(v);
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
  __CFArray *a = MutableArray(theArray);
  if (!a)
    return;
  // The elements are swapped out first, so the array is already empty when any release callback
  // runs.
  std::vector<const void *> old;
  old.swap(a->values);
  for (const void *v : old)
    a->release(v);
}

// ---------------------------------------------------------------- dictionaries

struct __CFDictionary final : Object {
  // Entries are kept in a vector in insertion order. An unordered_multimap from key hash to entry
  // position serves lookups. Several positions may share one hash, and sameKey tells them apart.
  static constexpr CFTypeID kTypeID = kTypeDictionary;
  struct Entry {
    const void *key;
    const void *value;
    // The cached key hash, reused when the index is rebuilt and when entries are copied into a
    // dictionary with the same callbacks.
    CFHashCode hash;
  };
  // Both callback tables are copied. A NULL table means no retain or release, address equality,
  // and, for keys, the address as the hash.
  __CFDictionary(const CFDictionaryKeyCallBacks *kcb, const CFDictionaryValueCallBacks *vcb,
                 bool isMutable)
      : Object(kTypeID, false), keyCallbacks(kcb ? *kcb : CFDictionaryKeyCallBacks{}),
        valueCallbacks(vcb ? *vcb : CFDictionaryValueCallBacks{}), mutable_(isMutable) {}
  ~__CFDictionary() override {
    for (const Entry &e : entries)
      releaseEntry(e);
  }
  // Each release callback is optional; without one, the pointer is simply dropped.
  void releaseEntry(const Entry &e) const {
    if (keyCallbacks.release)
      keyCallbacks.release(nullptr, e.key);
    if (valueCallbacks.release)
      valueCallbacks.release(nullptr, e.value);
  }
  CFHashCode hashKey(const void *k) const {
    // Without a hash callback, the key's address is its hash. This matches the address equality
    // used when equal is absent.
    return keyCallbacks.hash ? keyCallbacks.hash(k) : CFHashCode(reinterpret_cast<uintptr_t>(k));
  }
  bool sameKey(const void *a, const void *b) const {
    return a == b || (keyCallbacks.equal && keyCallbacks.equal(a, b));
  }
  bool sameValue(const void *a, const void *b) const {
    return a == b || (valueCallbacks.equal && valueCallbacks.equal(a, b));
  }
  // Index of key in entries, or -1.
  long find(const void *key, CFHashCode h) const {
    // Only entries whose cached hash equals h are compared, so h must be what hashKey gives for
    // this key.
    auto [lo, hi] = index.equal_range(h);
    for (auto it = lo; it != hi; ++it)
      if (sameKey(entries[it->second].key, key))
        return long(it->second);
    return -1;
  }
  // Convenience overload for callers that do not need the hash afterwards.
  long find(const void *key) const { return find(key, hashKey(key)); }
  // Precondition: the key is absent, and callers check with find first. Key and value are
  // retained, and the index records the position the new entry is about to take.
  void add(const void *key, const void *value, CFHashCode h) {
    const void *k = keyCallbacks.retain ? keyCallbacks.retain(nullptr, key) : key;
    const void *v = valueCallbacks.retain ? valueCallbacks.retain(nullptr, value) : value;
    index.emplace(h, entries.size());
    entries.push_back({k, v, h});
  }
  // The new value is retained before the old one is released, so replacing a value with itself
  // keeps it alive. The originally stored key stays in place.
  void replace(size_t i, const void *value) {
    const void *v = valueCallbacks.retain ? valueCallbacks.retain(nullptr, value) : value;
    const void *old = entries[i].value;
    entries[i].value = v;
    if (valueCallbacks.release)
      valueCallbacks.release(nullptr, old);
  }
  // Erasing shifts every later entry down one place, so the whole index is rebuilt from the cached
  // hashes. For example, removing position 1 from [a,b,c] moves c to 1. The removed entry is
  // released only after vector and index agree again.
  void remove(size_t i) {
    Entry e = entries[i];
    entries.erase(entries.begin() + long(i));
    index.clear();
    for (size_t j = 0; j < entries.size(); ++j)
      index.emplace(entries[j].hash, j);
    releaseEntry(e);
  }
  // Order does not matter. Counts must match, and every key here must be found in other, using
  // other's key callbacks, with a value equal under this dictionary's value callback.
  bool equals(const Object &other) const override {
    const __CFDictionary &o = static_cast<const __CFDictionary &>(other);
    if (entries.size() != o.entries.size())
      return false;
    for (const Entry &e : entries) {
      long j = o.find(e.key);
      if (j < 0 || !sameValue(e.value, o.entries[size_t(j)].value))
        return false;
    }
    return true;
  }
  // Only the entry count is hashed, which stays consistent with equals because equal dictionaries
  // have equal counts.
  CFHashCode hash() const override { return entries.size(); }

  const CFDictionaryKeyCallBacks keyCallbacks;
  const CFDictionaryValueCallBacks valueCallbacks;
  std::vector<Entry> entries; // insertion order
  // Maps each cached hash to positions in entries. remove and CFDictionaryRemoveAllValues keep it
  // in step with the vector.
  std::unordered_multimap<CFHashCode, size_t> index;
  // Checked by MutableDict. cfrt::DictionarySetMutable can change it after creation.
  bool mutable_;
};

namespace {
// Returns null for non-dictionaries and for immutable ones, so the mutators below do nothing on
// them.
__CFDictionary *MutableDict(CFMutableDictionaryRef d) {
  __CFDictionary *dict = As<__CFDictionary>(d);
  return dict && dict->mutable_ ? dict : nullptr;
}
// Reuses the source's cached hashes without calling the hash callback; this is valid because dst
// is always built with the source's callbacks. Every key and value is retained again.
void CopyEntries(const __CFDictionary *src, __CFDictionary *dst) {
  for (const auto &e : src->entries)
    dst->add(e.key, e.value, e.hash);
}
} // namespace

CFTypeID CFDictionaryGetTypeID(void) { return kTypeDictionary; }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void **keys, const void **values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks *keyCallBacks,
                                   const CFDictionaryValueCallBacks *valueCallBacks) {
  // keys and values may be NULL only when the count is zero.
  if (numValues < 0 || ((!keys || !values) && numValues > 0))
    return nullptr;
  auto *d = new __CFDictionary(keyCallBacks, valueCallBacks, false);
  // A repeated key keeps its first position and key object but takes the later value. For example,
  // keys [a,b,a] with values [1,2,3] give a→3 and b→2, in that order.
  for (CFIndex i = 0; i < numValues; ++i) {
    CFHashCode h = d->hashKey(keys[i]);
    long j = d->find(keys[i], h);
    if (j >= 0)
      d->replace(size_t(j), values[i]);
    else
      d->add(keys[i], values[i], h);
  }
  return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
  const __CFDictionary *src = As<__CFDictionary>(theDict);
  if (!src)
    return nullptr;
  auto *d = new __CFDictionary(&src->keyCallbacks, &src->valueCallbacks, false);
  CopyEntries(src, d);
  return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks *keyCallBacks,
                                                 const CFDictionaryValueCallBacks *valueCallBacks) {
  if (capacity < 0)
    return nullptr;
  return new __CFDictionary(keyCallBacks, valueCallBacks, true);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                     CFDictionaryRef theDict) {
  const __CFDictionary *src = As<__CFDictionary>(theDict);
  if (!src || capacity < 0)
    return nullptr;
  auto *d = new __CFDictionary(&src->keyCallbacks, &src->valueCallbacks, true);
  CopyEntries(src, d);
  return d;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
  const __CFDictionary *d = As<__CFDictionary>(theDict);
  return d ? CFIndex(d->entries.size()) : 0;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void *key,
                                      const void **value) {
  const __CFDictionary *d = As<__CFDictionary>(theDict);
  if (!d)
    return false;
  long i = d->find(key);
  if (i < 0)
    return false;
  // value may be NULL, which turns the call into a presence test; CFDictionaryContainsKey relies
  // on this.
  if (value)
    *value = d->entries[size_t(i)].value;
  return true;
}

const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key) {
  const void *v = nullptr;
  // Absent keys and keys mapped to NULL both return NULL.
  return CFDictionaryGetValueIfPresent(theDict, key, &v) ? v : nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void *key) {
  return CFDictionaryGetValueIfPresent(theDict, key, nullptr);
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void **keys, const void **values) {
  const __CFDictionary *d = As<__CFDictionary>(theDict);
  if (!d)
    return;
  // Entries are written in insertion order, so keys[i] and values[i] always belong together.
  for (size_t i = 0; i < d->entries.size(); ++i) {
    if (keys)
      keys[i] = d->entries[i].key;
    if (values)
      values[i] = d->entries[i].value;
  }
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier,
                               void *context) {
  const __CFDictionary *d = As<__CFDictionary>(theDict);
  if (!d || !applier)
    return;
  // Iterates a copy of the entries, so an applier that changes the dictionary does not disturb the
  // loop.
  const std::vector<__CFDictionary::Entry> snapshot = d->entries;
  for (const auto &e : snapshot)
    applier(e.key, e.value, context);
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void *key, const void *value) {
  __CFDictionary *d = MutableDict(theDict);
  if (!d)
    return;
  CFHashCode h = d->hashKey(key);
  // An existing key keeps its current value, and nothing is retained in that case.
  if (d->find(key, h) < 0)
    d->add(key, value, h);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void *key, const void *value) {
  __CFDictionary *d = MutableDict(theDict);
  if (!d)
    return;
  long i = d->find(key);
  // An absent key is ignored.
  if (i >= 0)
    d->replace(size_t(i), value);
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value) {
  __CFDictionary *d = MutableDict(theDict);
  if (!d)
    return;
  CFHashCode h = d->hashKey(key);
  long i = d->find(key, h);
  // Reuses the hash computed above, both for the lookup and for a possible insertion.
  if (i >= 0)
    d->replace(size_t(i), value);
  else
    d->add(key, value, h);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key) {
  __CFDictionary *d = MutableDict(theDict);
  if (!d)
    return;
  long i = d->find(key);
  // Removing a missing key does nothing.
  if (i >= 0)
    d->remove(size_t(i));
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
  __CFDictionary *d = MutableDict(theDict);
  if (!d)
    return;
  // The entries are swapped out and the index is cleared before any release callback runs, so
  // those callbacks see an empty dictionary.
  std::vector<__CFDictionary::Entry> old;
  old.swap(d->entries);
  d->index.clear();
  for (const auto &e : old)
    d->releaseEntry(e);
}

namespace cfrt {
// Changes the mutability flag of an existing array. Non-arrays are ignored.
void ArraySetMutable(CFArrayRef a, bool isMutable) {
  if (__CFArray *arr = As<__CFArray>(a))
    arr->mutable_ = isMutable;
}
void DictionarySetMutable(CFDictionaryRef d, bool isMutable) {
  if (__CFDictionary *dict = As<__CFDictionary>(d))
    dict->mutable_ = isMutable;
}
// True only for arrays whose retain and equal callbacks are this file's CFRetain and CFEqual
// adapters, as in kCFTypeArrayCallBacks, so elements are CF objects.
bool ArrayHoldsCFTypes(CFArrayRef a) {
  const __CFArray *arr = As<__CFArray>(a);
  return arr && arr->callbacks.retain == RetainCB && arr->callbacks.equal == EqualCB;
}
// Checks key equal, key hash and value retain. Both kCFType key tables and
// kCFTypeDictionaryValueCallBacks pass.
bool DictionaryHoldsCFTypes(CFDictionaryRef d) {
  const __CFDictionary *dict = As<__CFDictionary>(d);
  return dict && dict->keyCallbacks.equal == EqualCB && dict->keyCallbacks.hash == HashCB &&
         dict->valueCallbacks.retain == RetainCB;
}
} // namespace cfrt
