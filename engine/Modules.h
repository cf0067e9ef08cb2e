// Small per-sample building blocks of the tape model: a resonant low-pass of
// two cascaded integrators, a triangle oscillator and a uniform noise source.
// All arithmetic is single precision, evaluated in the order written; the
// per-sample operations are inline so that the render loop pays no call.
#pragma once

#include <cstddef>
#include <cstdlib>

// The uniform draw shared by the noise source and the effect: the low 15 bits
// of rand() times 3.051757e-5, so it lies in [0, 0.99996924] and never reaches 1.
inline float UniformOf(int randValue) {
  return static_cast<float>(randValue & 0x7FFF) * 3.051757e-5f;
}
inline float UniformDraw() { return UniformOf(std::rand()); }

// out[0 .. n) = n calls of rand() in order, and the C library's generator
// left where those calls leave it: the same values and the same state, so a
// seed (srand) reproduces them as it would the calls. Where rand() is the
// additive generator of random() (glibc's; checked once against the
// library), it is run here on a copy of the library's state, which then
// replaces it: about a nanosecond a value in place of a locked call. A draw
// another thread makes meanwhile is noticed, and the calls are made instead;
// so they are elsewhere. Any thread; never waits for another.
void DrawRands(int *out, size_t n);

// One step of the resonant low-pass below, for input x, cutoff f and resonance
// feedback fb. The 1e-8 added to every input keeps the integrators clear of
// denormals. T is float for one filter, or a GCC vector of floats for one
// filter a lane (the chunked render runs six side by side): the same
// operations in the same order, so every lane rounds as the single filter.
template <class T>
inline __attribute__((always_inline)) void Rlpf24Step(T &stage1, T &stage2, const T &x, const T &f,
                                                      const T &fb) {
  const T old = stage1;
  stage1 = ((stage1 - stage2) * fb + ((x + 1e-8f) - stage1)) * f + old;
  stage2 = (stage1 - stage2) * f + stage2;
}

// Resonant low-pass of two cascaded integrators; stage2 is the low-pass output.
class CRLPF24 {
public:
  explicit CRLPF24(float v);
  ~CRLPF24() = default;

  // stage1 and stage2 = v; the coefficients stay.
  void Reset(float v);
  // Clamps the cutoff to [0.0001, 0.9999] and derives the resonance feedback.
  void SetValues(float cutoffIn, float resonance);

  // One low-pass step; returns the new stage2.
  float Process(float x) {
    Step(x, cutoff, feedback);
    return stage2;
  }
  // The same step; returns the high-pass output x - stage2.
  float ProcessHP(float x) {
    Step(x, cutoff, feedback);
    return x - stage2;
  }
  // A low-pass step whose (unclamped) coefficients come with the sample. The
  // stored cutoff is untouched.
  float Process(float x, float c, float r) {
    Retune(c, r);
    Step(x, c, feedback);
    return stage2;
  }
  // The feedback for cutoff c and resonance r, recomputed only when either
  // differs from the last pair (a NaN on either side counts as a difference).
  // Returns whether it was.
  bool Retune(float c, float r) {
    if (c == lastCutoff && r == lastResonance)
      return false;
    feedback = FeedbackFor(c, r);
    lastCutoff = c;
    lastResonance = r;
    return true;
  }

  // The feedback of cutoff c and resonance r.
  static float FeedbackFor(float c, float r) { return r / (1.0f - c) + r; }

  float cutoff;
  float feedback;
  float stage1;
  float stage2;
  float lastCutoff;
  float lastResonance;

private:
  void Step(float x, float f, float fb) { Rlpf24Step(stage1, stage2, x, f, fb); }
};

// Triangle oscillator: 0 at phase 0, +0.5 at a quarter, -0.5 at three quarters.
class CTriOsc {
public:
  explicit CTriOsc(float sampleRate);
  ~CTriOsc() = default;

  // Must be called before the first Process.
  void SetFrequency(float frequency) { increment = invRate * frequency; }

  float Process() {
    phase = phase + increment;
    if (phase > 1.0f)
      phase = phase - 1.0f;
    output = 2.0f * phase;
    if (output > 0.5f) {
      if (output <= 1.5f)
        output = 1.0f - output;
      else
        output = output - 2.0f;
    }
    return output;
  }

  float phase;
  float invRate;
  float output;
  float increment;
};

// Uniform noise of 32768 equally spaced levels in about [-0.99997, 1.00009].
class CWhiteNoise {
public:
  CWhiteNoise();
  ~CWhiteNoise() = default;

  float Process(float gain) { return Process(gain, UniformDraw()); }
  // The same step with its uniform draw given.
  float Process(float gain, float draw) {
    lastRandom = draw;
    const float t = scale * lastRandom;
    const float a = t + t;
    const float b = t + a;
    const float w = b + b;
    lastOutput = invRange * (w + (-3.0f * (scale - 1.0f)));
    return lastOutput * gain;
  }

  int bits;
  float range;
  float scale;
  float invRange;
  float lastRandom;
  float lastOutput;
};
