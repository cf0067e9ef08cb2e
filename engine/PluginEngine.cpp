// The tape model (resume) and the per-sample echo render (processReplacing).
#include "Plugin.h"

#include "Modules.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

// The chunked render uses SSE2 (every x86-64 processor has it). Elsewhere, or
// when the build asks for the portable render (VORLEN_PORTABLE), every block
// goes sample by sample in plain C++: the same operations in the same order,
// so the same output bit for bit, only slower.
#if defined(__SSE2__) && !defined(VORLEN_PORTABLE_RENDER)
#define VORLEN_RENDER_SSE2 1
#include <emmintrin.h>
#else
#define VORLEN_RENDER_SSE2 0
#endif

namespace {

// The rates the model is built for. The host always passes its stream rate;
// anything outside this range (0, negative, NaN, absurdly high) is pulled into
// it, so that the tape is never empty, its length fits an int and every head
// read stays inside the tape.
constexpr float kMinModelRate = 1000.0f;
constexpr float kMaxModelRate = 768000.0f;

float ModelRate(float rate) {
  if (!(rate >= kMinModelRate)) return kMinModelRate;  // also catches NaN
  if (rate > kMaxModelRate) return kMaxModelRate;
  return rate;
}

// Tape motion, shared by the render's motion step and by the bounds that let
// it read the heads of a whole chunk before recording. Per sample:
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
}  // namespace motion

// The hiss filter's cutoff while a dropout lasts and otherwise, and its
// resonance (the bed filter's coefficients do not change).
constexpr float kHissDropped = 0.06f;
constexpr float kHissOpen = 0.47f;
constexpr float kHissResonance = 0.6f;

}  // namespace

float CPlugin::RandGen() { return UniformDraw(); }

void CPlugin::suspend() {}

void CPlugin::ReleaseModel() {
  tapeBuffer.reset();
  noiseBed.reset();
  dropoutMap.reset();
  echoFilter1.reset();
  echoFilter2.reset();
  echoFilter3.reset();
  echoFilter4.reset();
  hissFilter.reset();
  bedFilter.reset();
  lfo.reset();
  noise.reset();
  swellSmooth.reset();
  gain1Smooth.reset();
  gain2Smooth.reset();
  prepared = false;
}

void CPlugin::resume() {
  AudioEffectX::resume();
  const float sr = ModelRate(sampleRate);
  rateScale = 48000.0f / sr;
  if (prepared) ReleaseModel();

  try {
    noise = std::make_unique<CWhiteNoise>();
    writePos = 0;
    tapeLength = static_cast<SInt32>(1.8f * sr);
    tapeBuffer = std::make_unique<double[]>(tapeLength + kTapeMirrorEntries);
    noiseBed = std::make_unique<double[]>(tapeLength + kBedSpareEntries);
    dropoutMap = std::make_unique<SInt32[]>(tapeLength);

    // The bed: uniform hiss, a gently saturated 2970 Hz whine and a 50 Hz hum
    // driven hard into tanh. Each position draws its noise, then its dropout.
    const float omega = 6.2831855f / sr;
    for (SInt32 i = 0; i < tapeLength; ++i) {
      const double n = noise->Process(0.65f);
      const float p = static_cast<float>(i) * omega;
      const double whine = std::tanh(std::sin(static_cast<double>(2970.0f * p)));
      const double hum = std::tanh(12.0 * std::sin(static_cast<double>(50.0f * p)));
      noiseBed[i] = static_cast<double>(0.00075f) *
                    ((n + static_cast<double>(0.21f) * whine) + hum);
      dropoutMap[i] = (RandGen() == 0.0f) ? 1 : 0;
    }

    dropoutLength = static_cast<SInt32>(0.023f * sr);
    dropoutCount = 0;

    // The wobble zone: 0.1 to 0.3 s of tape, placed at random inside it.
    const float zone = RandGen();
    const SInt32 zoneLength = static_cast<SInt32>(sr * (zone * 0.2f + 0.1f));
    const float place = RandGen();
    wobbleStart = static_cast<SInt32>(static_cast<float>(tapeLength - zoneLength) * place);
    wobbleEnd = zoneLength + wobbleStart;

    wobble = 0.0f;
    drift = 0.0f;
    echo = 0.0f;

    headDelay1 = static_cast<SInt32>(0.125f * sr);
    headDelay1 += static_cast<SInt32>(20.0f * RandGen());
    headDelay2 = static_cast<SInt32>(0.243f * sr);
    headDelay2 += static_cast<SInt32>(20.0f * RandGen());
    headDelay3 = static_cast<SInt32>(0.341f * sr);
    headDelay3 += static_cast<SInt32>(20.0f * RandGen());

    lfo = std::make_unique<CTriOsc>(sr);
    const float rate = RandGen();
    lfo->SetFrequency(motion::kFlutterSlowest + rate * motion::kFlutterSpan);

    // The filters run with the coefficients of a 48 kHz rate.
    echoFilter1 = std::make_unique<CRLPF24>(0.0f);
    echoFilter2 = std::make_unique<CRLPF24>(0.0f);
    echoFilter3 = std::make_unique<CRLPF24>(0.0f);
    echoFilter4 = std::make_unique<CRLPF24>(0.0f);
    hissFilter = std::make_unique<CRLPF24>(0.0f);
    bedFilter = std::make_unique<CRLPF24>(0.0f);
    echoFilter1->SetValues(0.04f * rateScale, 0.15f);
    echoFilter2->SetValues(0.044f * rateScale, 0.75f);
    echoFilter3->SetValues(0.126f * rateScale, 0.05f);
    echoFilter4->SetValues(0.366f * rateScale, 0.55f);
    hissFilter->SetValues(0.33f * rateScale, 0.85f);
    bedFilter->SetValues(0.33f * rateScale, 0.85f);

    // The envelope halves in 0.1 s.
    envRelease = static_cast<float>(std::pow(0.5, static_cast<double>(1.0f / (sr * 0.1f))));
    envelope = 0.0f;

    swellSmooth = std::make_unique<CParamSmooth>();
    gain1Smooth = std::make_unique<CParamSmooth>();
    gain2Smooth = std::make_unique<CParamSmooth>();
  } catch (...) {
    ReleaseModel();
    throw;
  }

  prepared = true;
  setProgram(curProgram);
}

void CPlugin::process(float **inputs, float **outputs, SInt32 sampleFrames) {
  processReplacing(inputs, outputs, sampleFrames);
}

