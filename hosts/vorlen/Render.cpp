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

  Check(unit.SetStereoFormat(rate));
  Check(unit.EnsureMaximumFrames(block));
  if (settings.seed)
    std::srand(*settings.seed);
  Check(unit.Initialize());
  if (prepare)
    prepare(unit);
  if (settings.bypass)
    Check(unit.SetBypass(true), "--bypass");

  // Bypassed, the unit passes its input and has nothing to ring out: the
  // automatic tail adds nothing, so OUT is IN frame for frame (an explicit
  // --tail still adds its silence).
  TailSetting tail = settings.tail;
  if (settings.bypass && tail.automatic)
    tail = TailSetting{false, 0.0};
  const int64_t tailLimit =
      tail.automatic ? std::llround(kMaxAutoTailSeconds * rate) : std::llround(tail.seconds * rate);
  const int64_t quietNeeded = std::llround(0.5 * rate);
  const int64_t expected =
      source.Frames() > 0 ? source.Frames() + (tail.automatic ? 0 : tailLimit) : -1;
  ProgressBar progress(settings.progress, expected);

  RenderReport report;
  int64_t t = 0, tailDone = 0, quietRun = 0;
  const int64_t segmentFrames = std::max<int64_t>(1, std::llround(rate / kSegmentsPerSecond));
  double segments[2 * kSegmentsPerSecond] = {}; // energy of the last two seconds, a ring
  int64_t segmentCount = 0, segmentFill = 0;
  double segmentEnergy = 0;
  size_t nextMidi = 0;
  bool inputDone = false, first = true;
  for (;;) {
    size_t n = 0;
    if (!inputDone) {
      n = source.Read(inL.data(), inR.data(), block);
      if (n == 0)
        inputDone = true;
      for (size_t i = 0; i < n; ++i) {
        // One NaN on the tape would spread into every later sample.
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
    }
    if (inputDone) {
      if (tail.automatic && quietRun >= quietNeeded)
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

    // MIDI for this block, at its offsets inside it.
    const int64_t end = t + static_cast<int64_t>(n);
    while (nextMidi < midi.size() && midi[nextMidi].frame < end) {
      const MidiEvent &e = midi[nextMidi++];
      UInt32 offset = static_cast<UInt32>(std::max<int64_t>(0, e.frame - t));
      unit.MidiEvent(e.status, e.data1, e.data2, offset);
    }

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
    // The tail's stop rules are checked sample by sample only while the
    // automatic tail runs; before that, only the quiet run's length matters,
    // and it ends at the block's last loud sample: scan back to that one.
    const bool tailChecks = inputDone && tail.automatic;
    if (!tailChecks) {
      size_t i = n;
      while (i > 0 && std::fabs(l[i - 1]) < kQuietLevel && std::fabs(rr[i - 1]) < kQuietLevel)
        --i;
      quietRun = i == 0 ? quietRun + static_cast<int64_t>(n) : static_cast<int64_t>(n - i);
    }
    for (size_t i = 0; tailChecks && i < n; ++i) {
      if (std::fabs(l[i]) < kQuietLevel && std::fabs(rr[i]) < kQuietLevel)
        ++quietRun;
      else
        quietRun = 0;
      if (quietRun >= quietNeeded) {
        keep = i + 1;
        stop = true;
        break;
      }
      segmentEnergy += double(l[i]) * l[i] + double(rr[i]) * rr[i];
      if (++segmentFill < segmentFrames)
        continue;
      segments[segmentCount++ % (2 * kSegmentsPerSecond)] = segmentEnergy;
      segmentEnergy = 0;
      segmentFill = 0;
      if (segmentCount < 2 * kSegmentsPerSecond)
        continue;
      double recent = 0, before = 0;
      for (int k = 0; k < kSegmentsPerSecond; ++k) {
        recent += segments[(segmentCount - 1 - k) % (2 * kSegmentsPerSecond)];
        before += segments[(segmentCount - 1 - kSegmentsPerSecond - k) % (2 * kSegmentsPerSecond)];
      }
      const double frames = kSegmentsPerSecond * double(segmentFrames); // one second
      const double levelDb = 10.0 * std::log10(recent / (2.0 * frames) + 1e-30);
      const double fallDb = 10.0 * std::log10((before + 1e-30) / (recent + 1e-30));
      if (levelDb < kSettledBelowDb && fallDb < kSettledFallDb) {
        keep = i + 1;
        stop = true;
        break;
      }
    }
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
