// The bed's tones per rate, with the process's list of the tables it keeps,
// and the dropout map's storage. Both are used while the tape is prepared.
#include "TapeTables.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

void MakeResident(void *p, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  if (!p || page == 0 || (page & (page - 1)) != 0)
    return;
  const uintptr_t begin = (uintptr_t(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(p) + bytes) & ~(page - 1);
  if (end <= begin)
    return;
  // Advice only: a kernel without it answers an error, and the pages come in
  // as they are written. (No huge pages asked for: the storage may lie in the
  // allocator's heap, which smaller allocations use again once it is freed.)
  madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
} // namespace

void *AllocateResident(size_t bytes, size_t &mapped) {
  mapped = 0;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  if (bytes >= kHugePage && page != 0 && (page & (page - 1)) == 0 && kHugePage % page == 0) {
    // Over-allocated by a huge page less one page, then cut to the aligned
    // part. The length is rounded up to whole huge pages where that adds at
    // most an eighth; otherwise the end past the last whole huge page takes
    // small pages.
    const size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    const size_t length = whole - bytes <= bytes / 8 ? whole : (bytes + page - 1) & ~(page - 1);
    const size_t reserve = length + kHugePage - page;
    void *m = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
      throw std::bad_alloc();
    const uintptr_t begin = uintptr_t(m), aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > begin)
      munmap(m, aligned - begin);
    if (const size_t after = begin + reserve - (aligned + length); after != 0)
      munmap(reinterpret_cast<void *>(aligned + length), after);
    void *p = reinterpret_cast<void *>(aligned);
    madvise(p, length, MADV_HUGEPAGE); // advice: without it the pages are small
    MakeResident(p, length);
    mapped = length;
    return p;
  }
#endif
  void *p = ::operator new(bytes);
  MakeResident(p, bytes);
  return p;
}

void ReleaseResident(void *p, size_t mapped) {
  if (!p)
    return;
  if (mapped != 0)
    munmap(p, mapped);
  else
    ::operator delete(p);
}

BedTones::BedTones(float rate, SInt32 length)
    : rate_(rate), length_(length), entries_(ResidentArray<double>(2 * size_t(length))) {
  const float omega = 6.2831855f / rate;
  double *const e = entries_.get();
  for (SInt32 i = 0; i < length; ++i) {
    const float p = static_cast<float>(i) * omega;
    const double whine = std::tanh(std::sin(static_cast<double>(2970.0f * p)));
    const double hum = std::tanh(12.0 * std::sin(static_cast<double>(50.0f * p)));
    e[2 * size_t(i)] = static_cast<double>(0.21f) * whine;
    e[2 * size_t(i) + 1] = hum;
  }
}

namespace {

// The tables the process keeps, most recently asked for first. Never
// destroyed, so that an effect prepared while the program exits still finds it.
struct KeptTables {
  std::mutex lock;
  std::vector<std::shared_ptr<const BedTones>> recent;

  // The kept table for rate and length, moved to the front; null if none.
  std::shared_ptr<const BedTones> Find(float rate, SInt32 length) {
    for (auto it = recent.begin(); it != recent.end(); ++it)
      if ((*it)->Rate() == rate && (*it)->Length() == length) {
        std::rotate(recent.begin(), it, it + 1);
        return recent.front();
      }
    return nullptr;
  }
};

KeptTables &Kept() {
  static KeptTables *const kept = new KeptTables;
  return *kept;
}

} // namespace

std::shared_ptr<const BedTones> BedTones::For(float rate, SInt32 length) {
  KeptTables &kept = Kept();
  {
    std::lock_guard<std::mutex> guard(kept.lock);
    if (auto found = kept.Find(rate, length))
      return found;
  }
  // Built outside the lock: another thread's preparation at a kept rate does
  // not wait for it. Two threads building the same table keep the first.
  auto built = std::make_shared<const BedTones>(rate, length);
  std::lock_guard<std::mutex> guard(kept.lock);
  if (auto found = kept.Find(rate, length))
    return found;
  kept.recent.reserve(kKeptTables + 1);
  kept.recent.insert(kept.recent.begin(), built);
  if (kept.recent.size() > kKeptTables)
    kept.recent.pop_back();
  return built;
}

void DropoutMap::Prepare(SInt32 positions) {
  if (positions != positions_ || !words_) {
    words_.reset();
    positions_ = 0;
    words_.reset(new uint64_t[WordsFor(positions)]);
    positions_ = positions;
  }
  ClearAll();
}

void DropoutMap::Release() {
  words_.reset();
  positions_ = 0;
}

void DropoutMap::ClearAll() {
  if (words_)
    std::fill_n(words_.get(), WordCount(), uint64_t(0));
}