// How the render is organised. Every piece of render state lives in locals for
// the whole block and is written back at the end, so nothing is reloaded after
// a store to the output buffers. The block is cut into chunks of at most
// kChunk samples that do not cross the end of the tape, and each chunk runs in
// four passes:
//   A  (sample by sample) the smoothers, engine values, wobble, flutter
//      oscillator and drift;
//   B  (four samples at a time) the three head reads and the head mix;
//   C  (sample by sample) the dropout and the six filters: the hiss and bed
//      filters side by side in two lanes of one SSE vector, the four output
//      filters (which all take the head mix) in the four lanes of another,
//      and the envelope. These are the long dependent chains of the render:
//      after every fourth sample, pass B of the next chunk (whose pass A has
//      run just before) reads four samples' heads in the time the chains
//      wait on themselves;
//   D  (four samples at a time) the filter bank's sum, attenuation,
//      saturation, gain, the recording onto the tape, the bed rewrite and the
//      output.
// Every value is computed with exactly the single- and double-precision
// operations of the sample-by-sample description, in the same order; SSE lanes
// round exactly like scalar operations, so the output is the same bit for bit.
// Pass B reads the tape before pass D records. That is the same as recording
// first as long as no head reads a position recorded in the same chunk or the
// chunk before: a head delay (with wobble and drift) longer than two chunks
// and shorter than the tape, which holds at every usual rate. A chunk for
// which the bounds cannot be shown runs sample by sample instead.
namespace {
constexpr SInt32 kChunk = 64;
// Blocks shorter than this go sample by sample: for one or two frames that
// is faster than setting up the passes (bench/engine_bench.cpp, 1-frame and
// 8-frame figures).
constexpr SInt32 kPlainBelow = 3;

// What chunkIsSafe assumes of the motion, in samples of head delay, each
// checked against the motion constants at compile time.
namespace chunkbounds {
using namespace motion;
// Float rounding of one motion step: the drift stays below 2^15 in magnitude
// (the cap plus the flutter's largest swing at the highest rate, checked
// below), where one rounding moves it by at most half a unit in the last
// place, 2^15 x 2^-25; a step rounds twice.
constexpr float kDriftMagnitude = 32768.0f;
constexpr float kStepRounding = 2.0f * (kDriftMagnitude / 33554432.0f);
// The flutter's largest swing of the drift: a quarter of the slowest period
// at full depth (the triangle's area over half a period is an eighth of it).
static_assert(kDriftCap + kDriftRise +
                      kFlutterHack * kFlutterPeak * (kMaxModelRate / kFlutterSlowest) / 4.0f <
                  kDriftMagnitude,
              "the drift can leave the range in which kStepRounding holds");

// The wobble stays within (-kWobbleStep, kWobbleMax + kWobbleStep); the
// bounds round that out to whole positions.
constexpr float kWobbleBelow = 1.0f;
constexpr float kWobbleAbove = 31.0f;
static_assert(kWobbleBelow >= kWobbleStep + kStepRounding, "wobble below 0 not covered");
static_assert(kWobbleAbove >= kWobbleMax + kWobbleStep + kStepRounding,
              "wobble above its maximum not covered");

// The drift's largest fall and rise in one sample, "Hack" on or off.
constexpr float kLargestFall =
    std::max(kDriftFall + kFlutterPlain * kFlutterPeak, kFlutterHack * kFlutterPeak - kDriftRise);
constexpr float kLargestRise =
    std::max(kDriftRise + kFlutterHack * kFlutterPeak, kFlutterPlain * kFlutterPeak);
constexpr float kDriftFallPerSample = 10.05f;
constexpr float kDriftRisePerSample = 0.05f;
static_assert(kDriftFallPerSample >= kLargestFall + kStepRounding, "drift fall not covered");
static_assert(kDriftRisePerSample >= kLargestRise + kStepRounding, "drift rise not covered");

// Positions kept between a head's read and the recorded region: the position
// after the one a head's read position falls on (the interpolation reads
// both), and one for the rounding of the read position itself.
constexpr float kReadGuard = 3.0f;
static_assert(kReadGuard >= 1.0f + 1.0f + 1.0f, "read guard too small");
}  // namespace chunkbounds

// Every pass of the tape rewrites the bed as bed x (1 + low-passed echo). Under
// minutes of steady loud input that product compounds until the bed
// overflows and the output turns to NaN for good; the bed is held within full
// scale instead. Below full scale (all normal playing) nothing changes.
inline double LimitBed(double v) { return v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v); }

#if VORLEN_RENDER_SSE2
// Subnormal numbers. A product with a subnormal operand or result costs about
// a hundred cycles on x86. The smoothers sink into that range (and stay there:
// 0.99 times their smallest values rounds back to the same values) when their
// target is turned to 0, and the envelope when the head mix stays at 0. For a
// chunk that starts with such a small value, the products that involve it are
// taken in double and rounded once to float: the exact product of two floats
// fits a double, so the result is the same float, without the slow path.
constexpr float kSmall = 1e-20f;
inline bool IsSmall(float v) { return v != 0.0f && std::fabs(v) < kSmall; }
// (The empty asm statements keep the compiler from narrowing the double
// product back into the float product it equals.)
inline float MulViaDouble(float a, float b) {
  double x = a, y = b;
  asm("" : "+x"(x), "+x"(y));
  return static_cast<float>(x * y);
}
inline __m128 MulViaDouble(__m128 a, __m128 b) {
  __m128d aLo = _mm_cvtps_pd(a), bLo = _mm_cvtps_pd(b);
  __m128d aHi = _mm_cvtps_pd(_mm_movehl_ps(a, a)), bHi = _mm_cvtps_pd(_mm_movehl_ps(b, b));
  asm("" : "+x"(aLo), "+x"(bLo), "+x"(aHi), "+x"(bHi));
  return _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(aLo, bLo)), _mm_cvtpd_ps(_mm_mul_pd(aHi, bHi)));
}
#endif

// A product, taken the fast way or (chunked render only) through double.
template <bool viaDouble, typename T>
inline T Mul(T a, T b) {
#if VORLEN_RENDER_SSE2
  if constexpr (viaDouble) return MulViaDouble(a, b);
#else
  static_assert(!viaDouble, "only the chunked render takes products through double");
#endif
  return a * b;
}
}  // namespace

// The render's helpers are lambdas over its locals; they must be inlined so
// that those locals stay in registers.
#define VORLEN_INLINE __attribute__((always_inline))

void CPlugin::processReplacing(float **inputs, float **outputs, SInt32 sampleFrames) {
  RenderChannels(inputs, outputs, sampleFrames, false);
}

