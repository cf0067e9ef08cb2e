// The chunked echo render: the sample-by-sample render of PluginEngine.cpp,
// reorganised so that most of its work runs four or eight lanes at a time.
//
// The render state is copied into a ChunkedRender at the start of a block,
// kept in registers and written back at the end, so nothing is reloaded after
// a store to the output buffers. The block is cut into chunks of at most
// kChunk samples (a quarter or a half of a short block, at least eight) that
// do not cross the end of the tape; each chunk runs in four passes:
//   A  (sample by sample) the smoothers, wobble, flutter oscillator and drift;
//   B  (four samples at a time) the three head reads and the head mix;
//   C  (sample by sample) the dropout, the envelope and the six filters, one
//      a lane of an eight-lane vector (Rlpf24Step, the filter's one step).
//      These are the long dependent chains of the render;
//   D  (four samples at a time) the filter bank's sum, attenuation,
//      saturation, gain, the recording onto the tape, the bed rewrite and the
//      output.
// The chunks form a pipeline: while pass C filters chunk j, pass B of chunk
// j + 1 and pass D of chunk j - 1 run four samples at a time after every
// fourth sample, in the time C's chains wait on themselves; pass A of chunk
// j + 2 runs just before (inside C's shadow it left the compiler too few
// registers for C's state). Passes A and B thus run ahead of pass D, which
// records: that is the same as recording first as long as no head of a chunk
// reads a position recorded in that chunk or the two before it, a head delay
// (with wobble and drift) longer than three chunks and shorter than the tape,
// which holds at every usual rate. A chunk for which the bounds cannot be
// shown ends the pipeline, which drains, and runs sample by sample.
//
// Every value is computed with exactly the single- and double-precision
// operations of the sample-by-sample render, in the same order; vector lanes
// round exactly like scalar operations, so the output is the same bit for bit.
// The code is compiled twice: for SSE2, which every x86-64 processor has (the
// eight lanes as two SSE vectors), and for AVX2 without FMA (the eight lanes
// as one vector, every instruction in its three-operand form; passes B and D
// eight samples at a time), chosen when the effect is loaded.
#include "Plugin.h"

// The eight-lane forms pass the compiler's 32-byte vectors by value between
// functions that are always inlined: no such vector crosses a real call, so
// the warning that its calling convention differs without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "Modules.h"
#include "TapeRules.h"

#if !VORLEN_RENDER_SSE2

// Without SSE2 every block goes sample by sample.
void CPlugin::RenderChunked(const float *inL, const float *inR, float *outL, float *outR,
                            SInt32 sampleFrames) {
  RenderSamples(inL, inR, outL, outR, sampleFrames);
}

#else

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>

namespace {

using namespace tape;

constexpr SInt32 kChunk = 128;

// What ChunkIsSafe assumes of the motion, in samples of head delay, each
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
    std::max(kDriftFall + kFlutterPlain * kFlutterPeak, kFlutterHack *kFlutterPeak - kDriftRise);
constexpr float kLargestRise =
    std::max(kDriftRise + kFlutterHack * kFlutterPeak, kFlutterPlain *kFlutterPeak);
constexpr float kDriftFallPerSample = 10.05f;
constexpr float kDriftRisePerSample = 0.05f;
static_assert(kDriftFallPerSample >= kLargestFall + kStepRounding, "drift fall not covered");
static_assert(kDriftRisePerSample >= kLargestRise + kStepRounding, "drift rise not covered");

// Positions kept between a head's read and the recorded region: the position
// after the one a head's read position falls on (the interpolation reads
// both), and one for the rounding of the read position itself.
constexpr float kReadGuard = 3.0f;
static_assert(kReadGuard >= 1.0f + 1.0f + 1.0f, "read guard too small");
} // namespace chunkbounds

// Subnormal numbers. A product with a subnormal operand or result costs about
// a hundred cycles on x86. The smoothers sink into that range (and stay there:
// 0.99 times their smallest values rounds back to the same values) when their
// target is turned to 0, and the envelope when the head mix stays at 0. For a
// chunk that starts with such a small value, the products that involve it are
// taken in double and rounded once to float: the exact product of two floats
// fits a double, so the result is the same float, without the slow path.
constexpr float kSmall = 1e-20f;
VORLEN_INLINE bool IsSmall(float v) { return v != 0.0f && std::fabs(v) < kSmall; }
// (The empty asm statements keep the compiler from narrowing the double
// product back into the float product it equals.)
VORLEN_INLINE float MulViaDouble(float a, float b) {
  double x = a, y = b;
  asm("" : "+x"(x), "+x"(y));
  return static_cast<float>(x * y);
}
VORLEN_INLINE __m128 MulViaDouble(__m128 a, __m128 b) {
  __m128d aLo = _mm_cvtps_pd(a), bLo = _mm_cvtps_pd(b);
  __m128d aHi = _mm_cvtps_pd(_mm_movehl_ps(a, a)), bHi = _mm_cvtps_pd(_mm_movehl_ps(b, b));
  asm("" : "+x"(aLo), "+x"(bLo), "+x"(aHi), "+x"(bHi));
  return _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(aLo, bLo)), _mm_cvtpd_ps(_mm_mul_pd(aHi, bHi)));
}

// A product, taken the fast way or through double.
template <bool kViaDouble, typename T> VORLEN_INLINE T Mul(T a, T b) {
  if constexpr (kViaDouble)
    return MulViaDouble(a, b);
  return a * b;
}

// Bit for bit: a step from -0 to +0 is a step.
VORLEN_INLINE bool SameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// What passes A and B prepare for a chunk (and pass D reads: the smoothers'
// values, "Sustain"), one set for each chunk in the pipeline. Pass B runs
// whole groups of four, hence the spare entries.
struct Prepared {
  alignas(16) float g1[kChunk], g2[kChunk], sw[kChunk], mix[kChunk];
  alignas(16) float pairIn[kChunk][2]; // hiss and bed filter inputs: bed value, a fifth of the mix
  alignas(16) float wob[kChunk + 4], drf[kChunk + 4];
  float sus, w1, w2, w3; // "Sustain" and the head weights, for the whole chunk
  bool smallGains;       // a smoother started the chunk below kSmall
};

// Pass C runs the six filters side by side, one a lane of a GCC vector of
// eight floats (one AVX operation, or two SSE ones): lanes 0 to 3 the output
// filters, which all take the head mix; lane 4 the hiss filter, which takes the
// bed value with the dropout's cutoff; lane 5 the bed filter, which takes a
// fifth of the head mix. Lanes 6 and 7 rest at 0.
//
// Two forms of the eight lanes: Lanes8, the compiler's vector (for AVX2), and
// Pair4, two SSE vectors (for SSE2, where the compiler would keep Lanes8 in
// memory). The render is written once for both, through the functions below.
constexpr int kHissLane = 4, kBedLane = 5;
// The filter bank's weights on the output filters' lanes (the hiss and bed
// filter outputs pass as they are).
alignas(32) constexpr float kRowWeights[8] = {
    kBankWeights[0], kBankWeights[1], kBankWeights[2], kBankWeights[3], 1.0f, 1.0f, 0.0f, 0.0f};

