#include "Modules.h"

#include <atomic>
#include <cstdint>
#include <cstring>

CRLPF24::CRLPF24(float v)
    : cutoff(0.0f), feedback(v), stage1(v), stage2(v), lastCutoff(0.0f), lastResonance(0.0f) {}

void CRLPF24::Reset(float v) {
  stage1 = v;
  stage2 = v;
}

void CRLPF24::SetValues(float cutoffIn, float resonance) {
  float c = cutoffIn;
  if (c < 0.0001f)
    c = 0.0001f;
  if (c > 0.9999f)
    c = 0.9999f;
  cutoff = c;
  feedback = resonance / (1.0f - cutoff) + resonance;
}

CTriOsc::CTriOsc(float sampleRate)
    : phase(0.0f), invRate(1.0f / sampleRate), output(0.0f), increment(0.0f) {}

CWhiteNoise::CWhiteNoise()
    : bits(15), range(static_cast<float>((1 << bits) - 1)),
      scale(1.0f + static_cast<float>(static_cast<int>(range / 3.0f))), invRange(1.0f / range),
      lastRandom(0.0f), lastOutput(0.0f) {}

// ------------------------------------------------------------- DrawRands

namespace {

// random() of glibc (and the BSDs) in its default form, which rand() returns:
// 31 words r, each value the sum r[k] = r[k - 31] + r[k - 3] (mod 2^32),
// given as r[k] >> 1. Its state array, as initstate and setstate hand it
// around, is one word 5 x rear + 3 (the form; "rear" the index of r[k - 31])
// followed by the 31 words, the front index being rear + 3 (mod 31).
constexpr int kForms = 5;
constexpr int kAdditiveForm = 3;
constexpr int kDegree = 31;
constexpr int kSeparation = 3;
constexpr size_t kStateWords = 1 + kDegree;

struct Additive {
  int32_t words[kStateWords];

  bool Usable() const {
    return words[0] >= 0 && words[0] % kForms == kAdditiveForm && words[0] / kForms < kDegree;
  }
  // n values from here on; the words advance as the library's would.
  void Draw(int *out, size_t n) {
    int rear = words[0] / kForms;
    int front = (rear + kSeparation) % kDegree;
    uint32_t r[kDegree];
    std::memcpy(r, words + 1, sizeof r);
    for (size_t k = 0; k < n; ++k) {
      r[front] += r[rear];
      out[k] = int(r[front] >> 1);
      front = front + 1 == kDegree ? 0 : front + 1;
      rear = rear + 1 == kDegree ? 0 : rear + 1;
    }
    std::memcpy(words + 1, r, sizeof r);
    words[0] = kForms * rear + kAdditiveForm;
  }
};

// The library is switched to a spare state array for a moment (setstate),
// which hands back the array it left, with the rear written in; nobody draws
// from that array until it is switched back. Such moments never overlap (a
// thread that finds another one's moment open draws by calls instead: no
// thread waits here), and the generator's own array, found once, is read or
// written only when it is the one handed back and, for a write, when it
// still holds what was copied from it. A draw another thread makes in such a
// moment (well under a microsecond) comes from the spare array and is not
// kept.
alignas(int32_t) char gSpare[kStateWords * sizeof(int32_t)];
bool gSpareReady = false; // within a moment only
std::atomic<bool> gMoment{false};

// Opens the moment unless one is open; closes it when it goes.
class Moment {
public:
  Moment() : open_(!gMoment.exchange(true, std::memory_order_acquire)) {}
  ~Moment() {
    if (open_)
      gMoment.store(false, std::memory_order_release);
  }
  Moment(const Moment &) = delete;
  Moment &operator=(const Moment &) = delete;
  bool Open() const { return open_; }

  // Switches the library to the spare array; returns the array it left
  // (null if it refused).
  int32_t *Enter() {
    if (!gSpareReady) {
      // The spare, seeded (which makes it usable), then left at once.
      char *was = initstate(1, gSpare, sizeof gSpare);
      if (!was)
        return nullptr;
      setstate(was);
      gSpareReady = true;
    }
    return reinterpret_cast<int32_t *>(setstate(gSpare));
  }
  static void Leave(int32_t *array) { setstate(reinterpret_cast<char *>(array)); }

private:
  const bool open_;
};

// The generator's own array when the library's rand() is the generator
// above, else null (within a moment). Checked on the spare array: 40 values
// worked out from a copy of its state against 40 calls drawing from it, and
// its state after them.
int32_t *CheckLibrary() {
  char *own = initstate(1, gSpare, sizeof gSpare); // the spare, seeded, in use
  if (!own)
    return nullptr;
  gSpareReady = true;
  Additive copy;
  std::memcpy(copy.words, gSpare, sizeof copy.words);
  int got[40];
  for (int &v : got)
    v = std::rand();
  if (setstate(own) != gSpare || !copy.Usable()) // writes the spare's rear in
    return nullptr;
  int expected[40];
  copy.Draw(expected, 40);
  const bool same = std::memcmp(gSpare, copy.words, sizeof copy.words) == 0 &&
                    std::memcmp(expected, got, sizeof got) == 0;
  return same ? reinterpret_cast<int32_t *>(own) : nullptr;
}

// Whether batches may run the generator here; found by the first batch.
enum class Library { kUnknown, kAdditive, kOther };
std::atomic<Library> gLibrary{Library::kUnknown};
std::atomic<int32_t *> gLibraryArray{nullptr}; // published by gLibrary (release)

// Runs n draws here; false (nothing drawn, the library untouched) where
// they are to be made by calls.
bool DrawHere(int *out, size_t n) {
  if (gLibrary.load(std::memory_order_acquire) == Library::kUnknown) {
    Moment m;
    if (!m.Open())
      return false;
    if (gLibrary.load(std::memory_order_acquire) == Library::kUnknown) {
      int32_t *array = CheckLibrary();
      gLibraryArray.store(array, std::memory_order_relaxed);
      gLibrary.store(array ? Library::kAdditive : Library::kOther, std::memory_order_release);
    }
  }
  if (gLibrary.load(std::memory_order_acquire) != Library::kAdditive)
    return false;
  int32_t *const library = gLibraryArray.load(std::memory_order_relaxed);
  Additive start;
  {
    Moment m;
    if (!m.Open())
      return false;
    int32_t *own = m.Enter();
    if (!own)
      return false;
    std::memcpy(start.words, own, sizeof start.words);
    Moment::Leave(own);
    if (own != library || !start.Usable())
      return false;
  }
  Additive end = start;
  end.Draw(out, n);
  // Kept only when nothing was drawn from the library since the copy.
  Moment m;
  if (!m.Open())
    return false;
  int32_t *now = m.Enter();
  if (!now)
    return false;
  const bool kept = now == library && std::memcmp(now, start.words, sizeof start.words) == 0;
  if (kept)
    std::memcpy(now, end.words, sizeof end.words);
  Moment::Leave(now);
  return kept;
}

} // namespace

void DrawRands(int *out, size_t n) {
  if (n == 0 || DrawHere(out, n))
    return;
  for (size_t k = 0; k < n; ++k)
    out[k] = std::rand();
}