void CPlugin::processSampleBySample(float **inputs, float **outputs, SInt32 sampleFrames) {
  RenderChannels(inputs, outputs, sampleFrames, true);
}

void CPlugin::RenderChannels(float **inputs, float **outputs, SInt32 sampleFrames,
                             bool sampleBySample) {
  if (sampleFrames <= 0) return;
  if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1]) return;
  const float *const inL = inputs[0];
  const float *const inR = inputs[1];
  float *const outL = outputs[0];
  float *const outR = outputs[1];
  if (!prepared) {
    // No tape model (a failed preparation): the dry signal passes unchanged.
    for (SInt32 k = 0; k < sampleFrames; ++k) {
      const float l = inL[k];
      const float r = inR[k];
      outL[k] = l;
      outR[k] = r;
    }
    return;
  }
  // Short blocks take a render of their own, compiled without the chunked
  // passes, that works on the fields themselves instead of copying the whole
  // state in and out for a sample or two.
  if (sampleBySample || sampleFrames < kPlainBelow) {
    RenderBlock<true>(inL, inR, outL, outR, sampleFrames);
  } else {
    RenderBlock<false>(inL, inR, outL, outR, sampleFrames);
  }
}

// One block of at least one frame on a prepared model. The plain render
// (kPlain) goes sample by sample; the other cuts the block into chunks.
template <bool kPlain>
void CPlugin::RenderBlock(const float *const inL, const float *const inR, float *const outL,
                          float *const outR, const SInt32 sampleFrames) {
  constexpr auto relaxed = std::memory_order_relaxed;
  // The state that changes from sample to sample. A long block works on
  // copies, kept in registers and written back at the end; the plain render
  // of a frame or two works on the fields themselves, which saves copying
  // the whole state in and out for one sample.
  using Float = std::conditional_t<kPlain, float &, float>;
  using Int = std::conditional_t<kPlain, SInt32 &, SInt32>;

  // Tape.
  double *const tape = tapeBuffer.get();
  const SInt32 length = tapeLength;
  tape[length] = tape[0];  // the mirror of position 0
  double *const bedBuf = noiseBed.get();
  const SInt32 *const drops = dropoutMap.get();
  const float lengthF = static_cast<float>(length);
  Int pos = writePos;
  Int dropCount = dropoutCount;
  const SInt32 dropLength = dropoutLength;
  Float hissC = hissCutoff;
  const SInt32 zoneStart = wobbleStart;
  const SInt32 zoneEnd = wobbleEnd;
  const SInt32 delay1 = headDelay1, delay2 = headDelay2, delay3 = headDelay3;
  Float wob = wobble;
  Float drf = drift;
  Float echoPrev = echo;
  Float env = envelope;
  const float release = envRelease;

  // Smoothers.
  const float g1A = gain1Smooth->coefA, g1B = gain1Smooth->coefB;
  const float g2A = gain2Smooth->coefA, g2B = gain2Smooth->coefB;
  const float swA = swellSmooth->coefA, swB = swellSmooth->coefB;
  Float g1S = gain1Smooth->state, g2S = gain2Smooth->state, swS = swellSmooth->state;

  // Flutter oscillator.
  Float phase = lfo->phase;
  const float increment = lfo->increment;
  Float lfoOut = lfo->output;

  // Hiss filter (three-argument form) and bed filter.
  Float hS1 = hissFilter->stage1, hS2 = hissFilter->stage2, hFb = hissFilter->feedback;
  Float hLastC = hissFilter->lastCutoff, hLastR = hissFilter->lastResonance;
  Float bS1 = bedFilter->stage1, bS2 = bedFilter->stage2;
  const float bF = bedFilter->cutoff, bFb = bedFilter->feedback;

  // Output filters, one per lane.
  CRLPF24 *const bank[4] = {echoFilter1.get(), echoFilter2.get(), echoFilter3.get(),
                            echoFilter4.get()};
  struct Lanes {
    float v[4];
  };
  constexpr Lanes bankWeightsPerLane{{0.42f, 0.23f, 0.18f, 0.48f}};
#if VORLEN_RENDER_SSE2
  // A filter keeps its cutoff, feedback, stage1 and stage2 side by side: one
  // load a filter, transposed into one vector a field (and back at the end).
  static_assert(std::is_standard_layout_v<CRLPF24> &&
                    offsetof(CRLPF24, feedback) == offsetof(CRLPF24, cutoff) + sizeof(float) &&
                    offsetof(CRLPF24, stage1) == offsetof(CRLPF24, cutoff) + 2 * sizeof(float) &&
                    offsetof(CRLPF24, stage2) == offsetof(CRLPF24, cutoff) + 3 * sizeof(float),
                "the output filters' fields are loaded four at a time");
  __m128 eF = _mm_loadu_ps(&bank[0]->cutoff), eFb = _mm_loadu_ps(&bank[1]->cutoff);
  __m128 s1 = _mm_loadu_ps(&bank[2]->cutoff), s2 = _mm_loadu_ps(&bank[3]->cutoff);
  _MM_TRANSPOSE4_PS(eF, eFb, s1, s2);
  const __m128 bankWeights = _mm_setr_ps(0.42f, 0.23f, 0.18f, 0.48f);
#else
  Lanes s1, s2, eF, eFb;
  for (int i = 0; i < 4; ++i) {
    s1.v[i] = bank[i]->stage1;
    s2.v[i] = bank[i]->stage2;
    eF.v[i] = bank[i]->cutoff;
    eFb.v[i] = bank[i]->feedback;
  }
  constexpr Lanes bankWeights = bankWeightsPerLane;
#endif

  // ---- the pieces shared by the chunked passes and the sample-by-sample path

  // Dropout: sets the hiss filter's cutoff for position p.
  const auto dropoutStep = [&](SInt32 p) VORLEN_INLINE {
    if (drops[p] == 1) dropCount = 0;
    if (dropCount < dropLength) {
      hissC = kHissDropped;
      dropCount++;
    } else {
      hissC = kHissOpen;
    }
  };

  // The hiss filter's three-argument rule (CRLPF24::Process) for cutoff c:
  // a new feedback when the cutoff or the resonance changed, and then true.
  const auto hissRule = [&](float c) VORLEN_INLINE {
    if (c == hLastC && kHissResonance == hLastR) return false;
    hFb = CRLPF24::FeedbackFor(c, kHissResonance);
    hLastC = c;
    hLastR = kHissResonance;
    return true;
  };

  // One step of the hiss filter on the bed value at p with cutoff c.
  const auto hissStep = [&](SInt32 p, float c) VORLEN_INLINE {
    const float x = static_cast<float>(bedBuf[p]);
    hissRule(c);
    const float old = hS1;
    hS1 = ((hS1 - hS2) * hFb + ((x + 1e-8f) - hS1)) * c + old;
    hS2 = (hS1 - hS2) * c + hS2;
    return hS2;
  };

  // Wobble, flutter oscillator and drift, in that order.
  // The state is passed in explicitly (and the constants by value) so that a
  // pass can keep it in registers of its own. A pass that knows the wobble
  // stays where it is passes std::false_type as wobbleMoves.
  struct Motion {
    float wob, phase, lfoOut, drift;
  };
  const auto motionStep = [zoneStart, zoneEnd, increment](auto wobbleMoves, Motion &mo, SInt32 p,
                                                         bool hackOn) VORLEN_INLINE {
    using namespace motion;
    if constexpr (decltype(wobbleMoves)::value) {
      if (zoneStart < p && p < zoneEnd) {
        if (mo.wob < kWobbleMax) mo.wob = mo.wob + kWobbleStep;
      } else {
        if (mo.wob > 0.0f) mo.wob = mo.wob - kWobbleStep;
      }
    }
    // The triangle of CTriOsc::Process.
    mo.phase = mo.phase + increment;
    if (mo.phase > 1.0f) mo.phase = mo.phase - 1.0f;
    mo.lfoOut = 2.0f * mo.phase;
    if (mo.lfoOut > 0.5f) mo.lfoOut = (mo.lfoOut <= 1.5f) ? 1.0f - mo.lfoOut : mo.lfoOut - 2.0f;
    if (hackOn) {
      if (mo.drift < kDriftCap) mo.drift = mo.drift + kDriftRise;
      mo.drift = kFlutterHack * mo.lfoOut + mo.drift;
    } else {
      if (mo.drift > 0.0f) mo.drift = mo.drift - kDriftFall;
      mo.drift = kFlutterPlain * mo.lfoOut + mo.drift;
    }
  };

  // The four output filters for head mix m, one step. Returns the four
  // weighted filter outputs (0.42 x high-pass, 0.23, 0.18 and 0.48 x low-pass).
#if VORLEN_RENDER_SSE2
  const auto bankStep = [&](float m) VORLEN_INLINE {
    const __m128 mv = _mm_set1_ps(m);
    const __m128 xv = _mm_add_ps(mv, _mm_set1_ps(1e-8f));
    const __m128 old = s1;
    s1 = _mm_add_ps(
        _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(s1, s2), eFb), _mm_sub_ps(xv, s1)), eF), old);
    s2 = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(s1, s2), eF), s2);
    // Lane 0 is the high-pass output m - stage2, the others the low-pass.
    const __m128 outs = _mm_move_ss(s2, _mm_sub_ss(mv, s2));
    return _mm_mul_ps(outs, bankWeights);
  };