typedef float Lanes8 __attribute__((vector_size(32), __may_alias__));
typedef float Lanes4 __attribute__((vector_size(16), __may_alias__));
typedef double Doubles4 __attribute__((vector_size(32), __may_alias__));
// Unaligned loads and stores of eight floats and four doubles, and four
// floats from lane `from` of eight widened to double (each exactly). The
// widening is one AVX instruction written out, since GCC would split it into
// two SSE conversions here: for the AVX2 form only.
VORLEN_INLINE Lanes8 LoadU8(const float *p) {
  Lanes8 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
VORLEN_INLINE void StoreU8(float *p, const Lanes8 &v) { __builtin_memcpy(p, &v, sizeof v); }
VORLEN_INLINE Doubles4 LoadU4(const double *p) {
  Doubles4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
VORLEN_INLINE void StoreU4(double *p, const Doubles4 &v) { __builtin_memcpy(p, &v, sizeof v); }
VORLEN_INLINE Doubles4 ToDoubles(const Lanes8 &v, int from) {
  const Lanes4 q = from == 0 ? __builtin_shufflevector(v, v, 0, 1, 2, 3)
                             : __builtin_shufflevector(v, v, 4, 5, 6, 7);
#if defined(__clang__)
  // clang takes the untargeted helper into the AVX2 render and emits the one
  // instruction itself (and refuses a 32-byte operand to asm outside it).
  return __builtin_convertvector(q, Doubles4);
#else
  Doubles4 d;
  asm("vcvtps2pd %1, %0" : "=x"(d) : "x"(q));
  return d;
#endif
}
VORLEN_INLINE void Join(Lanes8 &out, __m128 low, __m128 high) {
  out = __builtin_shufflevector(Lanes4(low), Lanes4(high), 0, 1, 2, 3, 4, 5, 6, 7);
}
VORLEN_INLINE void LoadLanes(Lanes8 &out, const float *p) {
  out = *reinterpret_cast<const Lanes8 *>(p);
}
VORLEN_INLINE void StoreLanes(float *p, const Lanes8 &v) { *reinterpret_cast<Lanes8 *>(p) = v; }
VORLEN_INLINE __m128 Low(const Lanes8 &v) {
  return __m128(__builtin_shufflevector(v, v, 0, 1, 2, 3));
}
VORLEN_INLINE void SetLane4(Lanes8 &v, float x) { v[4] = x; }
// v with lane 0 replaced by m - v[0].
VORLEN_INLINE void HighPassLane0(Lanes8 &v, float m) {
  const Lanes8 hp = m - v;
  v = __builtin_shufflevector(hp, v, 0, 9, 10, 11, 12, 13, 14, 15);
}

struct Pair4 {
  __m128 low, high;
};
VORLEN_INLINE Pair4 operator+(const Pair4 &a, const Pair4 &b) {
  return {_mm_add_ps(a.low, b.low), _mm_add_ps(a.high, b.high)};
}
VORLEN_INLINE Pair4 operator+(const Pair4 &a, float b) {
  return {_mm_add_ps(a.low, _mm_set1_ps(b)), _mm_add_ps(a.high, _mm_set1_ps(b))};
}
VORLEN_INLINE Pair4 operator-(const Pair4 &a, const Pair4 &b) {
  return {_mm_sub_ps(a.low, b.low), _mm_sub_ps(a.high, b.high)};
}
VORLEN_INLINE Pair4 operator*(const Pair4 &a, const Pair4 &b) {
  return {_mm_mul_ps(a.low, b.low), _mm_mul_ps(a.high, b.high)};
}
VORLEN_INLINE void Join(Pair4 &out, __m128 low, __m128 high) { out = {low, high}; }
VORLEN_INLINE void LoadLanes(Pair4 &out, const float *p) {
  out = {_mm_load_ps(p), _mm_load_ps(p + 4)};
}
VORLEN_INLINE void StoreLanes(float *p, const Pair4 &v) {
  _mm_store_ps(p, v.low);
  _mm_store_ps(p + 4, v.high);
}
VORLEN_INLINE __m128 Low(const Pair4 &v) { return v.low; }
VORLEN_INLINE void SetLane4(Pair4 &v, float x) { v.high = _mm_move_ss(v.high, _mm_set_ss(x)); }
VORLEN_INLINE void HighPassLane0(Pair4 &v, float m) {
  v.low = _mm_move_ss(v.low, _mm_sub_ss(_mm_set_ss(m), v.low));
}

// What pass C leaves for pass D, sample by sample.
struct Filtered {
  // The four weighted output filter outputs, then the hiss and bed filter
  // outputs (lanes 6 and 7 unused).
  alignas(32) float rows[kChunk][8];
  alignas(16) float env[kChunk]; // the envelope
};

// Pass B reads the bed from a chunk's position k to k + 3 and the tape at a
// head's position and the next one.
static_assert(CPlugin::kBedSpareEntries >= 3, "pass B reads past the bed's end");
static_assert(CPlugin::kTapeMirrorEntries >= 1, "pass B reads past the tape's end");

// A filter keeps its cutoff, feedback, stage1 and stage2 side by side: the
// output filters are loaded one vector a filter and transposed into one vector
// a field (and back at the end).
static_assert(std::is_standard_layout_v<CRLPF24> &&
                  offsetof(CRLPF24, feedback) == offsetof(CRLPF24, cutoff) + sizeof(float) &&
                  offsetof(CRLPF24, stage1) == offsetof(CRLPF24, cutoff) + 2 * sizeof(float) &&
                  offsetof(CRLPF24, stage2) == offsetof(CRLPF24, cutoff) + 3 * sizeof(float),
              "the output filters' fields are loaded four at a time");

// The output filters' four fields, one vector a field, one lane a filter.
struct BankLanes {
  __m128 cutoff, feedback, stage1, stage2;
};
VORLEN_INLINE BankLanes BankLanesOf(const CPlugin &p) {
  __m128 f = _mm_loadu_ps(&p.echoFilter1->cutoff), fb = _mm_loadu_ps(&p.echoFilter2->cutoff);
  __m128 s1 = _mm_loadu_ps(&p.echoFilter3->cutoff), s2 = _mm_loadu_ps(&p.echoFilter4->cutoff);
  _MM_TRANSPOSE4_PS(f, fb, s1, s2);
  return {f, fb, s1, s2};
}

} // namespace

class CPlugin::ChunkedRender {
public:
  // A block, through the same code compiled for SSE2 or for AVX2 (its
  // three-operand instructions; no FMA, so every operation rounds as before).
  static void Render(CPlugin &p, const float *inL, const float *inR, float *outL, float *outR,
                     SInt32 sampleFrames);
  __attribute__((target("avx2"))) static void RenderAvx2(CPlugin &p, const float *inL,
                                                         const float *inR, float *outL, float *outR,
                                                         SInt32 sampleFrames);

private:
  VORLEN_INLINE ChunkedRender(CPlugin &p, const float *inL, const float *inR, float *outL,
                              float *outR)
      : ChunkedRender(p, inL, inR, outL, outR, BankLanesOf(p)) {}
  VORLEN_INLINE ChunkedRender(CPlugin &p, const float *inL, const float *inR, float *outL,
                              float *outR, const BankLanes &bank);
  template <class L> VORLEN_INLINE void Run(SInt32 sampleFrames);
  VORLEN_INLINE void Store();

  // The state that changes from sample to sample.
  struct State {
    SInt32 pos, dropCount;
    float hissC, wob, drf, echoPrev, env;
    float g1S, g2S, swS; // smoothers
    CTriOsc flutter;
    CRLPF24 hiss;
    float bS1, bS2; // bed filter
    __m128 s1, s2;  // output filters, one per lane
  };
  VORLEN_INLINE static State StateOf(const CPlugin &p, const BankLanes &bank);

  // A chunk of the block: its first tape position, its length and its
  // offset in the block; whether pass D takes its small products through
  // double (set once pass C has run).
  struct Chunk {
    SInt32 first, n, done;
    bool smallD;
  };
  VORLEN_INLINE void ChunkAfter(SInt32 after, SInt32 remaining, SInt32 &first, SInt32 &n) const;
  VORLEN_INLINE bool ChunkIsSafe(SInt32 n, SInt32 before) const;
  VORLEN_INLINE bool NextChunk(const Chunk &after, SInt32 remaining, SInt32 before,
                               Chunk &next) const;
  VORLEN_INLINE void RenderUnsafeChunk(SInt32 done, SInt32 n);
  template <class L> VORLEN_INLINE SInt32 RunPipeline(SInt32 done, SInt32 sampleFrames);

  // What pass A decides at the start of a chunk: the smoothers' targets,
  // "Hack", and which form of its step runs.
  struct MotionPlan {
    float g1T, g2T, swT;
    bool hackOn, viaDouble, gainsMove, wobbleMoves;
  };
  VORLEN_INLINE void PassA(SInt32 first, SInt32 n, Prepared &out);
  VORLEN_INLINE MotionPlan PlanMotion(SInt32 first, SInt32 n, Prepared &out) const;
  template <bool kViaDouble>
  VORLEN_INLINE MotionPlan PlanMotionWith(SInt32 first, SInt32 n, Prepared &out) const;
  VORLEN_INLINE void MotionRange(const MotionPlan &plan, SInt32 first, SInt32 from, SInt32 to,
                                 Prepared &out);
  template <bool kViaDouble, bool kGainsMove, bool kWobbleMoves>
  VORLEN_INLINE void MotionSteps(const MotionPlan &plan, SInt32 first, SInt32 from, SInt32 to,
                                 Prepared &out);
  VORLEN_INLINE void MotionEnd(SInt32 n, Prepared &out) const;
  VORLEN_INLINE void PassB(SInt32 first, SInt32 k, Prepared &io) const;
  VORLEN_INLINE void PassBEight(SInt32 first, SInt32 k, Prepared &io) const;
  template <class L>
  VORLEN_INLINE void PassBRange(SInt32 first, SInt32 from, SInt32 to, Prepared &io) const;
  VORLEN_INLINE __m128 ReadHeads(__m128i posV, __m128 wobV, __m128 drfV, __m128i delay) const;
  // Pass C's filters, on copies of their own for the chunk (kept in registers).
  // L is Lanes8 or Pair4.
  template <class L> struct Filters {
    L s1, s2, f, fb; // stages, cutoffs and feedbacks, one filter a lane
    __m128 env;      // the envelope, in lane 0
  };
  template <class L, class Every4>
  VORLEN_INLINE bool PassC(SInt32 first, SInt32 n, const Prepared &in, Filtered &out,
                           const Every4 &every4);
  template <class L, bool kViaDouble, class Every4>
  VORLEN_INLINE void PassCWith(Filters<L> &fs, SInt32 first, SInt32 n, const Prepared &in,
                               Filtered &out, const Every4 &every4);
  template <class L, bool kViaDouble, class Every4>
  VORLEN_INLINE void FilterRange(Filters<L> &fs, SInt32 from, SInt32 to, const Prepared &in,
                                 Filtered &out, const Every4 &every4) const;
  template <class L, bool kViaDouble>
  VORLEN_INLINE void FilterStep(Filters<L> &fs, SInt32 k, const Prepared &in, Filtered &out) const;
  template <class L> VORLEN_INLINE void HissCutoffIs(Filters<L> &fs, float c);
  // Pass D's view of a chunk: every buffer from the chunk's first sample.
  struct Recording {
    const float *inL, *inR;
    float *outL, *outR;
    double *tape, *bed;
    const Prepared *in;
    const Filtered *f;
  };
  VORLEN_INLINE Recording RecordingOf(const Chunk &c, const Prepared &in, const Filtered &f) const;
  template <class L>
  VORLEN_INLINE void PassD(const Chunk &c, const Prepared &in, const Filtered &f);
  template <class L>
  VORLEN_INLINE void RecordRange(const Chunk &c, const Recording &r, SInt32 from, SInt32 to);
  template <bool kViaDouble> VORLEN_INLINE void RecordFour(const Recording &r, std::ptrdiff_t k);
  VORLEN_INLINE void RecordEight(const Recording &r, std::ptrdiff_t k);
  template <bool kViaDouble> VORLEN_INLINE void RecordOne(const Recording &r, std::ptrdiff_t k);

  CPlugin &plugin;
  const float *const inL, *const inR;
  float *const outL, *const outR;

  // The block's constants.
  double *const tape;
  double *const bedBuf;
  const DropoutMap &drops;
  const SInt32 length;
  const float lengthF;
  const SInt32 dropLength;
  const SInt32 zoneStart, zoneEnd;
  const SInt32 shortest, longest;
  const float release;
  const float g1A, g1B, g2A, g2B, swA, swB;
  const float bF, bFb;
  const __m128 eF, eFb; // output filters' cutoffs and feedbacks, one per lane
  const __m128i delay1V, delay2V, delay3V, lengthI;
  const __m128 lengthV;
  SInt32 chunkLength = kChunk; // the longest chunk of this block

  State s;
};

CPlugin::ChunkedRender::ChunkedRender(CPlugin &p, const float *inL_, const float *inR_,
                                      float *outL_, float *outR_, const BankLanes &bank)
    : plugin(p), inL(inL_), inR(inR_), outL(outL_), outR(outR_), tape(p.tapeBuffer.get()),
      bedBuf(p.noiseBed.get()), drops(p.dropoutMap), length(p.tapeLength),
      lengthF(static_cast<float>(p.tapeLength)), dropLength(p.dropoutLength),
      zoneStart(p.wobbleStart), zoneEnd(p.wobbleEnd),
      shortest(std::min(p.headDelay1, std::min(p.headDelay2, p.headDelay3))),
      longest(std::max(p.headDelay1, std::max(p.headDelay2, p.headDelay3))), release(p.envRelease),
      g1A(p.gain1Smooth->coefA), g1B(p.gain1Smooth->coefB), g2A(p.gain2Smooth->coefA),
      g2B(p.gain2Smooth->coefB), swA(p.swellSmooth->coefA), swB(p.swellSmooth->coefB),
      bF(p.bedFilter->cutoff), bFb(p.bedFilter->feedback), eF(bank.cutoff), eFb(bank.feedback),
      delay1V(_mm_set1_epi32(p.headDelay1)), delay2V(_mm_set1_epi32(p.headDelay2)),
      delay3V(_mm_set1_epi32(p.headDelay3)), lengthI(_mm_set1_epi32(p.tapeLength)),
      lengthV(_mm_set1_ps(static_cast<float>(p.tapeLength))), s(StateOf(p, bank)) {
  tape[length] = tape[0]; // the mirror of position 0
}

// The render state comes from the model's fields and modules.
CPlugin::ChunkedRender::State CPlugin::ChunkedRender::StateOf(const CPlugin &p,
                                                              const BankLanes &bank) {
  return State{.pos = p.writePos,
               .dropCount = p.dropoutCount,
               .hissC = p.hissCutoff,
               .wob = p.wobble,
               .drf = p.drift,
               .echoPrev = p.echo,
               .env = p.envelope,
               .g1S = p.gain1Smooth->state,
               .g2S = p.gain2Smooth->state,
               .swS = p.swellSmooth->state,
               .flutter = *p.lfo,
               .hiss = *p.hissFilter,
               .bS1 = p.bedFilter->stage1,
               .bS2 = p.bedFilter->stage2,
               .s1 = bank.stage1,
               .s2 = bank.stage2};
}

// ... and goes back to them (the cutoffs and feedbacks go back unchanged).
void CPlugin::ChunkedRender::Store() {
  CPlugin &p = plugin;
  p.writePos = s.pos;
  p.dropoutCount = s.dropCount;
  p.hissCutoff = s.hissC;
  p.wobble = s.wob;
  p.drift = s.drf;
  p.echo = s.echoPrev;
  p.envelope = s.env;
  p.gain1Smooth->state = s.g1S;
  p.gain2Smooth->state = s.g2S;
  p.swellSmooth->state = s.swS;
  p.lfo->phase = s.flutter.phase;
  p.lfo->output = s.flutter.output;
  *p.hissFilter = s.hiss;
  p.bedFilter->stage1 = s.bS1;
  p.bedFilter->stage2 = s.bS2;
  __m128 f0 = eF, f1 = eFb, f2 = s.s1, f3 = s.s2;
  _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
  _mm_storeu_ps(&p.echoFilter1->cutoff, f0);
  _mm_storeu_ps(&p.echoFilter2->cutoff, f1);
  _mm_storeu_ps(&p.echoFilter3->cutoff, f2);
  _mm_storeu_ps(&p.echoFilter4->cutoff, f3);
}

// Chunk geometry: the first position after `after` and the chunk length.
void CPlugin::ChunkedRender::ChunkAfter(SInt32 after, SInt32 remaining, SInt32 &first,
                                        SInt32 &n) const {
  first = (after + 1 >= length) ? 0 : after + 1;
  n = std::min(std::min(remaining, chunkLength), length - first);
}

// The chunk after `after`, if frames remain and the chunk is safe with
// `before` samples recorded just before it.
bool CPlugin::ChunkedRender::NextChunk(const Chunk &after, SInt32 remaining, SInt32 before,
                                       Chunk &next) const {
  if (remaining <= 0)
    return false;
  ChunkAfter(after.first + after.n - 1, remaining, next.first, next.n);
  next.done = after.done + after.n;
  next.smallD = false;
  return ChunkIsSafe(next.n, before);
}

// Whether no head of a chunk of n samples, starting with the current drift,
// can read a position recorded in that chunk or in the `before` samples just
// before it, and no head reads beyond one tape length back.
bool CPlugin::ChunkedRender::ChunkIsSafe(SInt32 n, SInt32 before) const {
  using namespace chunkbounds;
  const float nF = static_cast<float>(n);
  const float minDelay =
      static_cast<float>(shortest) - kWobbleBelow + s.drf - kDriftFallPerSample * nF;
  const float maxDelay =
      static_cast<float>(longest) + kWobbleAbove + s.drf + kDriftRisePerSample * nF;
  return minDelay >= nF + static_cast<float>(before) + kReadGuard &&
         maxDelay <= lengthF - kReadGuard;
}

// A chunk whose bounds cannot be shown: sample by sample, on the model itself.
void CPlugin::ChunkedRender::RenderUnsafeChunk(SInt32 done, SInt32 n) {
  Store();
  plugin.RenderSamples(inL + done, inR + done, outL + done, outR + done, n);
  s = StateOf(plugin, BankLanesOf(plugin));
}

// ---- pass A

// Pass A for a whole chunk at once.
void CPlugin::ChunkedRender::PassA(SInt32 first, SInt32 n, Prepared &out) {
  const MotionPlan plan = PlanMotion(first, n, out);
  MotionRange(plan, first, 0, n, out);
  MotionEnd(n, out);
}

// The start of pass A for a chunk (its steps may then run in ranges, between
// other work): the chunk's parameters and the form of its step.
CPlugin::ChunkedRender::MotionPlan CPlugin::ChunkedRender::PlanMotion(SInt32 first, SInt32 n,
                                                                      Prepared &out) const {
  out.smallGains = IsSmall(s.g1S) || IsSmall(s.g2S) || IsSmall(s.swS);
  if (out.smallGains)
    return PlanMotionWith<true>(first, n, out);
  return PlanMotionWith<false>(first, n, out);
}

// The parameters are read once per chunk: a host changes them between render
// calls (the kit cuts a block at every scheduled change), so within a call
// they are constant.
template <bool kViaDouble>
CPlugin::ChunkedRender::MotionPlan CPlugin::ChunkedRender::PlanMotionWith(SInt32 first, SInt32 n,
                                                                          Prepared &out) const {
  constexpr bool vd = kViaDouble;
  constexpr auto relaxed = std::memory_order_relaxed;
  MotionPlan plan{};
  plan.viaDouble = vd;
  plan.g1T = Mul<vd>(g1B, plugin.gain1.load(relaxed));
  plan.g2T = Mul<vd>(g2B, plugin.gain2.load(relaxed));
  plan.swT = Mul<vd>(swB, plugin.swell.load(relaxed));
  plan.hackOn = plugin.hack.load(relaxed) != 0.0f;
  out.sus = plugin.sustain.load(relaxed);
  out.w1 = plugin.headWeight1.load(relaxed);
  out.w2 = plugin.headWeight2.load(relaxed);
  out.w3 = plugin.headWeight3.load(relaxed);
  // Smoothers whose next values are their values have settled (their targets
  // do not change within the chunk), and so has a wobble that cannot climb or
  // fall anywhere in the chunk: they keep their values.
  const bool gainsSettled = SameBits(Mul<vd>(g1A, s.g1S) + plan.g1T, s.g1S) &&
                            SameBits(Mul<vd>(g2A, s.g2S) + plan.g2T, s.g2S) &&
                            SameBits(Mul<vd>(swA, s.swS) + plan.swT, s.swS);
  const SInt32 last = first + n - 1;
  const bool inZone = zoneStart < first && last < zoneEnd;
  const bool outOfZone = last <= zoneStart || first >= zoneEnd;
  const bool wobbleSettled =
      (inZone && !(s.wob < motion::kWobbleMax)) || (outOfZone && !(s.wob > 0.0f));
  plan.gainsMove = !gainsSettled;
  plan.wobbleMoves = !wobbleSettled;
  return plan;
}

// Samples [from, to) of pass A, in the form the plan chose.
void CPlugin::ChunkedRender::MotionRange(const MotionPlan &plan, SInt32 first, SInt32 from,
                                         SInt32 to, Prepared &out) {
  if (plan.viaDouble) {
    if (plan.gainsMove) {
      if (plan.wobbleMoves)
        MotionSteps<true, true, true>(plan, first, from, to, out);
      else
        MotionSteps<true, true, false>(plan, first, from, to, out);
    } else if (plan.wobbleMoves) {
      MotionSteps<true, false, true>(plan, first, from, to, out);
    } else {
      MotionSteps<true, false, false>(plan, first, from, to, out);
    }
  } else if (plan.gainsMove) {
    if (plan.wobbleMoves)
      MotionSteps<false, true, true>(plan, first, from, to, out);
    else
      MotionSteps<false, true, false>(plan, first, from, to, out);
  } else if (plan.wobbleMoves) {
    MotionSteps<false, false, true>(plan, first, from, to, out);
  } else {
    MotionSteps<false, false, false>(plan, first, from, to, out);
  }
}

// The smoothers and the motion, sample by sample (on copies of their own, so
// that the loop keeps them in registers).
template <bool kViaDouble, bool kGainsMove, bool kWobbleMoves>
void CPlugin::ChunkedRender::MotionSteps(const MotionPlan &plan, SInt32 first, SInt32 from,
                                         SInt32 to, Prepared &out) {
  float g1S = s.g1S, g2S = s.g2S, swS = s.swS;
  float wob = s.wob, drf = s.drf;
  CTriOsc flutter = s.flutter;
  const float g1T = plan.g1T, g2T = plan.g2T, swT = plan.swT;
  const bool hackOn = plan.hackOn;
  for (SInt32 k = from; k < to; ++k) {
    if constexpr (kGainsMove) {
      g1S = Mul<kViaDouble>(g1A, g1S) + g1T;
      g2S = Mul<kViaDouble>(g2A, g2S) + g2T;
      swS = Mul<kViaDouble>(swA, swS) + swT;
    }
    out.g1[k] = g1S;
    out.g2[k] = g2S;
    out.sw[k] = swS;
    MotionStep<kWobbleMoves>(wob, flutter, drf, first + k, hackOn, zoneStart, zoneEnd);
    out.wob[k] = wob;
    out.drf[k] = drf;
  }
  s.g1S = g1S;
  s.g2S = g2S;
  s.swS = swS;
  s.wob = wob;
  s.drf = drf;
  s.flutter = flutter;
}

// Pass B reads whole groups of four: the lanes past the chunk's end read the
// tape where the last sample does (their results are not used).
void CPlugin::ChunkedRender::MotionEnd(SInt32 n, Prepared &out) const {
  for (SInt32 k = n; k < n + 4; ++k) {
    out.wob[k] = s.wob;
    out.drf[k] = s.drf;
  }
}

// ---- pass B

// The four samples from k. The delay bounds keep every read position in
// [-length, length) before the wrap, so one addition of the tape length does
// the wrap.
void CPlugin::ChunkedRender::PassB(SInt32 first, SInt32 k, Prepared &io) const {
  const __m128i posV = _mm_add_epi32(_mm_set1_epi32(first + k), _mm_setr_epi32(0, 1, 2, 3));
  const __m128 wobV = _mm_load_ps(&io.wob[k]);
  const __m128 drfV = _mm_load_ps(&io.drf[k]);
  const __m128 h1 = ReadHeads(posV, wobV, drfV, delay1V);
  const __m128 h2 = ReadHeads(posV, wobV, drfV, delay2V);
  const __m128 h3 = ReadHeads(posV, wobV, drfV, delay3V);
  const __m128 m = _mm_add_ps(
      _mm_mul_ps(_mm_set1_ps(io.w3), h3),
      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(io.w1), h1), _mm_mul_ps(_mm_set1_ps(io.w2), h2)));
  _mm_store_ps(&io.mix[k], m);
  const double *const bed = bedBuf + first + k;
  const __m128 bedF =
      _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(bed)), _mm_cvtpd_ps(_mm_loadu_pd(bed + 2)));
  const __m128 fifth = _mm_mul_ps(_mm_set1_ps(kBedDrive), m);
  _mm_store_ps(io.pairIn[k], _mm_unpacklo_ps(bedF, fifth));
  _mm_store_ps(io.pairIn[k + 2], _mm_unpackhi_ps(bedF, fifth));
}

