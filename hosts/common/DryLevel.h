// The dry level a host sets around the echo unit (the LV2 plug-in's `dry`
// control, `vorlen render --dry`). The unit adds its echo to its input as it
// hears it: non-finite samples as 0, others held within +-1000 (+60 dBFS).
// A host that wants the input at another level takes that input out of the
// output again and adds it back scaled. Header only; any thread; no state;
// the mixes over a buffer allocate nothing (render-thread safe).
#pragma once
#include <VorlenIdentity.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlen_hosts {

// An input sample as the unit hears it.
inline float HeardInput(float x) {
  return std::isfinite(x) ? std::clamp(x, -kVorlenInputLimit, kVorlenInputLimit) : 0.0f;
}

// The unit's output `out` for input `in`, with the input at `level` instead
// of 1: (out - heard) + level * heard. At level 0 this is the echo alone,
// within a rounding of the output (below -140 dBFS for input within full
// scale). Callers leave the output alone at level 1: it is the unit's, bit
// for bit.
inline float WithDryLevel(float out, float in, float level) {
  const float heard = HeardInput(in);
  return (out - heard) + level * heard;
}

#if defined(__SSE2__)
// HeardInput and WithDryLevel four samples at a time, with the same
// operations in the same order, so each lane equals the scalar result bit
// for bit: a lane that is not finite (exponent all ones) hears 0; the clamp
// by max then min equals std::clamp for every finite value (-0 stays -0).
inline __m128 HeardInput4(__m128 x) {
  const __m128i bits = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7fffffff));
  const __m128 finite = _mm_castsi128_ps(_mm_cmplt_epi32(bits, _mm_set1_epi32(0x7f800000)));
  const __m128 held =
      _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-kVorlenInputLimit)), _mm_set1_ps(kVorlenInputLimit));
  return _mm_and_ps(held, finite);
}
inline __m128 WithDryLevel4(__m128 out, __m128 in, __m128 level) {
  const __m128 heard = HeardInput4(in);
  return _mm_add_ps(_mm_sub_ps(out, heard), _mm_mul_ps(level, heard));
}
#endif

// out[k] = WithDryLevel(out[k], in[k], level) for k < n, one level for all.
inline void MixDryLevel(float *out, const float *in, uint32_t n, float level) {
  uint32_t k = 0;
#if defined(__SSE2__)
  const __m128 l4 = _mm_set1_ps(level);
  for (; k + 4 <= n; k += 4)
    _mm_storeu_ps(out + k, WithDryLevel4(_mm_loadu_ps(out + k), _mm_loadu_ps(in + k), l4));
#endif
  for (; k < n; ++k)
    out[k] = WithDryLevel(out[k], in[k], level);
}

// The same with a level for each frame (a glide), levels[k] for frame k.
inline void MixDryLevels(float *out, const float *in, const float *levels, uint32_t n) {
  uint32_t k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= n; k += 4)
    _mm_storeu_ps(out + k, WithDryLevel4(_mm_loadu_ps(out + k), _mm_loadu_ps(in + k),
                                         _mm_loadu_ps(levels + k)));
#endif
  for (; k < n; ++k)
    out[k] = WithDryLevel(out[k], in[k], levels[k]);
}

} // namespace vorlen_hosts