#else
  const auto bankStep = [&](float m) VORLEN_INLINE {
    Lanes out;
    for (int i = 0; i < 4; ++i) {
      const float old = s1.v[i];
      s1.v[i] = ((s1.v[i] - s2.v[i]) * eFb.v[i] + ((m + 1e-8f) - s1.v[i])) * eF.v[i] + old;
      s2.v[i] = (s1.v[i] - s2.v[i]) * eF.v[i] + s2.v[i];
      // Lane 0 is the high-pass output m - stage2, the others the low-pass.
      out.v[i] = (i == 0 ? m - s2.v[i] : s2.v[i]) * bankWeights.v[i];
    }
    return out;
  };
#endif

  // The same step on the filters' own state, one lane's operations at a
  // time (the plain render).
  const auto bankStepInPlace = [&](float m) VORLEN_INLINE {
    Lanes out;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      CRLPF24 &f = *bank[i];
      const float old = f.stage1;
      f.stage1 = ((f.stage1 - f.stage2) * f.feedback + ((m + 1e-8f) - f.stage1)) * f.cutoff + old;
      f.stage2 = (f.stage1 - f.stage2) * f.cutoff + f.stage2;
      out.v[i] = (i == 0 ? m - f.stage2 : f.stage2) * bankWeightsPerLane.v[i];
    }
    return out;
  };

  // The filter bank's sum, in its order: ((w0 + w1) + w2), then w3 added.
#if VORLEN_RENDER_SSE2
  const auto bankSum = [](__m128 w) VORLEN_INLINE {
    float y = _mm_cvtss_f32(w);
    y = y + _mm_cvtss_f32(_mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1)));
    y = y + _mm_cvtss_f32(_mm_movehl_ps(w, w));
    return _mm_cvtss_f32(_mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 3, 3))) + y;
  };
#else
  const auto bankSum = [](const Lanes &w) VORLEN_INLINE {
    return w.v[3] + ((w.v[0] + w.v[1]) + w.v[2]);
  };