// ReadHead for four positions at once.
__m128 CPlugin::ChunkedRender::ReadHeads(__m128i posV, __m128 wobV, __m128 drfV,
                                         __m128i delay) const {
  __m128 p = _mm_cvtepi32_ps(_mm_sub_epi32(posV, delay));
  p = _mm_sub_ps(_mm_sub_ps(p, wobV), drfV);
  p = _mm_add_ps(p, _mm_and_ps(_mm_cmplt_ps(p, _mm_setzero_ps()), lengthV));
  __m128i iV = _mm_cvttps_epi32(p);
  const __m128 frac = _mm_sub_ps(p, _mm_cvtepi32_ps(iV));
  iV = _mm_andnot_si128(_mm_cmpeq_epi32(iV, lengthI), iV);
  // Position i and the next one (the spare entry stands for position 0).
  alignas(16) SInt32 i[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(i), iV);
  const __m128d pair0 = _mm_loadu_pd(&tape[i[0]]);
  const __m128d pair1 = _mm_loadu_pd(&tape[i[1]]);
  const __m128d pair2 = _mm_loadu_pd(&tape[i[2]]);
  const __m128d pair3 = _mm_loadu_pd(&tape[i[3]]);
  const __m128d a01 = _mm_unpacklo_pd(pair0, pair1);
  const __m128d b01 = _mm_unpackhi_pd(pair0, pair1);
  const __m128d a23 = _mm_unpacklo_pd(pair2, pair3);
  const __m128d b23 = _mm_unpackhi_pd(pair2, pair3);
  const __m128d f01 = _mm_cvtps_pd(frac);
  const __m128d f23 = _mm_cvtps_pd(_mm_movehl_ps(frac, frac));
  const __m128d h01 = _mm_add_pd(a01, _mm_mul_pd(f01, _mm_sub_pd(b01, a01)));
  const __m128d h23 = _mm_add_pd(a23, _mm_mul_pd(f23, _mm_sub_pd(b23, a23)));
  return _mm_movelh_ps(_mm_cvtpd_ps(h01), _mm_cvtpd_ps(h23));
}

