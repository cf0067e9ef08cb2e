// Echo engine speed: the render loop per stereo frame, the cost of preparing
// the tape model, and the floor of the algorithm on this machine: one filter
// step in a loop-carried chain (every echo sample needs at least one such
// dependent step). The same render is also driven the way a host drives it,
// through AudioUnitRender, at block sizes from 1 to 512 frames (hosts cut
// blocks at every automation point), and in 512-frame calls that carry a
// scheduled parameter change every 8 or 64 frames. At the end the ratios render / chain
// step and small block / 512-frame block are printed, from the best
// repetition of each benchmark. On a machine that is doing other work, many
// short repetitions on one core give steadier ratios than a few long ones:
//   taskset -c 1 engine_bench --benchmark_repetitions=25 --benchmark_min_time=0.03
#include "Modules.h"
#include "Plugin.h"
#include "PluginEntry.h"
#include "UnitClient.h"

#include <AudioUnit/AudioUnit.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void Render(benchmark::State &state, Setting setting, bool sampleBySample = false) {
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
    if (pos + block > programme.left.size())
      pos = 0;
    if (sincePrepared >= kReprepareFrames && setting != Setting::TurnedDown) {
      state.PauseTiming();
      plugin->resume();
      sincePrepared = 0;
      state.ResumeTiming();
    }
    float *in[2] = {const_cast<float *>(&programme.left[pos]),
                    const_cast<float *>(&programme.right[pos])};
    if (sampleBySample) {
      plugin->processSampleBySample(in, out, static_cast<SInt32>(block));
    } else {
      plugin->processReplacing(in, out, static_cast<SInt32>(block));
    }
    benchmark::DoNotOptimize(outL.data());
    benchmark::DoNotOptimize(outR.data());
    benchmark::ClobberMemory();
    pos += block;
    sincePrepared += block;
  }
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(block), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_RenderFactory48k(benchmark::State &state) { Render(state, Setting::Factory); }
void BM_RenderAllHeadsHack48k(benchmark::State &state) { Render(state, Setting::AllHeadsAndHack); }
void BM_RenderTurnedDown48k(benchmark::State &state) { Render(state, Setting::TurnedDown); }
BENCHMARK(BM_RenderFactory48k)->Arg(1)->Arg(8)->Arg(32)->Arg(64)->Arg(512);
// The plain sample-by-sample loop at every block size, for the choice of the
// block length from which the chunked render takes over.
void BM_RenderSampleBySample48k(benchmark::State &state) { Render(state, Setting::Factory, true); }
BENCHMARK(BM_RenderSampleBySample48k)->Arg(1)->Arg(8)->Arg(32)->Arg(64)->Arg(512);
BENCHMARK(BM_RenderAllHeadsHack48k)->Arg(64)->Arg(512);
BENCHMARK(BM_RenderTurnedDown48k)->Arg(512);

// A unit of the effect, opened in process by the unit client and initialised
// for 48 kHz stereo, whose input is the programme from `pos` on.
struct HostedUnit {
  vorlen::UnitClient client;
  const Programme *programme;
  size_t pos = 0;
  bool ready = false;
  explicit HostedUnit(const Programme &p) : programme(&p) {
    static const Component component = RegisterVorlenInProcess();
    ready = client.Open(component).Ok() && client.SetStereoFormat(kRate).Ok() &&
            client.Initialize().Ok();
  }
};

// Renders `block` frames of the programme into outL/outR through
// AudioUnitRender, moving on the input and the sample time.
OSStatus RenderBlock(HostedUnit &hosted, UInt32 block, std::vector<float> &outL,
                     std::vector<float> &outR) {
  if (hosted.pos + block > hosted.programme->left.size())
    hosted.pos = 0;
  const float *in[2] = {&hosted.programme->left[hosted.pos], &hosted.programme->right[hosted.pos]};
  float *out[2] = {outL.data(), outR.data()};
  const OSStatus result = hosted.client.Render(in, out, block);
  hosted.pos += block;
  return result;
}

