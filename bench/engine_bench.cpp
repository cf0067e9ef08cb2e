// Echo engine speed: the render loop per stereo frame, the cost of preparing
// the tape model, and the floor of the algorithm on this machine: one filter
// step in a loop-carried chain (every echo sample needs at least one such
// dependent step). At the end the ratio render / chain step is printed.
#include "Modules.h"
#include "Plugin.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;

// One second of programme material: a sine with noise, left and right differing.
struct Programme {
  std::vector<float> left, right;
  Programme() : left(static_cast<size_t>(kRate)), right(left.size()) {
    unsigned s = 1;
    for (size_t k = 0; k < left.size(); ++k) {
      s = s * 1664525u + 1013904223u;
      const float noise = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
      const float tone = std::sin(6.2831853f * 330.0f * static_cast<float>(k) / kRate);
      left[k] = 0.3f * tone + 0.05f * noise;
      right[k] = 0.2f * tone - 0.05f * noise;
    }
  }
};

enum class Setting { Factory, AllHeadsAndHack, TurnedDown };

// With a continuous loud input the hiss bed, which every pass multiplies by one
// plus a low-passed echo, grows until it overflows after a few minutes of
// audio. The render is re-prepared (outside the timing) every 30 seconds of
// audio so the figures describe normal running.
constexpr size_t kReprepareFrames = static_cast<size_t>(30 * kRate);

void Render(benchmark::State &state, Setting setting) {
  const auto block = static_cast<size_t>(state.range(0));
  static const Programme programme;
  auto plugin = std::make_unique<CPlugin>(nullptr);
  plugin->setSampleRate(kRate);
  plugin->resume();
  if (setting == Setting::AllHeadsAndHack) {
    plugin->setParameter(kHead1, 1.0f);
    plugin->setParameter(kHead2, 1.0f);
    plugin->setParameter(kHead3, 1.0f);
    plugin->setParameter(kHack, 1.0f);
  }
  std::vector<float> outL(block), outR(block);
  float *out[2] = {outL.data(), outR.data()};
  size_t pos = 0;
  if (setting == Setting::TurnedDown) {
    // "Gain 1", "Gain 2" and "Swell" turned to 0 while running: their
    // smoothers decay into the subnormal range and stay there (0.99 times the
    // smallest such values rounds back to them), so every sample multiplies
    // subnormal numbers.
    for (size_t k = 0; k < static_cast<size_t>(kRate); k += block) {
      float *in[2] = {const_cast<float *>(&programme.left[0]),
                      const_cast<float *>(&programme.right[0])};
      plugin->processReplacing(in, out, static_cast<SInt32>(block));
    }
    plugin->setParameter(kGain1, 0.0f);
    plugin->setParameter(kGain2, 0.0f);
    plugin->setParameter(kSwell, 0.0f);
    for (size_t k = 0; k < static_cast<size_t>(2 * kRate); k += block) {
      float *in[2] = {const_cast<float *>(&programme.left[0]),
                      const_cast<float *>(&programme.right[0])};
      plugin->processReplacing(in, out, static_cast<SInt32>(block));
    }
  }
  size_t sincePrepared = 0;
  for (auto _ : state) {
    if (pos + block > programme.left.size()) pos = 0;
    if (sincePrepared >= kReprepareFrames && setting != Setting::TurnedDown) {
      state.PauseTiming();
      plugin->resume();
      sincePrepared = 0;
      state.ResumeTiming();
    }
    float *in[2] = {const_cast<float *>(&programme.left[pos]),
                    const_cast<float *>(&programme.right[pos])};
    plugin->processReplacing(in, out, static_cast<SInt32>(block));
    benchmark::DoNotOptimize(outL.data());
    benchmark::DoNotOptimize(outR.data());
    benchmark::ClobberMemory();
    pos += block;
    sincePrepared += block;
  }
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(block), benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}

void BM_RenderFactory48k(benchmark::State &state) { Render(state, Setting::Factory); }
void BM_RenderAllHeadsHack48k(benchmark::State &state) {
  Render(state, Setting::AllHeadsAndHack);
}
void BM_RenderTurnedDown48k(benchmark::State &state) { Render(state, Setting::TurnedDown); }
BENCHMARK(BM_RenderFactory48k)->Arg(64)->Arg(512);
BENCHMARK(BM_RenderAllHeadsHack48k)->Arg(64)->Arg(512);
BENCHMARK(BM_RenderTurnedDown48k)->Arg(512);

void BM_Resume(benchmark::State &state) {
  auto plugin = std::make_unique<CPlugin>(nullptr);
  plugin->setSampleRate(static_cast<float>(state.range(0)));
  for (auto _ : state) {
    plugin->resume();
    benchmark::DoNotOptimize(plugin->noiseBed);
  }
}
BENCHMARK(BM_Resume)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Unit(benchmark::kMillisecond);

constexpr int kChainSteps = 4096;

void BM_FilterChainStep(benchmark::State &state) {
  CRLPF24 filter(0.0f);
  filter.SetValues(0.366f, 0.55f);
  float x = 0.25f;
  for (auto _ : state) {
    for (int k = 0; k < kChainSteps; ++k) x = filter.Process(x);
    benchmark::DoNotOptimize(x);
  }
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(kChainSteps), benchmark::Counter::kIsIterationInvariantRate |
                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_FilterChainStep);

// Console output as usual, plus the per-frame figures kept for the ratio: the
// best repetition of each benchmark (the least disturbed by other work on the
// machine), or the median when only aggregates are reported.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      const auto it = run.counters.find("ns_per_frame");
      if (it == run.counters.end()) continue;
      const std::string name = run.run_name.str();
      const double ns = it->second.value * 1e9;
      if (run.run_type == Run::RT_Iteration) {
        const auto found = best.find(name);
        if (found == best.end() || ns < found->second) best[name] = ns;
      } else if (run.aggregate_name == "median") {
        median[name] = ns;
      }
    }
  }
  std::map<std::string, double> PerFrameNs() const {
    std::map<std::string, double> figures = median;
    for (const auto &[name, ns] : best) figures[name] = ns;
    return figures;
  }

private:
  std::map<std::string, double> best, median;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::map<std::string, double> figures = reporter.PerFrameNs();
  const auto chain = figures.find("BM_FilterChainStep");
  if (chain == figures.end() || chain->second <= 0.0) return 0;
  std::printf("\nCRLPF24::Process chain step: %.3f ns (goal: factory and all-heads renders <= 2 x)\n",
              chain->second);
  for (const auto &[name, ns] : figures) {
    if (name == chain->first) continue;
    std::printf("%-34s %8.3f ns/frame  = %5.2f x chain step\n", name.c_str(), ns,
                ns / chain->second);
  }
  return 0;
}