// The eight samples from k (the AVX2 form; k + 8 <= the chunk's length):
// PassB's and ReadHeads's operations in the same order, eight lanes at once,
// written with the compiler's vectors like RecordEight.
void CPlugin::ChunkedRender::PassBEight(SInt32 first, SInt32 k, Prepared &io) const {
  typedef SInt32 Ints8 __attribute__((vector_size(32)));
  typedef double Doubles2 __attribute__((vector_size(16), __may_alias__));
  const Ints8 posV = (first + k) + Ints8{0, 1, 2, 3, 4, 5, 6, 7};
  const Lanes8 wobV = LoadU8(&io.wob[k]), drfV = LoadU8(&io.drf[k]);
  const Lanes8 lengthF8 = Lanes8{} + lengthF;
  const auto read = [&](SInt32 delay) VORLEN_INLINE_LAMBDA {
    Lanes8 p = __builtin_convertvector(posV - delay, Lanes8);
    p = (p - wobV) - drfV;
    p = p + Lanes8((p < Lanes8{}) & Ints8(lengthF8));
    Ints8 i = __builtin_convertvector(p, Ints8);
    const Lanes8 frac = p - __builtin_convertvector(i, Lanes8);
    i = i & ~(i == length);
    // Position i and the next one (the spare entry stands for position 0),
    // in pairs: samples 0 and 2, 1 and 3 side by side, then unpacked.
    Doubles2 pair[8];
    for (int j = 0; j < 8; ++j)
      __builtin_memcpy(&pair[j], &tape[i[j]], sizeof pair[j]);
    Lanes4 h[2];
    for (int half = 0; half < 2; ++half) {
      const int j = 4 * half;
      const Doubles4 q02 = __builtin_shufflevector(pair[j], pair[j + 2], 0, 1, 2, 3);
      const Doubles4 q13 = __builtin_shufflevector(pair[j + 1], pair[j + 3], 0, 1, 2, 3);
      const Doubles4 a = __builtin_shufflevector(q02, q13, 0, 4, 2, 6);
      const Doubles4 b = __builtin_shufflevector(q02, q13, 1, 5, 3, 7);
      h[half] = __builtin_convertvector(a + ToDoubles(frac, j) * (b - a), Lanes4);
    }
    return Lanes8(__builtin_shufflevector(h[0], h[1], 0, 1, 2, 3, 4, 5, 6, 7));
  };
  const Lanes8 h1 = read(plugin.headDelay1);
  const Lanes8 h2 = read(plugin.headDelay2);
  const Lanes8 h3 = read(plugin.headDelay3);
  const Lanes8 m =
      ((Lanes8{} + io.w3) * h3) + (((Lanes8{} + io.w1) * h1) + ((Lanes8{} + io.w2) * h2));
  StoreU8(&io.mix[k], m);
  const double *const bed = bedBuf + first + k;
  const Lanes8 bedF = __builtin_shufflevector(__builtin_convertvector(LoadU4(bed), Lanes4),
                                              __builtin_convertvector(LoadU4(bed + 4), Lanes4), 0,
                                              1, 2, 3, 4, 5, 6, 7);
  const Lanes8 fifth = (Lanes8{} + kBedDrive) * m;
  const Lanes8 low = __builtin_shufflevector(bedF, fifth, 0, 8, 1, 9, 2, 10, 3, 11);
  const Lanes8 high = __builtin_shufflevector(bedF, fifth, 4, 12, 5, 13, 6, 14, 7, 15);
  StoreU8(io.pairIn[k], low);
  StoreU8(io.pairIn[k + 4], high);
}

