// The render loop: stereo blocks from a source go through the unit client's
// render, exactly as a host drives it, and out to a sink.
#pragma once
#include "HostUnit.h"
#include "MidiFile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlen {

class StereoSource {
public:
  virtual ~StereoSource() = default;
  // Up to n frames into l and r; 0 at the end.
  virtual size_t Read(float *l, float *r, size_t n) = 0;
  virtual double SampleRate() const = 0;
  virtual int64_t Frames() const = 0; // -1 when unknown
};

class StereoSink {
public:
  virtual ~StereoSink() = default;
  virtual void Write(const float *l, const float *r, size_t n) = 0;
};

struct TailSetting {
  bool automatic = true; // until 0.5 s below -90 dBFS, at most 30 s
  double seconds = 0;    // when not automatic
};

struct RenderSettings {
  UInt32 block = 512;
  std::optional<unsigned> seed;
  TailSetting tail;
  bool bypass = false; // the unit bypassed; an automatic tail is then none
  // The input's level in the output, 0 to 1: the unit adds its echo to the
  // input at 1; 0 gives the echo alone (for a send). Bypassed, the input
  // passes as it is.
  float dry = 1.0f;
  bool progress = false; // a bar on standard error
};

struct RenderReport {
  int64_t inputFrames = 0;
  int64_t outputFrames = 0;
  int64_t nonFinite = 0; // input samples replaced by 0
  bool tailCapped = false;
};

// Configures the unit for the source's rate and the block size, initialises
// it (srand(seed) just before, when a seed is given), then runs `prepare`
// (state and parameters) and renders. srand(seed) is called again right
// before the first render call.
RenderReport RenderThrough(HostUnit &unit, StereoSource &source, StereoSink &sink,
                           const RenderSettings &settings, const std::vector<MidiEvent> &midi,
                           const std::function<void(HostUnit &)> &prepare);

// "auto", or seconds from 0 to 3600; a usage error otherwise.
TailSetting ParseTail(const std::string &text);

} // namespace vorlen
