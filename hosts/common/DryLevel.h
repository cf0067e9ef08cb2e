// The dry level a host sets around the echo unit (the LV2 plug-in's `dry`
// control, `vorlen render --dry`). The unit adds its echo to its input as it
// hears it: non-finite samples as 0, others held within +-1000 (+60 dBFS).
// A host that wants the input at another level takes that input out of the
// output again and adds it back scaled. Header only; any thread; no state.
#pragma once
#include <VorlenIdentity.h>

#include <algorithm>
#include <cmath>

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

} // namespace vorlen_hosts