// Pass B of samples [from, to), eight at a time on the AVX2 form while eight
// remain, then four at a time (whole groups of four, as PassB reads them).
template <class L>
void CPlugin::ChunkedRender::PassBRange(SInt32 first, SInt32 from, SInt32 to, Prepared &io) const {
  SInt32 k = from;
  if constexpr (!std::is_same_v<L, Pair4>)
    for (; k + 8 <= to; k += 8)
      PassBEight(first, k, io);
  for (; k < to; k += 4)
    PassB(first, k, io);
}

// ---- pass C

// Returns whether the envelope started the chunk below kSmall.
template <class L, class Every4>
bool CPlugin::ChunkedRender::PassC(SInt32 first, SInt32 n, const Prepared &in, Filtered &out,
                                   const Every4 &every4) {
  Filters<L> fs;
  Join(fs.s1, s.s1, _mm_setr_ps(s.hiss.stage1, s.bS1, 0.0f, 0.0f));
  Join(fs.s2, s.s2, _mm_setr_ps(s.hiss.stage2, s.bS2, 0.0f, 0.0f));
  Join(fs.f, eF, _mm_setr_ps(s.hissC, bF, 0.0f, 0.0f));
  Join(fs.fb, eFb, _mm_setr_ps(s.hiss.feedback, bFb, 0.0f, 0.0f));
  fs.env = _mm_set_ss(s.env);
  const bool smallEnv = IsSmall(s.env);
  if (smallEnv) {
    PassCWith<L, true>(fs, first, n, in, out, every4);
  } else {
    PassCWith<L, false>(fs, first, n, in, out, every4);
  }
  s.s1 = Low(fs.s1);
  s.s2 = Low(fs.s2);
  alignas(32) float lanes[8];
  StoreLanes(lanes, fs.s1);
  s.hiss.stage1 = lanes[kHissLane];
  s.bS1 = lanes[kBedLane];
  StoreLanes(lanes, fs.s2);
  s.hiss.stage2 = lanes[kHissLane];
  s.bS2 = lanes[kBedLane];
  s.env = _mm_cvtss_f32(fs.env);
  return smallEnv;
}

