// The tape model's constants and per-sample rules, shared by the preparation,
// the sample-by-sample render and the chunked render (engine/ChunkedRender.cpp)
// so that each rule is written once. All arithmetic is single precision unless
// a double is written, evaluated in the order written.
#pragma once

#include <cmath>

#include "Modules.h"
#include "Plugin.h"

// The chunked render uses SSE2 (every x86-64 processor has it), and AVX2 where
// the processor has it (chosen when the effect is loaded). Elsewhere, or
// when the build asks for the portable render (VORLEN_PORTABLE_RENDER), every
// block goes sample by sample: the same operations in the same order, so the
// same output bit for bit, only slower.
#if defined(__SSE2__) && !defined(VORLEN_PORTABLE_RENDER)
#define VORLEN_RENDER_SSE2 1
#else
#define VORLEN_RENDER_SSE2 0
#endif

// The render's helpers must be inlined so that its state stays in registers
// (the second form for lambdas).
#define VORLEN_INLINE inline __attribute__((always_inline))
#define VORLEN_INLINE_LAMBDA __attribute__((always_inline))

namespace tape {

// The rates the model is built for. The host always passes its stream rate;
// anything outside this range (0, negative, NaN, absurdly high) is pulled into
// it, so that the tape is never empty, its length fits an int and every head
// read stays inside the tape.
constexpr float kMinModelRate = 1000.0f;
constexpr float kMaxModelRate = 768000.0f;

// Tape motion, shared by the motion step and by the bounds that let the
// chunked render read the heads of a whole chunk before recording. Per sample:
// - wobble: inside the wobble zone it climbs by kWobbleStep while below
//   kWobbleMax, outside it falls by kWobbleStep while above 0;
// - flutter: a triangle between -kFlutterPeak and +kFlutterPeak at
//   kFlutterSlowest plus up to kFlutterSpan Hz (drawn at preparation);
// - drift with "Hack" on: climbs by kDriftRise while below kDriftCap, plus
//   kFlutterHack x the triangle; with "Hack" off: falls by kDriftFall while
//   above 0, plus kFlutterPlain x the triangle.
namespace motion {
constexpr float kWobbleStep = 0.01f;
constexpr float kWobbleMax = 30.0f;
constexpr float kFlutterPeak = 0.5f;
constexpr float kFlutterSlowest = 0.6f;
constexpr float kFlutterSpan = 0.2f;
constexpr float kDriftRise = 0.01f;
constexpr float kDriftCap = 7000.0f;
constexpr float kDriftFall = 10.0f;
constexpr float kFlutterHack = 0.014f;
constexpr float kFlutterPlain = 0.003f;
} // namespace motion

// The hiss filter's cutoff while a dropout lasts and otherwise, and its
// resonance (the bed filter's coefficients do not change).
constexpr float kHissDropped = 0.06f;
constexpr float kHissOpen = 0.47f;
constexpr float kHissResonance = 0.6f;

// What is left of the old recording where the tape is recorded again.
constexpr float kResidue = 0.012f;
// The bed filter takes a fifth of the head mix.
constexpr float kBedDrive = 0.2f;
// The filter bank's weights: 0.42 x the high-pass of the first output filter,
// then the low-pass of the other three. Summed as w3 + ((w0 + w1) + w2).
constexpr float kBankWeights[4] = {0.42f, 0.23f, 0.18f, 0.48f};

// The dropout at position p: a marker starts one; while it lasts the hiss
// filter is closed down. Returns the hiss filter's cutoff.
VORLEN_INLINE float DropoutStep(const DropoutMap &drops, SInt32 p, SInt32 &count, SInt32 length) {
  if (drops.Has(p))
    count = 0;
  if (count < length) {
    count++;
    return kHissDropped;
  }
  return kHissOpen;
}

// Wobble, flutter oscillator and drift at position p, in that order. A caller
// that knows the wobble stays where it is passes kWobbleMoves = false.
template <bool kWobbleMoves>
VORLEN_INLINE void MotionStep(float &wobble, CTriOsc &flutter, float &drift, SInt32 p, bool hackOn,
                              SInt32 zoneStart, SInt32 zoneEnd) {
  using namespace motion;
  if constexpr (kWobbleMoves) {
    if (zoneStart < p && p < zoneEnd) {
      if (wobble < kWobbleMax)
        wobble = wobble + kWobbleStep;
    } else {
      if (wobble > 0.0f)
        wobble = wobble - kWobbleStep;
    }
  }
  const float triangle = flutter.Process();
  if (hackOn) {
    if (drift < kDriftCap)
      drift = drift + kDriftRise;
    drift = kFlutterHack * triangle + drift;
  } else {
    if (drift > 0.0f)
      drift = drift - kDriftFall;
    drift = kFlutterPlain * triangle + drift;
  }
}

// A head `delay` positions behind position pos, moved on by the wobble and the
// drift: the tape between the two positions around it, in double. Past the
// last position the mirror entry stands for position 0 (kept current: it is
// copied whenever position 0 is recorded).
VORLEN_INLINE float ReadHead(const double *tape, SInt32 length, float lengthF, SInt32 pos,
                             SInt32 delay, float wobble, float drift) {
  float p = static_cast<float>(pos - delay) - wobble - drift;
  while (p < 0.0f)
    p = p + lengthF;
  SInt32 i = static_cast<SInt32>(p);
  const float frac = p - static_cast<float>(i);
  i = (i == length) ? 0 : i;
  const double a = tape[i];
  return static_cast<float>(a + static_cast<double>(frac) * (tape[i + 1] - a));
}

// Quiet attenuation, saturation and level-dependent gain of the filter bank's
// sum e, for the envelope and the envelope x 3 (a caller may take that product
// through double; it is the same float). T is float for one sample, or a GCC
// vector of floats for one sample a lane (the chunked render shapes four at a
// time): the same operations in the same order, the choices as selects.
template <class T> VORLEN_INLINE T Shape(T e, T envelope, T envelopeTimes3) {
  const T one = T{} + 1.0f; // 1 in every lane
  e = (envelope < 0.0025f) ? 0.75f * e : e;
  e = e * (27.0f + e * e) / (27.0f + e * 9.0f * e);
  T g = one / (envelopeTimes3 + 0.01f);
  g = (g > 1.0f) ? one : g;
  return e * g;
}

// Every pass of the tape rewrites the bed as bed x (1 + low-passed echo). Under
// minutes of steady loud input that product compounds until the bed
// overflows and the output turns to NaN for good; the bed is held within full
// scale instead. Below full scale (all normal playing) nothing changes.
VORLEN_INLINE double LimitBed(double v) { return v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v); }

} // namespace tape
