#include "Modules.h"

#include <cstdint>
#include <cstring>
#include <mutex>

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

// The library switches to a state array of ours for a moment (setstate),
// which hands back its own array with the rear written in; nobody draws
// from the library's own array until it is switched back. A draw another
// thread makes in that moment comes from ours and is not kept.
struct Library {
  std::mutex lock; // our draws, one batch at a time
  alignas(int32_t) char spare[kStateWords * sizeof(int32_t)] = {};
  bool checked = false, fast = false;

  // The library's own array while it draws from the spare one; null if it has none.
  int32_t *Enter() { return reinterpret_cast<int32_t *>(setstate(spare)); }
  void Leave(int32_t *own) { setstate(reinterpret_cast<char *>(own)); }

  // Whether the library's rand() is the generator above: 40 values worked
  // out from a copy of the spare array's state, against 40 calls drawing from
  // that array and its state after them. The library's own array is left as
  // it was.
  bool Check() {
    char *own = initstate(1, spare, sizeof spare); // the spare array, seeded, drawn from now
    if (!own)
      return false;
    Additive copy;
    std::memcpy(copy.words, spare, sizeof copy.words);
    int got[40];
    for (int &v : got)
      v = std::rand();
    if (setstate(own) != spare) // writes the spare array's rear in
      return false;
    if (!copy.Usable())
      return false;
    int expected[40];
    copy.Draw(expected, 40);
    return std::memcmp(spare, copy.words, sizeof copy.words) == 0 &&
           std::memcmp(expected, got, sizeof got) == 0;
  }

  void Draws(int *out, size_t n) {
    std::lock_guard<std::mutex> guard(lock);
    if (!checked) {
      fast = Check();
      checked = true;
    }
    if (fast && n != 0) {
      int32_t *own = Enter();
      if (own) {
        Additive start;
        std::memcpy(start.words, own, sizeof start.words);
        Leave(own);
        if (start.Usable()) {
          Additive end = start;
          end.Draw(out, n);
          // Kept only when nothing was drawn from the library since the copy.
          int32_t *now = Enter();
          const bool kept = now == own && std::memcmp(now, start.words, sizeof start.words) == 0;
          if (kept)
            std::memcpy(now, end.words, sizeof end.words);
          if (now)
            Leave(now);
          if (kept)
            return;
        }
      }
    }
    for (size_t k = 0; k < n; ++k)
      out[k] = std::rand();
  }
};

Library &TheLibrary() {
  static Library *const library = new Library; // never destroyed: usable while the program exits
  return *library;
}

} // namespace

void DrawRands(int *out, size_t n) { TheLibrary().Draws(out, n); }