template <class L, bool kViaDouble, class Every4>
void CPlugin::ChunkedRender::PassCWith(Filters<L> &fs, SInt32 first, SInt32 n, const Prepared &in,
                                       Filtered &out, const Every4 &every4) {
  // Whether the chunk meets a dropout marker.
  const bool marker = drops.AnyIn(first, n);
  if (!marker) {
    // No dropout marker in the chunk: a running dropout ends after its
    // remaining samples, and the cutoff changes at most once.
    const SInt32 left = dropLength - s.dropCount;
    const SInt32 split = left <= 0 ? 0 : std::min(left, n);
    if (split > 0) {
      HissCutoffIs(fs, kHissDropped);
      FilterRange<L, kViaDouble>(fs, 0, split, in, out, every4);
      s.dropCount += split;
    }
    if (split < n) {
      HissCutoffIs(fs, kHissOpen);
      FilterRange<L, kViaDouble>(fs, split, n, in, out, every4);
    }
  } else {
    for (SInt32 k = 0; k < n; ++k) {
      HissCutoffIs(fs, DropoutStep(drops, first + k, s.dropCount, dropLength));
      FilterStep<L, kViaDouble>(fs, k, in, out);
      if ((k & 3) == 3)
        every4(k);
    }
  }
}

// The hiss filter's cutoff becomes c (and its feedback follows).
template <class L> void CPlugin::ChunkedRender::HissCutoffIs(Filters<L> &fs, float c) {
  static_assert(kHissLane == 4);
  s.hissC = c;
  SetLane4(fs.f, c);
  if (s.hiss.Retune(c, kHissResonance))
    SetLane4(fs.fb, s.hiss.feedback);
}

// Samples [from, to) with fixed hiss coefficients; every4 runs after each
// fourth sample of the chunk.
template <class L, bool kViaDouble, class Every4>
void CPlugin::ChunkedRender::FilterRange(Filters<L> &fs, SInt32 from, SInt32 to, const Prepared &in,
                                         Filtered &out, const Every4 &every4) const {
  SInt32 k = from;
  for (; k < to && (k & 3) != 0; ++k) {
    FilterStep<L, kViaDouble>(fs, k, in, out);
    if ((k & 3) == 3)
      every4(k);
  }
  for (; k + 4 <= to; k += 4) {
    FilterStep<L, kViaDouble>(fs, k, in, out);
    FilterStep<L, kViaDouble>(fs, k + 1, in, out);
    FilterStep<L, kViaDouble>(fs, k + 2, in, out);
    FilterStep<L, kViaDouble>(fs, k + 3, in, out);
    every4(k + 3);
  }
  for (; k < to; ++k)
    FilterStep<L, kViaDouble>(fs, k, in, out);
}

// Sample k: the envelope and the six filters.
template <class L, bool kViaDouble>
void CPlugin::ChunkedRender::FilterStep(Filters<L> &fs, SInt32 k, const Prepared &in,
                                        Filtered &out) const {
  const float m = in.mix[k];
  // The envelope follows a rise at once and otherwise decays. Chosen without a
  // branch: with noise-like input the head mix crosses the envelope at random.
  const __m128 level = _mm_andnot_ps(_mm_set_ss(-0.0f), _mm_load_ss(&in.mix[k]));
  const __m128 rises = _mm_cmpge_ss(level, fs.env);
  __m128 decayed;
  if constexpr (kViaDouble) {
    decayed = _mm_set_ss(MulViaDouble(release, _mm_cvtss_f32(fs.env)));
  } else {
    decayed = _mm_mul_ss(_mm_set_ss(release), fs.env);
  }
  fs.env = _mm_or_ps(_mm_and_ps(rises, level), _mm_andnot_ps(rises, decayed));
  L x;
  Join(x, _mm_set1_ps(m),
       _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(in.pairIn[k])));
  Rlpf24Step(fs.s1, fs.s2, x, fs.f, fs.fb);
  // Lane 0 is the high-pass output m - stage2, the others the low-pass.
  L y = fs.s2, weights;
  HighPassLane0(y, m);
  LoadLanes(weights, kRowWeights);
  StoreLanes(out.rows[k], y * weights);
  _mm_store_ss(&out.env[k], fs.env);
}

// ---- pass D

namespace {
// The filter bank's sum, in its order: ((w0 + w1) + w2), then w3 added.
VORLEN_INLINE float BankSum(__m128 w) {
  float y = _mm_cvtss_f32(w);
  y = y + _mm_cvtss_f32(_mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1)));
  y = y + _mm_cvtss_f32(_mm_movehl_ps(w, w));
  return _mm_cvtss_f32(_mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 3, 3))) + y;
}
} // namespace

// The products that may meet subnormal numbers are taken through double when
// the chunk started with a small smoother or envelope.
template <class L>
void CPlugin::ChunkedRender::PassD(const Chunk &c, const Prepared &in, const Filtered &f) {
  RecordRange<L>(c, RecordingOf(c, in, f), 0, c.n);
}

CPlugin::ChunkedRender::Recording
CPlugin::ChunkedRender::RecordingOf(const Chunk &c, const Prepared &in, const Filtered &f) const {
  return {inL + c.done,   inR + c.done,     outL + c.done, outR + c.done,
          tape + c.first, bedBuf + c.first, &in,           &f};
}

// Samples [from, to) of pass D; `from` is a multiple of four. The AVX2 form
// (L is Lanes8) records eight samples at a time where it can.
template <class L>
void CPlugin::ChunkedRender::RecordRange(const Chunk &c, const Recording &r, SInt32 from,
                                         SInt32 to) {
  std::ptrdiff_t k = from;
  if (c.smallD) {
    for (; k + 4 <= to; k += 4)
      RecordFour<true>(r, k);
    for (; k < to; ++k)
      RecordOne<true>(r, k);
  } else {
    if constexpr (!std::is_same_v<L, Pair4>)
      for (; k + 8 <= to; k += 8)
        RecordEight(r, k);
    for (; k + 4 <= to; k += 4)
      RecordFour<false>(r, k);
    for (; k < to; ++k)
      RecordOne<false>(r, k);
  }
  if (to == c.n && c.first == 0)
    tape[length] = tape[0];
}