// The factory setting rendered through the Audio Unit API, block by block,
// into the host's buffers, with the sample time advancing.
// Runs a hosted unit for the benchmark: each iteration, render(hosted, outL,
// outR) makes one call of `block` frames.
template <class RenderCall>
void RunHosted(benchmark::State &state, UInt32 block, const RenderCall &render) {
  static const Programme programme;
  HostedUnit hosted(programme);
  if (!hosted.ready) {
    state.SkipWithError("the effect does not open or initialise");
    return;
  }
  std::vector<float> outL(block), outR(block);
  size_t sinceInitialised = 0;
  for (auto _ : state) {
    if (sinceInitialised >= kReprepareFrames) {
      state.PauseTiming();
      if (!hosted.client.Uninitialize().Ok() || !hosted.client.Initialize().Ok()) {
        state.SkipWithError("the effect does not initialise again");
        break;
      }
      sinceInitialised = 0;
      state.ResumeTiming();
    }
    if (render(hosted, outL, outR) != noErr) {
      state.SkipWithError("the render call failed");
      break;
    }
    benchmark::DoNotOptimize(outL.data());
    benchmark::DoNotOptimize(outR.data());
    benchmark::ClobberMemory();
    sinceInitialised += block;
  }
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(block), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_AudioUnitRender48k(benchmark::State &state) {
  const auto block = static_cast<UInt32>(state.range(0));
  RunHosted(state, block,
            [block](HostedUnit &hosted, std::vector<float> &outL, std::vector<float> &outR) {
              return RenderBlock(hosted, block, outL, outR);
            });
}
BENCHMARK(BM_AudioUnitRender48k)->Arg(1)->Arg(8)->Arg(32)->Arg(64)->Arg(512);

// Automation the way an Audio Unit host delivers it: 512-frame calls, each
// with "Swell" scheduled to change every `every` frames, which the kit cuts
// into slices of that length.
constexpr UInt32 kAutomatedBlock = 512;
std::vector<AudioUnitParameterEvent> SwellChanges(UInt32 every) {
  std::vector<AudioUnitParameterEvent> events;
  for (UInt32 offset = 0; offset < kAutomatedBlock; offset += every) {
    AudioUnitParameterEvent e{};
    e.scope = kAudioUnitScope_Global;
    e.parameter = kSwell;
    e.eventType = kParameterEvent_Immediate;
    e.eventValues.immediate.bufferOffset = offset;
    e.eventValues.immediate.value = (offset / every) % 2 ? 0.55f : 0.5f;
    events.push_back(e);
  }
  return events;
}
OSStatus RenderAutomatedBlock(HostedUnit &hosted,
                              const std::vector<AudioUnitParameterEvent> &events,
                              std::vector<float> &outL, std::vector<float> &outR) {
  const OSStatus scheduled = AudioUnitScheduleParameters(hosted.client.Get(), events.data(),
                                                         static_cast<UInt32>(events.size()));
  if (scheduled != noErr)
    return scheduled;
  return RenderBlock(hosted, kAutomatedBlock, outL, outR);
}

void BM_AudioUnitRenderAutomated48k(benchmark::State &state) {
  const auto events = SwellChanges(static_cast<UInt32>(state.range(0)));
  RunHosted(state, kAutomatedBlock,
            [&events](HostedUnit &hosted, std::vector<float> &outL, std::vector<float> &outR) {
              return RenderAutomatedBlock(hosted, events, outL, outR);
            });
}
BENCHMARK(BM_AudioUnitRenderAutomated48k)->Arg(8)->Arg(64);

// `engine_bench --once au|bare BLOCK SECONDS`: renders that much programme
// once, through AudioUnitRender or straight into processReplacing, and exits;
// for instruction counts (valgrind --tool=callgrind) where timings are noisy.
// `--once automated EVERY SECONDS`: 512-frame calls with "Swell" scheduled to
// change every EVERY frames.
int RenderOnce(const char *path, int block, int seconds) {
  static const Programme programme;
  const auto frames = static_cast<size_t>(seconds) * static_cast<size_t>(kRate);
  std::vector<float> outL(std::max<size_t>(static_cast<size_t>(block), kAutomatedBlock)),
      outR(outL.size());
  float sum = 0.0f;
  if (std::strcmp(path, "automated") == 0) {
    HostedUnit hosted(programme);
    if (!hosted.ready)
      return 1;
    const auto events = SwellChanges(static_cast<UInt32>(block));
    for (size_t done = 0; done < frames; done += kAutomatedBlock) {
      if (RenderAutomatedBlock(hosted, events, outL, outR) != noErr)
        return 1;
      sum += outL[0];
    }
  } else if (std::strcmp(path, "au") == 0) {
    HostedUnit hosted(programme);
    if (!hosted.ready)
      return 1;
    for (size_t done = 0; done < frames; done += static_cast<size_t>(block)) {
      if (RenderBlock(hosted, static_cast<UInt32>(block), outL, outR) != noErr)
        return 1;
      sum += outL[0];
    }
  } else {
    auto plugin = std::make_unique<CPlugin>(nullptr);
    plugin->setSampleRate(kRate);
    plugin->resume();
    size_t pos = 0;
    float *out[2] = {outL.data(), outR.data()};
    for (size_t done = 0; done < frames; done += static_cast<size_t>(block)) {
      if (pos + static_cast<size_t>(block) > programme.left.size())
        pos = 0;
      float *in[2] = {const_cast<float *>(&programme.left[pos]),
                      const_cast<float *>(&programme.right[pos])};
      plugin->processReplacing(in, out, block);
      pos += static_cast<size_t>(block);
      sum += outL[0];
    }
  }
  std::printf("%g\n", static_cast<double>(sum));
  return 0;
}

void BM_Resume(benchmark::State &state) {
  auto plugin = std::make_unique<CPlugin>(nullptr);
  plugin->setSampleRate(static_cast<float>(state.range(0)));
  for (auto _ : state) {
    plugin->resume();
    benchmark::DoNotOptimize(plugin->noiseBed);
  }
}
BENCHMARK(BM_Resume)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Unit(
    benchmark::kMillisecond);

constexpr int kChainSteps = 4096;

void BM_FilterChainStep(benchmark::State &state) {
  CRLPF24 filter(0.0f);
  filter.SetValues(0.366f, 0.55f);
  float x = 0.25f;
  for (auto _ : state) {
    for (int k = 0; k < kChainSteps; ++k)
      x = filter.Process(x);
    benchmark::DoNotOptimize(x);
  }
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(kChainSteps),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
      if (it == run.counters.end())
        continue;
      const std::string name = run.run_name.str();
      const double ns = it->second.value * 1e9;
      if (run.run_type == Run::RT_Iteration) {
        const auto found = best.find(name);
        if (found == best.end() || ns < found->second)
          best[name] = ns;
      } else if (run.aggregate_name == "median") {
        median[name] = ns;
      }
    }
  }
  std::map<std::string, double> PerFrameNs() const {
    std::map<std::string, double> figures = median;
    for (const auto &[name, ns] : best)
      figures[name] = ns;
    return figures;
  }

