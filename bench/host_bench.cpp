// The command-line host's overhead: 60 s of 48 kHz stereo in 512-frame
// blocks, once straight into CPlugin::processReplacing and once the way the
// vorlen host drives the unit (the unit client: component dispatch, its
// render callback handing over the input, AudioUnitRender; then the host's
// per-block scans and interleaving).
// At the end the ratio host / bare is printed.
//
// `host_bench --bare-once` renders the 60 s once with processReplacing and
// exits, `--host-once` once through the host API: the two sides of a
// whole-process comparison (farm-bench, or valgrind's instruction counts),
// and the bare side for `vorlen render IN60.wav OUT.wav --tail 0`.
#include "Plugin.h"
#include "PluginEntry.h"
#include "UnitClient.h"

#include <AudioUnit/AudioUnit.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kFrames = 60 * 48000;
constexpr UInt32 kBlock = 512;

struct Programme {
  std::vector<float> left, right;
  Programme() : left(kFrames), right(kFrames) {
    unsigned s = 1;
    for (size_t k = 0; k < kFrames; ++k) {
      s = s * 1664525u + 1013904223u;
      const float noise = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
      const float tone = std::sin(6.2831853f * 330.0f * static_cast<float>(k % 48000) / 48000.0f);
      left[k] = 0.3f * tone + 0.05f * noise;
      right[k] = 0.2f * tone - 0.05f * noise;
    }
  }
};

const Programme &TheProgramme() {
  static const Programme p;
  return p;
}

float RenderBare() {
  const Programme &p = TheProgramme();
  auto plugin = std::make_unique<CPlugin>(nullptr);
  plugin->setSampleRate(static_cast<float>(kRate));
  plugin->resume();
  std::vector<float> outL(kBlock), outR(kBlock);
  float *out[2] = {outL.data(), outR.data()};
  float sum = 0;
  for (size_t pos = 0; pos < kFrames; pos += kBlock) {
    const auto n = static_cast<SInt32>(std::min<size_t>(kBlock, kFrames - pos));
    float *in[2] = {const_cast<float *>(p.left.data() + pos),
                    const_cast<float *>(p.right.data() + pos)};
    plugin->processReplacing(in, out, n);
    sum += outL[0];
  }
  return sum;
}

// The host's loop, without the file reads and writes.
float RenderThroughHostApi() {
  const Programme &p = TheProgramme();
  static Component component = RegisterVorlenInProcess();
  vorlen::UnitClient unit;
  if (!unit.Open(component).Ok() || !unit.SetStereoFormat(kRate).Ok() ||
      !unit.EnsureMaximumFrames(kBlock).Ok() || !unit.Initialize().Ok())
    return -1.0f;
  std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock), interleaved(2 * kBlock);
  const float *in[2] = {inL.data(), inR.data()};
  float *out[2] = {outL.data(), outR.data()};
  float sum = 0;
  long quiet = 0;
  for (size_t pos = 0; pos < kFrames; pos += kBlock) {
    const auto n = static_cast<UInt32>(std::min<size_t>(kBlock, kFrames - pos));
    // What the file source does: deinterleave and zero non-finite samples.
    for (UInt32 i = 0; i < n; ++i) {
      inL[i] = std::isfinite(p.left[pos + i]) ? p.left[pos + i] : 0.0f;
      inR[i] = std::isfinite(p.right[pos + i]) ? p.right[pos + i] : 0.0f;
    }
    if (unit.Render(in, out, n) != noErr)
      return -1.0f;
    // The quiet-run scan (back to the block's last loud sample) and the
    // sink's interleaving.
    UInt32 last = n;
    while (last > 0 && std::fabs(outL[last - 1]) < 3.16e-5f && std::fabs(outR[last - 1]) < 3.16e-5f)
      --last;
    quiet = last == 0 ? quiet + n : n - last;
    for (UInt32 i = 0; i < n; ++i) {
      interleaved[2 * i] = outL[i];
      interleaved[2 * i + 1] = outR[i];
    }
    benchmark::DoNotOptimize(interleaved.data());
    sum += interleaved[0];
  }
  return sum + static_cast<float>(quiet);
}

std::map<std::string, double> gSeconds;

void BM_BareProcessReplacing60s(benchmark::State &state) {
  TheProgramme();
  for (auto _ : state)
    benchmark::DoNotOptimize(RenderBare());
  state.counters["realtime_x"] =
      benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_HostApiRender60s(benchmark::State &state) {
  TheProgramme();
  for (auto _ : state)
    benchmark::DoNotOptimize(RenderThroughHostApi());
  state.counters["realtime_x"] =
      benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BareProcessReplacing60s)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HostApiRender60s)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto &r : runs)
      gSeconds[r.benchmark_name()] = r.GetAdjustedCPUTime();
  }
};

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--bare-once") == 0) {
    std::printf("%g\n", static_cast<double>(RenderBare()));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--host-once") == 0) {
    std::printf("%g\n", static_cast<double>(RenderThroughHostApi()));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double bare = gSeconds["BM_BareProcessReplacing60s/min_time:2.000"];
  double host = gSeconds["BM_HostApiRender60s/min_time:2.000"];
  if (bare > 0 && host > 0)
    std::printf("host API path / bare processReplacing: %.3f (overhead %.1f %%)\n", host / bare,
                (host / bare - 1.0) * 100.0);
  benchmark::Shutdown();
  return 0;
}