#endif

  // Envelope, bed filter and the four output filters for head mix m: the
  // filter bank's sum; the bed filter's output is left in bS2.
  const auto echoStep = [&](float m) VORLEN_INLINE {
    const float level = std::fabs(m);
    env = (level >= env) ? level : release * env;
    const float x = 0.2f * m;
    const float old = bS1;
    bS1 = ((bS1 - bS2) * bFb + ((x + 1e-8f) - bS1)) * bF + old;
    bS2 = (bS1 - bS2) * bF + bS2;
    if constexpr (kPlain) {
      const Lanes w = bankStepInPlace(m);
      return w.v[3] + ((w.v[0] + w.v[1]) + w.v[2]);
    } else {
      return bankSum(bankStep(m));
    }
  };

  // Quiet attenuation, saturation and level-dependent gain.
  const auto shape = [](auto viaDouble, float e, float envelopeNow) VORLEN_INLINE {
    constexpr bool vd = decltype(viaDouble)::value;
    if (envelopeNow < 0.0025f) e = 0.75f * e;
    e = e * (27.0f + e * e) / (27.0f + e * 9.0f * e);
    float g = 1.0f / (Mul<vd>(envelopeNow, 3.0f) + 0.01f);
    g = (g > 1.0f) ? 1.0f : g;
    return e * g;
  };

  // ---- one sample at a time, in the order of the description
  const auto renderSample = [&](SInt32 k) VORLEN_INLINE {
    const float l = inL[k];
    const float r = inR[k];
    g1S = g1A * g1S + g1B * gain1.load(relaxed);
    g2S = g2A * g2S + g2B * gain2.load(relaxed);
    const float mono = 0.5f * (l * g1S + r * g2S);
    pos = pos + 1;
    if (pos >= length) pos = 0;
    dropoutStep(pos);
    const float hiss = hissStep(pos, hissC);
    const double residue = static_cast<double>(0.012f) * tape[pos];
    const double bed = bedBuf[pos];
    tape[pos] = static_cast<double>((hiss + mono) + sustain.load(relaxed) * echoPrev) + residue;
    if (pos == 0) tape[length] = tape[0];
    {
      Motion mo{wob, phase, lfoOut, drf};
      motionStep(std::true_type{}, mo, pos, hack.load(relaxed) != 0.0f);
      wob = mo.wob;
      phase = mo.phase;
      lfoOut = mo.lfoOut;
      drf = mo.drift;
    }
    const auto readHead = [&](SInt32 delay) VORLEN_INLINE {
      float p = static_cast<float>(pos - delay) - wob - drf;
      while (p < 0.0f) p = p + lengthF;
      SInt32 i = static_cast<SInt32>(p);
      const float frac = p - static_cast<float>(i);
      i = (i == length) ? 0 : i;
      // The next position; past the last one the mirror entry stands for
      // position 0 (kept current: it is copied whenever position 0 is
      // recorded).
      const double a = tape[i];
      return static_cast<float>(a + static_cast<double>(frac) * (tape[i + 1] - a));
    };
    const float head1 = readHead(delay1);
    const float head2 = readHead(delay2);
    const float head3 = readHead(delay3);
    const float m = headWeight3.load(relaxed) * head3 +
                    (headWeight1.load(relaxed) * head1 + headWeight2.load(relaxed) * head2);
    const float bank = echoStep(m);
    bedBuf[pos] = LimitBed(static_cast<double>(1.0f + bS2) * bed);
    const float e = shape(std::false_type{}, bank, env);
    echoPrev = e;
    swS = swA * swS + swB * swell.load(relaxed);
    const float wet = e * swS;
    outL[k] = l + wet;
    outR[k] = r + wet;
  };