// Samples k to k + 3.
template <bool kViaDouble>
void CPlugin::ChunkedRender::RecordFour(const Recording &rc, std::ptrdiff_t k) {
  constexpr bool vd = kViaDouble;
  const Prepared &in = *rc.in;
  const Filtered &f = *rc.f;
  const float *const l0 = rc.inL;
  const float *const r0 = rc.inR;
  float *const ol0 = rc.outL;
  float *const or0 = rc.outR;
  const __m128 c3 = _mm_set1_ps(3.0f);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128d erase = _mm_set1_pd(static_cast<double>(kResidue));
  const __m128d bedHi = _mm_set1_pd(1.0), bedLo = _mm_set1_pd(-1.0);
  // The bed held within full scale, as LimitBed does (operand order keeps a
  // NaN passing through, like the scalar form).
  const auto limit = [&](__m128d v)
                         VORLEN_INLINE_LAMBDA { return _mm_max_pd(bedLo, _mm_min_pd(bedHi, v)); };
  const __m128 envV = _mm_load_ps(&f.env[k]);
  // Rows are samples, columns the four weighted filter outputs.
  __m128 w0 = _mm_load_ps(f.rows[k]), w1 = _mm_load_ps(f.rows[k + 1]);
  __m128 w2 = _mm_load_ps(f.rows[k + 2]), w3 = _mm_load_ps(f.rows[k + 3]);
  _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
  __m128 e = _mm_add_ps(w3, _mm_add_ps(_mm_add_ps(w0, w1), w2));
  // Shape, four samples at a time.
  e = __m128(Shape(Lanes4(e), Lanes4(envV), Lanes4(Mul<vd>(envV, c3))));

  // The echo of the previous sample, lane by lane.
  const __m128 prev =
      _mm_move_ss(_mm_shuffle_ps(e, e, _MM_SHUFFLE(2, 1, 0, 0)), _mm_set_ss(s.echoPrev));
  s.echoPrev = _mm_cvtss_f32(_mm_shuffle_ps(e, e, _MM_SHUFFLE(3, 3, 3, 3)));

  const __m128 l = _mm_loadu_ps(l0 + k);
  const __m128 r = _mm_loadu_ps(r0 + k);
  const __m128 mono = Mul<vd>(
      half, _mm_add_ps(Mul<vd>(l, _mm_load_ps(&in.g1[k])), Mul<vd>(r, _mm_load_ps(&in.g2[k]))));
  // Hiss and bed-filter outputs come in pairs, sample by sample.
  const auto pairOf = [&](SInt32 j) VORLEN_INLINE_LAMBDA {
    return reinterpret_cast<const __m64 *>(&f.rows[j][kHissLane]);
  };
  const __m128 pairs01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pairOf(k)), pairOf(k + 1));
  const __m128 pairs23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pairOf(k + 2)), pairOf(k + 3));
  const __m128 hiss = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 bedOut = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 rec = _mm_add_ps(_mm_add_ps(hiss, mono), _mm_mul_ps(_mm_set1_ps(in.sus), prev));
  double *const t = rc.tape + k;
  _mm_storeu_pd(t, _mm_add_pd(_mm_cvtps_pd(rec), _mm_mul_pd(erase, _mm_loadu_pd(t))));
  _mm_storeu_pd(t + 2, _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(rec, rec)),
                                  _mm_mul_pd(erase, _mm_loadu_pd(t + 2))));

  const __m128 bedGain = _mm_add_ps(one, bedOut);
  double *const b = rc.bed + k;
  _mm_storeu_pd(b, limit(_mm_mul_pd(_mm_cvtps_pd(bedGain), _mm_loadu_pd(b))));
  _mm_storeu_pd(
      b + 2, limit(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(bedGain, bedGain)), _mm_loadu_pd(b + 2))));

  const __m128 wet = Mul<vd>(e, _mm_load_ps(&in.sw[k]));
  _mm_storeu_ps(ol0 + k, _mm_add_ps(l, wet));
  _mm_storeu_ps(or0 + k, _mm_add_ps(r, wet));
}

