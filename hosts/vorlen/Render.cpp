#include "Render.h"

#include "Cli.h"
#include "DryLevel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vorlen {

namespace {

// -90 dBFS: the automatic tail ends after half a second below it.
constexpr float kQuietLevel = 3.1622777e-5f;
constexpr double kMaxAutoTailSeconds = 30.0;
// The tape keeps a faint hiss and hum of its own (around -55 dBFS with the
// factory program), so the output of an echoing unit never reaches -90 dBFS.
// The automatic tail also ends when the level has settled: measured in
// 0.1 s segments from the end of the input, the last second's level is below
// -40 dBFS and less than 0.5 dB under the second before it.
constexpr int kSegmentsPerSecond = 10;
constexpr double kSettledBelowDb = -40.0;
constexpr double kSettledFallDb = 0.5;

// A one-line bar on standard error, shown only after the render has taken
// about a second.
class ProgressBar {
public:
  ProgressBar(bool enabled, int64_t expected) : enabled_(enabled), expected_(expected) {}
  ~ProgressBar() {
    if (shown_)
      std::fputs("\r\033[K", stderr);
  }
  void Update(int64_t done, double rate) {
    if (!enabled_)
      return;
    auto now = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed < 1.0 || std::chrono::duration<double>(now - last_).count() < 0.1)
      return;
    last_ = now;
    shown_ = true;
    double fraction = expected_ > 0 ? std::min(1.0, double(done) / double(expected_)) : 0.0;
    int filled = static_cast<int>(fraction * 30);
    char bar[31];
    for (int i = 0; i < 30; ++i)
      bar[i] = i < filled ? '#' : '.';
    bar[30] = 0;
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f s rendered", bar, static_cast<int>(fraction * 100),
                 double(done) / rate);
    std::fflush(stderr);
  }

private:
  bool enabled_;
  int64_t expected_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

// Where the automatic tail ends: after half a second below kQuietLevel, or
// once the level has settled (kSettledBelowDb, kSettledFallDb), measured in
// segments of a tenth of a second from the end of the input.
class TailWatch {
public:
  explicit TailWatch(double rate)
      : quietNeeded_(std::llround(0.5 * rate)),
        segmentFrames_(std::max<int64_t>(1, std::llround(rate / kSegmentsPerSecond))) {}

  bool QuietLongEnough() const { return quietRun_ >= quietNeeded_; }

  // Before the automatic tail only the quiet run's length matters, and it
  // ends at the block's last loud sample: scan back to that one.
  void Follow(const float *l, const float *r, size_t n) {
    size_t i = n;
    while (i > 0 && std::fabs(l[i - 1]) < kQuietLevel && std::fabs(r[i - 1]) < kQuietLevel)
      --i;
    quietRun_ = i == 0 ? quietRun_ + static_cast<int64_t>(n) : static_cast<int64_t>(n - i);
  }

  // During the automatic tail, sample by sample: how many of the block's n
  // frames to keep, and whether the tail ends with them.
  size_t Check(const float *l, const float *r, size_t n, bool &stop) {
    stop = false;
    for (size_t i = 0; i < n; ++i) {
      if (std::fabs(l[i]) < kQuietLevel && std::fabs(r[i]) < kQuietLevel)
        ++quietRun_;
      else
        quietRun_ = 0;
      if (quietRun_ >= quietNeeded_ || SegmentSettles(double(l[i]) * l[i] + double(r[i]) * r[i])) {
        stop = true;
        return i + 1;
      }
    }
    return n;
  }

private:
  // Adds one frame's energy; true when it completes a segment after which
  // the last second's level is low and no longer falling.
  bool SegmentSettles(double energy) {
    segmentEnergy_ += energy;
    if (++segmentFill_ < segmentFrames_)
      return false;
    segments_[segmentCount_++ % kRing] = segmentEnergy_;
    segmentEnergy_ = 0;
    segmentFill_ = 0;
    if (segmentCount_ < kRing)
      return false;
    double recent = 0, before = 0;
    for (int k = 0; k < kSegmentsPerSecond; ++k) {
      recent += segments_[(segmentCount_ - 1 - k) % kRing];
      before += segments_[(segmentCount_ - 1 - kSegmentsPerSecond - k) % kRing];
    }
    const double frames = kSegmentsPerSecond * double(segmentFrames_); // one second
    const double levelDb = 10.0 * std::log10(recent / (2.0 * frames) + 1e-30);
    const double fallDb = 10.0 * std::log10((before + 1e-30) / (recent + 1e-30));
    return levelDb < kSettledBelowDb && fallDb < kSettledFallDb;
  }

  static constexpr int kRing = 2 * kSegmentsPerSecond;
  const int64_t quietNeeded_, segmentFrames_;
  int64_t quietRun_ = 0;
  double segments_[kRing] = {}; // energy of the last two seconds, a ring
  int64_t segmentCount_ = 0, segmentFill_ = 0;
  double segmentEnergy_ = 0;
};

// Formats, sizes, seeds and initialises the unit for the render, then lets
// the caller prepare it (presets, settings) and applies --bypass.
void StartUnit(HostUnit &unit, double rate, const RenderSettings &settings,
               const std::function<void(HostUnit &)> &prepare) {
  Check(unit.SetStereoFormat(rate));
  Check(unit.EnsureMaximumFrames(settings.block));
  if (settings.seed)
    std::srand(*settings.seed);
  Check(unit.Initialize());
  if (prepare)
    prepare(unit);
  if (settings.bypass)
    Check(unit.SetBypass(true), "--bypass");
}