#if VORLEN_RENDER_SSE2
  if constexpr (kPlain) {
    for (SInt32 k = 0; k < sampleFrames; ++k) renderSample(k);
  } else {
    // ---- chunk arrays. Passes A and B fill one of two sets, so that the next
    // chunk's motion and head reads can be prepared while this chunk's filters
    // run; pass B runs whole groups of four, hence the spare entries.
    struct Prepared {
      alignas(16) float g1[kChunk], g2[kChunk], sw[kChunk], mix[kChunk];
      alignas(16) float pairIn[kChunk][2];  // hiss and bed filter inputs: bed value, 0.2 x mix
      alignas(16) float wob[kChunk + 4], drf[kChunk + 4];
      float sus, w1, w2, w3;  // "Sustain" and the head weights, for the whole chunk
      bool smallGains;        // a smoother started the chunk below kSmall
    };
    Prepared sets[2];
    // Pass B reads the bed from a chunk's position k to k + 3 and the tape at a
    // head's position and the next one.
    static_assert(kBedSpareEntries >= 3, "pass B reads past the bed's end");
    static_assert(kTapeMirrorEntries >= 1, "pass B reads past the tape's end");
    alignas(16) float pairArr[kChunk][2], envArr[kChunk], bankArr[kChunk][4];
    alignas(16) SInt32 iArr[4];

    const __m128 zero = _mm_setzero_ps();
    const __m128 lengthV = _mm_set1_ps(lengthF);
    const __m128i lengthI = _mm_set1_epi32(length);
    const __m128i laneI = _mm_setr_epi32(0, 1, 2, 3);

    // Chunk geometry: the first position after `after` and the chunk length.
    const auto chunkAfter = [&](SInt32 after, SInt32 remaining, SInt32 &first,
                                SInt32 &n) VORLEN_INLINE {
      first = (after + 1 >= length) ? 0 : after + 1;
      n = std::min(std::min(remaining, kChunk), length - first);
    };
    const SInt32 shortest = std::min(delay1, std::min(delay2, delay3));
    const SInt32 longest = std::max(delay1, std::max(delay2, delay3));
    // Whether no head of a chunk of n samples, starting with the current drift,
    // can read a position recorded in that chunk or in the `before` samples
    // just before it, and no head reads beyond one tape length back (the bounds
    // are derived from the motion constants at the top of this file).
    const auto chunkIsSafe = [&](SInt32 n, SInt32 before) VORLEN_INLINE {
      using namespace chunkbounds;
      const float nF = static_cast<float>(n);
      const float minDelay =
          static_cast<float>(shortest) - kWobbleBelow + drf - kDriftFallPerSample * nF;
      const float maxDelay =
          static_cast<float>(longest) + kWobbleAbove + drf + kDriftRisePerSample * nF;
      return minDelay >= nF + static_cast<float>(before) + kReadGuard &&
             maxDelay <= lengthF - kReadGuard;
    };

    // Pass A for a whole chunk. The parameters are read once per chunk: a
    // host changes them between render calls (the kit cuts a block at every
    // scheduled change), so within a call they are constant.
    const auto passAWith = [&](auto viaDouble, SInt32 first, SInt32 n,
                               Prepared &out) VORLEN_INLINE {
      constexpr bool vd = decltype(viaDouble)::value;
      const float g1T = Mul<vd>(g1B, gain1.load(relaxed));
      const float g2T = Mul<vd>(g2B, gain2.load(relaxed));
      const float swT = Mul<vd>(swB, swell.load(relaxed));
      const bool hackOn = hack.load(relaxed) != 0.0f;
      out.sus = sustain.load(relaxed);
      out.w1 = headWeight1.load(relaxed);
      out.w2 = headWeight2.load(relaxed);
      out.w3 = headWeight3.load(relaxed);
      Motion mo{wob, phase, lfoOut, drf};
      // Smoothers whose next values are their values have settled (their
      // targets do not change within the chunk), and so has a wobble that
      // cannot climb or fall anywhere in the chunk: they keep their values.
      // (Compared bit for bit: a step from -0 to +0 is a step.)
      const auto same = [](float a, float b) VORLEN_INLINE {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
      };
      const bool gainsSettled = same(Mul<vd>(g1A, g1S) + g1T, g1S) &&
                                same(Mul<vd>(g2A, g2S) + g2T, g2S) &&
                                same(Mul<vd>(swA, swS) + swT, swS);
      const SInt32 last = first + n - 1;
      const bool inZone = zoneStart < first && last < zoneEnd;
      const bool outOfZone = last <= zoneStart || first >= zoneEnd;
      const bool wobbleSettled = (inZone && !(wob < motion::kWobbleMax)) ||
                                 (outOfZone && !(wob > 0.0f));
      const auto steps = [&](auto gainsMove, auto wobbleMoves) VORLEN_INLINE {
        for (SInt32 k = 0; k < n; ++k) {
          if constexpr (decltype(gainsMove)::value) {
            g1S = Mul<vd>(g1A, g1S) + g1T;
            g2S = Mul<vd>(g2A, g2S) + g2T;
            swS = Mul<vd>(swA, swS) + swT;
          }
          out.g1[k] = g1S;
          out.g2[k] = g2S;
          out.sw[k] = swS;
          motionStep(wobbleMoves, mo, first + k, hackOn);
          out.wob[k] = mo.wob;
          out.drf[k] = mo.drift;
        }
      };
      if (gainsSettled) {
        if (wobbleSettled) {
          steps(std::false_type{}, std::false_type{});
        } else {
          steps(std::false_type{}, std::true_type{});
        }
      } else if (wobbleSettled) {
        steps(std::true_type{}, std::false_type{});
      } else {
        steps(std::true_type{}, std::true_type{});
      }
      // Pass B reads whole groups of four: the lanes past the chunk's end read
      // the tape where the last sample does (their results are not used).
      for (SInt32 k = n; k < n + 4; ++k) {
        out.wob[k] = mo.wob;
        out.drf[k] = mo.drift;
      }
      wob = mo.wob;
      phase = mo.phase;
      lfoOut = mo.lfoOut;
      drf = mo.drift;
    };

    const auto passA = [&](SInt32 first, SInt32 n, Prepared &out) VORLEN_INLINE {
      out.smallGains = IsSmall(g1S) || IsSmall(g2S) || IsSmall(swS);
      if (out.smallGains) {
        passAWith(std::true_type{}, first, n, out);
      } else {
        passAWith(std::false_type{}, first, n, out);
      }
    };

    // Pass B for the four samples from k. The delay bounds keep every read
    // position in [-length, length) before the wrap, so one addition of the
    // tape length does the wrap.
    const auto passB = [&](SInt32 first, SInt32 k, Prepared &io) VORLEN_INLINE {
      const __m128i posV = _mm_add_epi32(_mm_set1_epi32(first + k), laneI);
      const __m128 wobV = _mm_load_ps(&io.wob[k]);
      const __m128 drfV = _mm_load_ps(&io.drf[k]);
      const auto readHeads = [&](SInt32 delay) VORLEN_INLINE {
        __m128 p = _mm_cvtepi32_ps(_mm_sub_epi32(posV, _mm_set1_epi32(delay)));
        p = _mm_sub_ps(_mm_sub_ps(p, wobV), drfV);
        p = _mm_add_ps(p, _mm_and_ps(_mm_cmplt_ps(p, zero), lengthV));
        __m128i iV = _mm_cvttps_epi32(p);
        const __m128 frac = _mm_sub_ps(p, _mm_cvtepi32_ps(iV));
        iV = _mm_andnot_si128(_mm_cmpeq_epi32(iV, lengthI), iV);
        // Position i and the next one (the spare entry stands for position 0).
        _mm_store_si128(reinterpret_cast<__m128i *>(iArr), iV);
        const __m128d pair0 = _mm_loadu_pd(&tape[iArr[0]]);
        const __m128d pair1 = _mm_loadu_pd(&tape[iArr[1]]);
        const __m128d pair2 = _mm_loadu_pd(&tape[iArr[2]]);
        const __m128d pair3 = _mm_loadu_pd(&tape[iArr[3]]);
        const __m128d a01 = _mm_unpacklo_pd(pair0, pair1);
        const __m128d b01 = _mm_unpackhi_pd(pair0, pair1);
        const __m128d a23 = _mm_unpacklo_pd(pair2, pair3);
        const __m128d b23 = _mm_unpackhi_pd(pair2, pair3);
        const __m128d f01 = _mm_cvtps_pd(frac);
        const __m128d f23 = _mm_cvtps_pd(_mm_movehl_ps(frac, frac));
        const __m128d h01 = _mm_add_pd(a01, _mm_mul_pd(f01, _mm_sub_pd(b01, a01)));
        const __m128d h23 = _mm_add_pd(a23, _mm_mul_pd(f23, _mm_sub_pd(b23, a23)));
        return _mm_movelh_ps(_mm_cvtpd_ps(h01), _mm_cvtpd_ps(h23));
      };
      const __m128 h1 = readHeads(delay1);
      const __m128 h2 = readHeads(delay2);
      const __m128 h3 = readHeads(delay3);
      const __m128 m = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(io.w3), h3),
                                  _mm_add_ps(_mm_mul_ps(_mm_set1_ps(io.w1), h1),
                                             _mm_mul_ps(_mm_set1_ps(io.w2), h2)));
      _mm_store_ps(&io.mix[k], m);
      const double *const bed = bedBuf + first + k;
      const __m128 bedF =
          _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(bed)), _mm_cvtpd_ps(_mm_loadu_pd(bed + 2)));
      const __m128 fifth = _mm_mul_ps(_mm_set1_ps(0.2f), m);
      _mm_store_ps(io.pairIn[k], _mm_unpacklo_ps(bedF, fifth));
      _mm_store_ps(io.pairIn[k + 2], _mm_unpackhi_ps(bedF, fifth));
    };

    // Pass C for sample k. The hiss filter and the bed filter run side by side
    // in lanes 0 and 1 of one vector (lanes 2 and 3 rest at 0): lane 0 takes
    // the bed value with the dropout's cutoff, lane 1 a fifth of the head mix.
    __m128 pairS1 = zero, pairS2 = zero, pairFb = zero;
    const __m128 pairFDrop = _mm_setr_ps(kHissDropped, bF, 0.0f, 0.0f);
    const __m128 pairFOpen = _mm_setr_ps(kHissOpen, bF, 0.0f, 0.0f);
    const __m128 offset = _mm_set1_ps(1e-8f);
    // The hiss filter's cutoff becomes c.
    const auto hissCutoffIs = [&](float c) VORLEN_INLINE {
      hissC = c;
      if (hissRule(c)) pairFb = _mm_setr_ps(hFb, bFb, 0.0f, 0.0f);
    };
    const auto filterStep = [&](auto viaDouble, SInt32 k, const Prepared &in,
                                __m128 pairF) VORLEN_INLINE {
      constexpr bool vd = decltype(viaDouble)::value;
      const float m = in.mix[k];
      const float level = std::fabs(m);
      env = (level >= env) ? level : Mul<vd>(release, env);
      const __m128 x =
          _mm_add_ps(_mm_loadl_pi(zero, reinterpret_cast<const __m64 *>(in.pairIn[k])), offset);
      const __m128 old = pairS1;
      pairS1 = _mm_add_ps(
          _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(pairS1, pairS2), pairFb),
                                _mm_sub_ps(x, pairS1)),
                     pairF),
          old);
      pairS2 = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(pairS1, pairS2), pairF), pairS2);
      _mm_storel_pi(reinterpret_cast<__m64 *>(pairArr[k]), pairS2);
      _mm_store_ps(bankArr[k], bankStep(m));
      envArr[k] = env;
    };
    // Samples [from, to) with fixed hiss coefficients; every4 runs after each
    // fourth sample of the chunk.
    const auto filterRange = [&](auto viaDouble, SInt32 from, SInt32 to, const Prepared &in,
                                 __m128 pairF, const auto &every4) VORLEN_INLINE {
      SInt32 k = from;
      for (; k < to && (k & 3) != 0; ++k) {
        filterStep(viaDouble, k, in, pairF);
        if ((k & 3) == 3) every4(k);
      }
      for (; k + 4 <= to; k += 4) {
        filterStep(viaDouble, k, in, pairF);
        filterStep(viaDouble, k + 1, in, pairF);
        filterStep(viaDouble, k + 2, in, pairF);
        filterStep(viaDouble, k + 3, in, pairF);
        every4(k + 3);
      }
      for (; k < to; ++k) filterStep(viaDouble, k, in, pairF);
    };
    const auto passCWith = [&](auto viaDouble, SInt32 first, SInt32 n, const Prepared &in,
                               const auto &every4) VORLEN_INLINE {
      // Whether the chunk meets a dropout marker: four entries at a time.
      SInt32 k = 0;
      __m128i markers = _mm_setzero_si128();
      for (; k + 4 <= n; k += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(drops + first + k));
        markers = _mm_or_si128(markers, _mm_cmpeq_epi32(d, _mm_set1_epi32(1)));
      }
      bool marker = _mm_movemask_epi8(markers) != 0;
      for (; k < n; ++k) marker = marker || drops[first + k] == 1;
      if (!marker) {
        // No dropout marker in the chunk: a running dropout ends after its
        // remaining samples, and the cutoff changes at most once.
        const SInt32 left = dropLength - dropCount;
        const SInt32 split = left <= 0 ? 0 : std::min(left, n);
        if (split > 0) {
          hissCutoffIs(kHissDropped);
          filterRange(viaDouble, 0, split, in, pairFDrop, every4);
          dropCount += split;
        }
        if (split < n) {
          hissCutoffIs(kHissOpen);
          filterRange(viaDouble, split, n, in, pairFOpen, every4);
        }
      } else {
        for (SInt32 k = 0; k < n; ++k) {
          dropoutStep(first + k);
          hissCutoffIs(hissC);
          filterStep(viaDouble, k, in, hissC == kHissDropped ? pairFDrop : pairFOpen);
          if ((k & 3) == 3) every4(k);
        }
      }
    };
    // Returns whether the envelope started the chunk below kSmall.
    const auto passC = [&](SInt32 first, SInt32 n, const Prepared &in,
                           const auto &every4) VORLEN_INLINE {
      const bool smallEnv = IsSmall(env);
      if (smallEnv) {
        passCWith(std::true_type{}, first, n, in, every4);
      } else {
        passCWith(std::false_type{}, first, n, in, every4);
      }
      return smallEnv;
    };

    SInt32 done = 0;
    bool ready = false;  // passes A and B have run for the chunk (readyFirst, readyN)
    SInt32 readyFirst = 0, readyN = 0;
    int cur = 0;
    while (done < sampleFrames) {
      SInt32 first, n;
      if (ready) {
        first = readyFirst;
        n = readyN;
      } else {
        chunkAfter(pos, sampleFrames - done, first, n);
        if (!chunkIsSafe(n, 0)) {
          for (SInt32 k = 0; k < n; ++k) renderSample(done + k);
          done += n;
          continue;
        }
        passA(first, n, sets[cur]);
        for (SInt32 k = 0; k < n; k += 4) passB(first, k, sets[cur]);
      }
      const Prepared &in = sets[cur];

      // The next chunk is prepared now if its heads cannot read what this chunk
      // is about to record (the drift is now where that chunk starts).
      const SInt32 remaining = sampleFrames - done - n;
      SInt32 first2 = 0, n2 = 0;
      ready = false;
      if (remaining > 0) {
        chunkAfter(first + n - 1, remaining, first2, n2);
        ready = chunkIsSafe(n2, n);
      }
      Prepared &next = sets[cur ^ 1];
      if (ready) passA(first2, n2, next);

      // Pass C, then pass B of the next chunk.
      pairS1 = _mm_setr_ps(hS1, bS1, 0.0f, 0.0f);
      pairS2 = _mm_setr_ps(hS2, bS2, 0.0f, 0.0f);
      pairFb = _mm_setr_ps(hFb, bFb, 0.0f, 0.0f);
      SInt32 kb = 0;
      const auto nextHeads = [&](SInt32) VORLEN_INLINE {
        if (ready && kb < n2) {
          passB(first2, kb, next);
          kb += 4;
        }
      };
      const bool smallEnv = passC(first, n, in, nextHeads);
      if (ready) {
        for (; kb < n2; kb += 4) passB(first2, kb, next);
      }
      {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, pairS1);
        hS1 = lanes[0];
        bS1 = lanes[1];
        _mm_store_ps(lanes, pairS2);
        hS2 = lanes[0];
        bS2 = lanes[1];
      }

      // Pass D; with the products that may meet subnormal numbers taken through
      // double when the chunk started with a small smoother or envelope.
      const float *const l0 = inL + done;
      const float *const r0 = inR + done;
      float *const ol0 = outL + done;
      float *const or0 = outR + done;
      const auto passD = [&](auto viaDouble) VORLEN_INLINE {
        constexpr bool vd = decltype(viaDouble)::value;
        SInt32 k = 0;
        const __m128 quiet = _mm_set1_ps(0.0025f);
        const __m128 threeQuarters = _mm_set1_ps(0.75f);
        const __m128 c27 = _mm_set1_ps(27.0f);
        const __m128 c9 = _mm_set1_ps(9.0f);
        const __m128 c3 = _mm_set1_ps(3.0f);
        const __m128 c001 = _mm_set1_ps(0.01f);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128d erase = _mm_set1_pd(static_cast<double>(0.012f));
        for (; k + 4 <= n; k += 4) {
          const __m128 envV = _mm_load_ps(&envArr[k]);
          // Rows are samples, columns the four weighted filter outputs.
          __m128 w0 = _mm_load_ps(bankArr[k]), w1 = _mm_load_ps(bankArr[k + 1]);
          __m128 w2 = _mm_load_ps(bankArr[k + 2]), w3 = _mm_load_ps(bankArr[k + 3]);
          _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
          __m128 e = _mm_add_ps(w3, _mm_add_ps(_mm_add_ps(w0, w1), w2));
          const __m128 isQuiet = _mm_cmplt_ps(envV, quiet);
          e = _mm_or_ps(_mm_and_ps(isQuiet, _mm_mul_ps(threeQuarters, e)),
                        _mm_andnot_ps(isQuiet, e));
          e = _mm_div_ps(_mm_mul_ps(e, _mm_add_ps(c27, _mm_mul_ps(e, e))),
                         _mm_add_ps(c27, _mm_mul_ps(_mm_mul_ps(e, c9), e)));
          __m128 g = _mm_div_ps(one, _mm_add_ps(Mul<vd>(envV, c3), c001));
          g = _mm_min_ps(one, g);  // g > 1 gives 1; a NaN stays
          e = _mm_mul_ps(e, g);

          // The echo of the previous sample, lane by lane.
          const __m128 prev =
              _mm_move_ss(_mm_shuffle_ps(e, e, _MM_SHUFFLE(2, 1, 0, 0)), _mm_set_ss(echoPrev));
          echoPrev = _mm_cvtss_f32(_mm_shuffle_ps(e, e, _MM_SHUFFLE(3, 3, 3, 3)));

          const __m128 l = _mm_loadu_ps(l0 + k);
          const __m128 r = _mm_loadu_ps(r0 + k);
          const __m128 mono = Mul<vd>(half, _mm_add_ps(Mul<vd>(l, _mm_load_ps(&in.g1[k])),
                                                       Mul<vd>(r, _mm_load_ps(&in.g2[k]))));
          // Hiss and bed-filter outputs come in pairs, sample by sample.
          const __m128 pairs01 = _mm_load_ps(pairArr[k]);
          const __m128 pairs23 = _mm_load_ps(pairArr[k + 2]);
          const __m128 hiss = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
          const __m128 bedOut = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
          const __m128 rec = _mm_add_ps(_mm_add_ps(hiss, mono),
                                        _mm_mul_ps(_mm_set1_ps(in.sus), prev));
          double *const t = tape + first + k;
          _mm_storeu_pd(t, _mm_add_pd(_mm_cvtps_pd(rec), _mm_mul_pd(erase, _mm_loadu_pd(t))));
          _mm_storeu_pd(t + 2, _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(rec, rec)),
                                          _mm_mul_pd(erase, _mm_loadu_pd(t + 2))));

          const __m128 bedGain = _mm_add_ps(one, bedOut);
          double *const b = bedBuf + first + k;
          // The bed held within full scale, as LimitBed does (operand order
          // keeps a NaN passing through, like the scalar form).
          const __m128d bedHi = _mm_set1_pd(1.0), bedLo = _mm_set1_pd(-1.0);
          const auto limit = [&](__m128d v) {
            return _mm_max_pd(bedLo, _mm_min_pd(bedHi, v));
          };
          _mm_storeu_pd(b, limit(_mm_mul_pd(_mm_cvtps_pd(bedGain), _mm_loadu_pd(b))));
          _mm_storeu_pd(b + 2, limit(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(bedGain, bedGain)),
                                                _mm_loadu_pd(b + 2))));

          const __m128 wet = Mul<vd>(e, _mm_load_ps(&in.sw[k]));
          _mm_storeu_ps(ol0 + k, _mm_add_ps(l, wet));
          _mm_storeu_ps(or0 + k, _mm_add_ps(r, wet));
        }
        for (; k < n; ++k) {
          const SInt32 p = first + k;
          const float e = shape(viaDouble, bankSum(_mm_load_ps(bankArr[k])), envArr[k]);
          const float l = l0[k];
          const float r = r0[k];
          const float mono = Mul<vd>(0.5f, Mul<vd>(l, in.g1[k]) + Mul<vd>(r, in.g2[k]));
          const double residue = static_cast<double>(0.012f) * tape[p];
          tape[p] = static_cast<double>((pairArr[k][0] + mono) + in.sus * echoPrev) + residue;
          bedBuf[p] = LimitBed(static_cast<double>(1.0f + pairArr[k][1]) * bedBuf[p]);
          echoPrev = e;
          const float wet = Mul<vd>(e, in.sw[k]);
          ol0[k] = l + wet;
          or0[k] = r + wet;
        }
      };
      if (in.smallGains || smallEnv) {
        passD(std::true_type{});
      } else {
        passD(std::false_type{});
      }

      if (first == 0) tape[length] = tape[0];
      pos = first + n - 1;
      done += n;
      if (ready) {
        readyFirst = first2;
        readyN = n2;
        cur ^= 1;
      }
    }
  }