// Samples k to k + 7, for the AVX2 form (the chunk's products taken the fast
// way): RecordFour's operations in the same order, eight lanes at once.
// Written with the compiler's vectors, which become AVX2 instructions where
// it is inlined into the AVX2 render.
void CPlugin::ChunkedRender::RecordEight(const Recording &rc, std::ptrdiff_t k) {
  const Prepared &in = *rc.in;
  const Filtered &f = *rc.f;
  const Lanes8 c3 = Lanes8{} + 3.0f, one = Lanes8{} + 1.0f, half = Lanes8{} + 0.5f;
  const Doubles4 erase = Doubles4{} + static_cast<double>(kResidue);
  const Doubles4 bedHi = Doubles4{} + 1.0, bedLo = Doubles4{} - 1.0;
  const Lanes8 envV = LoadU8(&f.env[k]);
  // Samples k + j and k + 4 + j side by side, then the four weighted filter
  // outputs transposed in each half: w0 to w3 of samples k to k + 7.
  const auto row = [&](std::ptrdiff_t j) VORLEN_INLINE_LAMBDA {
    return *reinterpret_cast<const Lanes4 *>(f.rows[k + j]);
  };
  const Lanes8 r0 = __builtin_shufflevector(row(0), row(4), 0, 1, 2, 3, 4, 5, 6, 7);
  const Lanes8 r1 = __builtin_shufflevector(row(1), row(5), 0, 1, 2, 3, 4, 5, 6, 7);
  const Lanes8 r2 = __builtin_shufflevector(row(2), row(6), 0, 1, 2, 3, 4, 5, 6, 7);
  const Lanes8 r3 = __builtin_shufflevector(row(3), row(7), 0, 1, 2, 3, 4, 5, 6, 7);
  const Lanes8 t0 = __builtin_shufflevector(r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
  const Lanes8 t1 = __builtin_shufflevector(r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
  const Lanes8 t2 = __builtin_shufflevector(r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
  const Lanes8 t3 = __builtin_shufflevector(r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
  const Lanes8 w0 = __builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
  const Lanes8 w1 = __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
  const Lanes8 w2 = __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
  const Lanes8 w3 = __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15);
  const Lanes8 e = Shape(w3 + ((w0 + w1) + w2), envV, envV * c3);

  // The echo of the previous sample, lane by lane.
  const Lanes8 prev = __builtin_shufflevector(e, Lanes8{} + s.echoPrev, 8, 0, 1, 2, 3, 4, 5, 6);
  s.echoPrev = e[7];

  const Lanes8 l = LoadU8(rc.inL + k);
  const Lanes8 r = LoadU8(rc.inR + k);
  const Lanes8 mono = half * (l * LoadU8(&in.g1[k]) + r * LoadU8(&in.g2[k]));
  // Hiss and bed-filter outputs, lanes 4 and 5 of each row.
  const auto pairs = [&](std::ptrdiff_t j) VORLEN_INLINE_LAMBDA {
    const Lanes4 a = *reinterpret_cast<const Lanes4 *>(&f.rows[k + j][kHissLane]);
    const Lanes4 b = *reinterpret_cast<const Lanes4 *>(&f.rows[k + j + 1][kHissLane]);
    return __builtin_shufflevector(a, b, 0, 1, 4, 5);
  };
  const Lanes8 pairsA = __builtin_shufflevector(pairs(0), pairs(4), 0, 1, 2, 3, 4, 5, 6, 7);
  const Lanes8 pairsB = __builtin_shufflevector(pairs(2), pairs(6), 0, 1, 2, 3, 4, 5, 6, 7);
  const Lanes8 hiss = __builtin_shufflevector(pairsA, pairsB, 0, 2, 8, 10, 4, 6, 12, 14);
  const Lanes8 bedOut = __builtin_shufflevector(pairsA, pairsB, 1, 3, 9, 11, 5, 7, 13, 15);
  const Lanes8 rec = (hiss + mono) + (Lanes8{} + in.sus) * prev;
  double *const t = rc.tape + k;
  StoreU4(t, ToDoubles(rec, 0) + erase * LoadU4(t));
  StoreU4(t + 4, ToDoubles(rec, 4) + erase * LoadU4(t + 4));

  // The bed held within full scale, as LimitBed does (a NaN passes through).
  const Lanes8 bedGain = one + bedOut;
  double *const b = rc.bed + k;
  const auto limit = [&](Doubles4 v) VORLEN_INLINE_LAMBDA {
    const Doubles4 held = bedHi < v ? bedHi : v;
    return bedLo > held ? bedLo : held;
  };
  StoreU4(b, limit(ToDoubles(bedGain, 0) * LoadU4(b)));
  StoreU4(b + 4, limit(ToDoubles(bedGain, 4) * LoadU4(b + 4)));

  const Lanes8 wet = e * LoadU8(&in.sw[k]);
  StoreU8(rc.outL + k, l + wet);
  StoreU8(rc.outR + k, r + wet);
}

// Sample k alone.
template <bool kViaDouble>
void CPlugin::ChunkedRender::RecordOne(const Recording &rc, std::ptrdiff_t k) {
  constexpr bool vd = kViaDouble;
  const Prepared &in = *rc.in;
  const Filtered &f = *rc.f;
  const float e = Shape(BankSum(_mm_load_ps(f.rows[k])), f.env[k], Mul<vd>(f.env[k], 3.0f));
  const float l = rc.inL[k];
  const float r = rc.inR[k];
  const float mono = Mul<vd>(0.5f, Mul<vd>(l, in.g1[k]) + Mul<vd>(r, in.g2[k]));
  const double residue = static_cast<double>(kResidue) * rc.tape[k];
  rc.tape[k] = static_cast<double>((f.rows[k][kHissLane] + mono) + in.sus * s.echoPrev) + residue;
  rc.bed[k] = LimitBed(static_cast<double>(1.0f + f.rows[k][kBedLane]) * rc.bed[k]);
  s.echoPrev = e;
  const float wet = Mul<vd>(e, in.sw[k]);
  rc.outL[k] = l + wet;
  rc.outR[k] = r + wet;
}

// ---- the block

// The pipeline (see the top of this file). Prepared sets go round four slots
// (chunks j - 1 to j + 2), the filtered results two (j - 1 and j).
template <class L> void CPlugin::ChunkedRender::Run(SInt32 sampleFrames) {
  // Chunks of kChunk samples, or shorter ones in a short block: a quarter of
  // it, so that a block of a few hundred frames runs as a pipeline of four
  // chunks; a block of up to 128 frames in halves, whose overlap is smaller
  // but whose bookkeeping is paid twice rather than four times (bench: 5 to
  // 9 % less time at 32 and 64 frames, even at 128, worse at 256).
  chunkLength = sampleFrames <= 128 ? std::clamp((sampleFrames / 2 + 7) & ~7, 8, kChunk)
                                    : std::clamp((sampleFrames / 4 + 3) & ~3, 8, kChunk);
  SInt32 done = 0;
  while (done < sampleFrames) {
    SInt32 first, n;
    ChunkAfter(s.pos, sampleFrames - done, first, n);
    if (!ChunkIsSafe(n, 0)) {
      RenderUnsafeChunk(done, n);
      done += n;
      continue;
    }
    done = RunPipeline<L>(done, sampleFrames);
  }
}

// Runs chunks from `done` on while they can be shown safe (the first one is);
// returns the frames done.
template <class L> SInt32 CPlugin::ChunkedRender::RunPipeline(SInt32 done, SInt32 sampleFrames) {
  Prepared sets[4];
  Filtered filtered[2];
  Chunk cur{}, next{}, prev{};
  ChunkAfter(s.pos, sampleFrames - done, cur.first, cur.n);
  cur.done = done;
  PassA(cur.first, cur.n, sets[0]);
  PassBRange<L>(cur.first, 0, cur.n, sets[0]);
  bool haveNext = NextChunk(cur, sampleFrames - done - cur.n, cur.n, next);
  if (haveNext)
    PassA(next.first, next.n, sets[1]);
  bool havePrev = false;
  unsigned j = 0; // cur's slot
  for (;;) {
    Prepared &in = sets[j & 3];
    Prepared &nextSet = sets[(j + 1) & 3];
    Prepared &afterSet = sets[(j + 2) & 3];
    const Prepared &prevSet = sets[(j + 3) & 3];
    Filtered &out = filtered[j & 1];
    const Filtered &prevOut = filtered[(j + 1) & 1];

    // The chunk after next, if there is one and it is safe (pass A of next
    // has run, so the drift is where that chunk starts).
    Chunk after{};
    const bool haveAfter =
        haveNext && NextChunk(next, sampleFrames - next.done - next.n, cur.n + next.n, after);
    if (haveAfter)
      PassA(after.first, after.n, afterSet);

    const SInt32 nb = haveNext ? next.n : 0;
    // Pass D of the chunk before in C's shadow on the AVX2 form; on the SSE2
    // form, with half the registers, that spills more than it overlaps, and
    // it runs whole just before (bench: 179 -> 161 instructions a frame).
    constexpr bool kRecordInShadow = !std::is_same_v<L, Pair4>;
    const Recording rec = RecordingOf(prev, prevSet, prevOut);
    if (!kRecordInShadow && havePrev)
      RecordRange<L>(prev, rec, 0, prev.n);
    const SInt32 nd = kRecordInShadow && havePrev ? (prev.n & ~3) : 0;
    SInt32 kb = 0;
    std::ptrdiff_t kd = 0;
    const auto shadow = [&](SInt32 k) VORLEN_INLINE_LAMBDA {
      (void)k;
      if constexpr (!kRecordInShadow) {
        if (kb < nb) {
          PassB(next.first, kb, nextSet);
          kb += 4;
        }
      } else if ((k & 4) == 0) {
        // AVX2: pass B of eight samples and pass D of eight by turns, one
        // after every fourth sample of C.
        if (kb + 8 <= nb) {
          PassBEight(next.first, kb, nextSet);
          kb += 8;
        }
      } else {
        if (kd + 8 <= nd) {
          if (prev.smallD) {
            RecordFour<true>(rec, kd);
            RecordFour<true>(rec, kd + 4);
          } else {
            RecordEight(rec, kd);
          }
          kd += 8;
        }
      }
    };
    const bool smallEnv = PassC<L>(cur.first, cur.n, in, out, shadow);
    // What the shadow did not reach.
    PassBRange<L>(next.first, kb, nb, nextSet);
    if (kRecordInShadow && havePrev)
      RecordRange<L>(prev, rec, kd, prev.n);

    cur.smallD = in.smallGains || smallEnv;
    prev = cur;
    havePrev = true;
    if (!haveNext)
      break;
    cur = next;
    next = after;
    haveNext = haveAfter;
    ++j;
  }
  PassD<L>(prev, sets[j & 3], filtered[j & 1]);
  s.pos = prev.first + prev.n - 1;
  return prev.done + prev.n;
}

void CPlugin::ChunkedRender::Render(CPlugin &p, const float *inL, const float *inR, float *outL,
                                    float *outR, SInt32 sampleFrames) {
  ChunkedRender render(p, inL, inR, outL, outR);
  render.Run<Pair4>(sampleFrames);
  render.Store();
}

void CPlugin::ChunkedRender::RenderAvx2(CPlugin &p, const float *inL, const float *inR, float *outL,
                                        float *outR, SInt32 sampleFrames) {
  ChunkedRender render(p, inL, inR, outL, outR);
  render.Run<Lanes8>(sampleFrames);
  render.Store();
}

namespace {
// AVX2 when the processor and the system support it, unless VORLEN_RENDER=sse2
// asks for the SSE2 form (which the tests run as well). Chosen once, when the
// effect is loaded.
bool ChooseAvx2() {
  __builtin_cpu_init();
  const char *forced = std::getenv("VORLEN_RENDER");
  if (forced && std::strcmp(forced, "sse2") == 0)
    return false;
  return __builtin_cpu_supports("avx2");
}
const bool kRenderAvx2 = ChooseAvx2();
} // namespace

void CPlugin::RenderChunked(const float *inL, const float *inR, float *outL, float *outR,
                            SInt32 sampleFrames) {
  if (kRenderAvx2) {
    ChunkedRender::RenderAvx2(*this, inL, inR, outL, outR, sampleFrames);
  } else {
    ChunkedRender::Render(*this, inL, inR, outL, outR, sampleFrames);
  }
}

#endif