private:
  std::map<std::string, double> best, median;
};

} // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::strcmp(argv[1], "--once") == 0) {
    const int block = std::atoi(argv[3]), seconds = std::atoi(argv[4]);
    if (block < 1 || block > 4096 || seconds < 1)
      return 2;
    return RenderOnce(argv[2], block, seconds);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::map<std::string, double> figures = reporter.PerFrameNs();
  const auto chain = figures.find("BM_FilterChainStep");
  if (chain == figures.end() || chain->second <= 0.0)
    return 0;
  std::printf(
      "\nCRLPF24::Process chain step: %.3f ns (goal: the factory render at 512 frames <= 1.6 x)\n",
      chain->second);
  for (const auto &[name, ns] : figures) {
    if (name == chain->first)
      continue;
    std::printf("%-34s %8.3f ns/frame  = %5.2f x chain step\n", name.c_str(), ns,
                ns / chain->second);
  }
  // Small blocks against 512-frame blocks, per frame (goals: 1 frame <= 6 x,
  // 8 frames <= 1.4 x).
  for (const char *render : {"BM_AudioUnitRender48k", "BM_RenderFactory48k"}) {
    const auto large = figures.find(std::string(render) + "/512");
    if (large == figures.end() || large->second <= 0.0)
      continue;
    std::printf("\n%s per frame against 512-frame blocks:\n", render);
    for (const char *size : {"1", "8", "32", "64"}) {
      const auto small = figures.find(std::string(render) + "/" + size);
      if (small != figures.end())
        std::printf("  %3s-frame blocks %5.2f x\n", size, small->second / large->second);
    }
  }
  // Automation cut into slices inside 512-frame calls, against plain 512-frame calls.
  if (const auto large = figures.find("BM_AudioUnitRender48k/512");
      large != figures.end() && large->second > 0.0) {
    bool first = true;
    for (const char *every : {"8", "64"}) {
      const auto automated = figures.find(std::string("BM_AudioUnitRenderAutomated48k/") + every);
      if (automated == figures.end())
        continue;
      if (first)
        std::printf("\n512-frame calls with a scheduled change, against none:\n");
      first = false;
      std::printf("  every %2s frames %5.2f x\n", every, automated->second / large->second);
    }
  }
  // The sample-by-sample loop against the render as processReplacing chooses
  // it (which is that loop itself below three frames).
  bool header = false;
  for (const char *size : {"1", "8", "32", "64", "512"}) {
    const auto plain = figures.find(std::string("BM_RenderSampleBySample48k/") + size);
    const auto usual = figures.find(std::string("BM_RenderFactory48k/") + size);
    if (plain == figures.end() || usual == figures.end() || usual->second <= 0.0)
      continue;
    if (!header)
      std::printf("\nSample by sample against processReplacing, per frame:\n");
    header = true;
    std::printf("  %3s-frame blocks %5.2f x\n", size, plain->second / usual->second);
  }
  return 0;
}