#else
  for (SInt32 k = 0; k < sampleFrames; ++k) renderSample(k);
#endif

  // The copies go back (the plain render worked on the fields themselves).
  if constexpr (!kPlain) {
    writePos = pos;
    dropoutCount = dropCount;
    hissCutoff = hissC;
    wobble = wob;
    drift = drf;
    echo = echoPrev;
    envelope = env;
    gain1Smooth->state = g1S;
    gain2Smooth->state = g2S;
    swellSmooth->state = swS;
    lfo->phase = phase;
    lfo->output = lfoOut;
    hissFilter->stage1 = hS1;
    hissFilter->stage2 = hS2;
    hissFilter->feedback = hFb;
    hissFilter->lastCutoff = hLastC;
    hissFilter->lastResonance = hLastR;
    bedFilter->stage1 = bS1;
    bedFilter->stage2 = bS2;
#if VORLEN_RENDER_SSE2
    // (The cutoffs and feedbacks go back unchanged.)
    __m128 f0 = eF, f1 = eFb, f2 = s1, f3 = s2;
    _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
    _mm_storeu_ps(&bank[0]->cutoff, f0);
    _mm_storeu_ps(&bank[1]->cutoff, f1);
    _mm_storeu_ps(&bank[2]->cutoff, f2);
    _mm_storeu_ps(&bank[3]->cutoff, f3);
#else
    for (int i = 0; i < 4; ++i) {
      bank[i]->stage1 = s1.v[i];
      bank[i]->stage2 = s2.v[i];
    }
#endif
  }
}
