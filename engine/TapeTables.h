// Two tables of the tape model, beside the effect that prepares and renders
// with them (engine/PluginEngine.cpp, engine/ChunkedRender.cpp):
// - BedTones, the bed's whine and hum at one rate: fixed for the rate, built
//   once and shared by every preparation at that rate in the process (any
//   thread that prepares; the process-wide list of them takes a lock);
// - DropoutMap, the dropout markers, one bit per tape position: written by
//   the preparation, read by the render (no allocation, no lock there);
// - ResidentArray, the storage of the large buffers (the tape, the bed, the
//   tones): its pages are in memory before the preparation writes them, in
//   huge pages where the buffer spans one.
#pragma once
#include <MacTypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// Has the kernel put the whole pages inside [p, p + bytes) in memory now: one
// system call for the range instead of a page fault at the first write to
// each 4 KiB (faults that cost a preparation of a tape at 192 kHz tens of
// milliseconds on some machines). Where the kernel cannot, nothing changes:
// the pages come in at their first write, as they would have.
void MakeResident(void *p, size_t bytes);

// Storage of `bytes` bytes, not initialised, made resident. From 2 MiB up it
// is a mapping of its own, aligned to 2 MiB and advised for huge pages (one
// fault and one cleared page for every 2 MiB in place of 512: what most of a
// tape's preparation at 192 kHz would otherwise cost on some machines); below
// that, or where the kernel has no such advice, it comes from the heap.
// `mapped` is the mapping's length, or 0 for heap storage: what
// ReleaseResident needs. Throws std::bad_alloc.
void *AllocateResident(size_t bytes, size_t &mapped);
void ReleaseResident(void *p, size_t mapped);

// Gives back what ResidentArray allocated.
struct ResidentRelease {
  size_t mapped = 0;
  void operator()(void *p) const { ReleaseResident(p, mapped); }
};
template <class T> using ResidentPtr = std::unique_ptr<T[], ResidentRelease>;

// `count` entries of T (a type without constructor), not initialised, made
// resident. Throws std::bad_alloc.
template <class T> ResidentPtr<T> ResidentArray(size_t count) {
  size_t mapped = 0;
  void *p = AllocateResident(count * sizeof(T), mapped);
  return ResidentPtr<T>(static_cast<T *>(p), ResidentRelease{mapped});
}

// The bed's two tones, position by position, as the bed adds them: entry 2i
// is the whine, 0.21 x tanh(sin(2970 p)), entry 2i + 1 the hum,
// tanh(12 sin(50 p)), with p = i x (6.2831855 / rate) in float and the rest in
// double. Two sines and two tanh per position are most of what a preparation
// would cost, and they depend on the rate alone.
class BedTones {
public:
  // The table for a tape of `length` positions at `rate`: one a preparation
  // at the same rate and length built before, while the process keeps it
  // (kKeptTables most recently asked for, and any that an effect holds), or
  // a new one. Throws std::bad_alloc when memory runs short. Not for the
  // render thread: it may lock and allocate.
  static std::shared_ptr<const BedTones> For(float rate, SInt32 length);
  static constexpr size_t kKeptTables = 4;

  BedTones(float rate, SInt32 length); // builds the table (use For)
  float Rate() const { return rate_; }
  SInt32 Length() const { return length_; }
  const double *Entries() const { return entries_.get(); } // 2 x Length() entries

private:
  float rate_;
  SInt32 length_;
  ResidentPtr<double> entries_;
};

// The dropout markers of a tape: bit p % 64 of word p / 64 is set where a
// dropout starts at position p. Bits past the last position stay clear.
class DropoutMap {
public:
  // Room for `positions` markers (at least 1), all clear. The storage stays
  // when the count is the one it has. Throws std::bad_alloc.
  void Prepare(SInt32 positions);
  void Release();
  SInt32 Positions() const { return positions_; }
  size_t WordCount() const { return WordsFor(positions_); }
  uint64_t *Words() { return words_.get(); }
  const uint64_t *Words() const { return words_.get(); }
  static size_t WordsFor(SInt32 positions) { return (size_t(positions) + 63) / 64; }

  bool Has(SInt32 p) const { return (words_[size_t(p) >> 6] >> (unsigned(p) & 63u)) & 1u; }
  void Set(SInt32 p) { words_[size_t(p) >> 6] |= uint64_t(1) << (unsigned(p) & 63u); }
  void Clear(SInt32 p) { words_[size_t(p) >> 6] &= ~(uint64_t(1) << (unsigned(p) & 63u)); }
  void ClearAll();
  // Whether a marker lies at any position of [first, first + n), n >= 0,
  // first + n <= Positions().
  bool AnyIn(SInt32 first, SInt32 n) const {
    if (n <= 0)
      return false;
    const size_t begin = size_t(first), end = size_t(first) + size_t(n); // end exclusive
    const size_t w0 = begin >> 6, w1 = (end - 1) >> 6;
    const uint64_t head = ~uint64_t(0) << (begin & 63u);
    const uint64_t tail = ~uint64_t(0) >> (63u - ((end - 1) & 63u));
    if (w0 == w1)
      return (words_[w0] & head & tail) != 0;
    uint64_t any = (words_[w0] & head) | (words_[w1] & tail);
    for (size_t w = w0 + 1; w < w1; ++w)
      any |= words_[w];
    return any != 0;
  }

private:
  std::unique_ptr<uint64_t[]> words_;
  SInt32 positions_ = 0;
};