// Reads up to `block` frames of the input, non-finite samples made 0 (one
// NaN on the tape would spread into every later sample); 0 at its end.
size_t ReadInput(StereoSource &source, float *inL, float *inR, UInt32 block, RenderReport &report) {
  const size_t n = source.Read(inL, inR, block);
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(inL[i])) {
      inL[i] = 0.0f;
      ++report.nonFinite;
    }
    if (!std::isfinite(inR[i])) {
      inR[i] = 0.0f;
      ++report.nonFinite;
    }
  }
  report.inputFrames += static_cast<int64_t>(n);
  return n;
}

// Delivers the MIDI events before frame `end`, at their offsets in the
// block that starts at frame t.
void DeliverMidi(HostUnit &unit, const std::vector<MidiEvent> &midi, size_t &next, int64_t t,
                 int64_t end) {
  while (next < midi.size() && midi[next].frame < end) {
    const MidiEvent &e = midi[next++];
    UInt32 offset = static_cast<UInt32>(std::max<int64_t>(0, e.frame - t));
    unit.MidiEvent(e.status, e.data1, e.data2, offset);
  }
}

} // namespace

TailSetting ParseTail(const std::string &text) {
  TailSetting t;
  if (text == "auto")
    return t;
  auto v = ParseDouble(text);
  if (!v || *v < 0 || *v > 3600)
    UsageError("--tail " + text + ": expected auto or seconds from 0 to 3600");
  t.automatic = false;
  t.seconds = *v;
  return t;
}

RenderReport RenderThrough(HostUnit &unit, StereoSource &source, StereoSink &sink,
                           const RenderSettings &settings, const std::vector<MidiEvent> &midi,
                           const std::function<void(HostUnit &)> &prepare) {
  const double rate = source.SampleRate();
  const UInt32 block = settings.block;

  // Buffers: all allocated here, none in the loop.
  std::vector<float> inL(block), inR(block), outL(block), outR(block);
  // The dry level mixes the block's input (which the client's render leaves
  // untouched: it renders into outL/outR) with the echo.
  const bool mixDry = settings.dry != 1.0f && !settings.bypass;
  const float *in[2] = {inL.data(), inR.data()};
  float *out[2] = {outL.data(), outR.data()};

  StartUnit(unit, rate, settings, prepare);

  // Bypassed, the unit passes its input and has nothing to ring out: the
  // automatic tail adds nothing, so OUT is IN frame for frame (an explicit
  // --tail still adds its silence).
  TailSetting tail = settings.tail;
  if (settings.bypass && tail.automatic)
    tail = TailSetting{false, 0.0};
  const int64_t tailLimit =
      tail.automatic ? std::llround(kMaxAutoTailSeconds * rate) : std::llround(tail.seconds * rate);
  const int64_t expected =
      source.Frames() > 0 ? source.Frames() + (tail.automatic ? 0 : tailLimit) : -1;
  ProgressBar progress(settings.progress, expected);

  RenderReport report;
  TailWatch watch(rate);
  int64_t t = 0, tailDone = 0;
  size_t nextMidi = 0;
  bool inputDone = false, first = true;
  for (;;) {
    size_t n = 0;
    if (!inputDone) {
      n = ReadInput(source, inL.data(), inR.data(), block, report);
      inputDone = n == 0;
    }
    if (inputDone) {
      if (tail.automatic && watch.QuietLongEnough())
        break;
      int64_t left = tailLimit - tailDone;
      if (left <= 0) {
        report.tailCapped = tail.automatic;
        break;
      }
      n = static_cast<size_t>(std::min<int64_t>(block, left));
      std::fill_n(inL.data(), n, 0.0f);
      std::fill_n(inR.data(), n, 0.0f);
    }

    const int64_t end = t + static_cast<int64_t>(n);
    DeliverMidi(unit, midi, nextMidi, t, end);
    unit.SetSampleTime(static_cast<Float64>(t));
    if (first && settings.seed)
      std::srand(*settings.seed);
    first = false;
    OSStatus r = unit.Render(in, out, static_cast<UInt32>(n));
    if (r != noErr)
      Failure("render failed at frame " + std::to_string(t) + " (" + DescribeError(r) + ")");
    const float *l = unit.Output(0);
    const float *rr = unit.Output(1);
    if (mixDry) {
      for (size_t i = 0; i < n; ++i) {
        outL[i] = vorlen_hosts::WithDryLevel(l[i], inL[i], settings.dry);
        outR[i] = vorlen_hosts::WithDryLevel(rr[i], inR[i], settings.dry);
      }
      l = outL.data();
      rr = outR.data();
    }

    size_t keep = n;
    bool stop = false;
    if (inputDone && tail.automatic)
      keep = watch.Check(l, rr, n, stop);
    else
      watch.Follow(l, rr, n);
    sink.Write(l, rr, keep);
    report.outputFrames += static_cast<int64_t>(keep);
    if (inputDone)
      tailDone += static_cast<int64_t>(n);
    t = end;
    progress.Update(t, rate);
    if (stop)
      break;
  }
  return report;
}

} // namespace vorlen
