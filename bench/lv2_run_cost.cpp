// The echo's run cost, bare and through its LV2 plug-in, measured the same
// way for both so that bench/lv2-compare can set them side by side: 48 kHz,
// silent input (what lv2bench gives), FRAMES frames in calls of BLOCK, the
// run loop timed by the monotonic clock (as lv2bench does) and by this
// thread's CPU clock (which a busy machine disturbs less).
//   lv2_run_cost bare BLOCK FRAMES           CPlugin::processReplacing alone
//   lv2_run_cost lv2 BLOCK FRAMES BUNDLE [DRY]
//                                            vorlen.lv2 loaded through lilv, its
//                                            dry level at DRY (default 1)
// Prints "BLOCK FRAMES WALL_SECONDS CPU_SECONDS bare|lv2" (bench/lv2-compare,
// bench/lv2-dry-cost).
#include "Plugin.h"
#include "VorlenLv2.h"
#include "support/lv2_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Times {
  double wall, cpu;
};

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

Times Measure(long block, long frames, const std::function<void(long)> &run) {
  const double w0 = Seconds(CLOCK_MONOTONIC), c0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
  for (long done = 0; done < frames; done += block)
    run(frames - done < block ? frames - done : block);
  return {Seconds(CLOCK_MONOTONIC) - w0, Seconds(CLOCK_THREAD_CPUTIME_ID) - c0};
}

} // namespace

int main(int argc, char **argv) {
  const bool lv2 = (argc == 5 || argc == 6) && std::strcmp(argv[1], "lv2") == 0;
  if (!lv2 && !(argc == 4 && std::strcmp(argv[1], "bare") == 0)) {
    std::fputs("usage: lv2_run_cost bare BLOCK FRAMES | lv2 BLOCK FRAMES BUNDLE [DRY]\n", stderr);
    return 2;
  }
  char *dryEnd = nullptr;
  float dry = argc == 6 ? std::strtof(argv[5], &dryEnd) : 1.0f;
  if (argc == 6 && (*dryEnd != 0 || !(dry >= 0.0f && dry <= 1.0f))) {
    std::fputs("lv2_run_cost: DRY must be a number from 0 to 1\n", stderr);
    return 2;
  }
  const long block = std::atol(argv[2]), frames = std::atol(argv[3]);
  if (block <= 0 || frames <= 0) {
    std::fputs("lv2_run_cost: BLOCK and FRAMES must be positive numbers\n", stderr);
    return 2;
  }
  const size_t n = static_cast<size_t>(block);
  std::vector<float> in(n, 0.0f), outL(n), outR(n);
  Times t{};
  if (!lv2) {
    auto plugin = std::make_unique<CPlugin>(nullptr);
    plugin->setSampleRate(48000.0f);
    plugin->setBlockSize(SInt32(block));
    plugin->resume();
    float *inputs[2] = {in.data(), in.data()};
    float *outputs[2] = {outL.data(), outR.data()};
    t = Measure(block, frames,
                [&](long k) { plugin->processReplacing(inputs, outputs, SInt32(k)); });
  } else {
    Lv2World lv2(argv[4]);
    const LilvPlugin *plugin = lv2.plugin;
    if (!plugin) {
      std::fprintf(stderr, "lv2_run_cost: no %s in %s\n", vorlen_lv2::kPluginUri, argv[4]);
      return 1;
    }
    // The features lv2bench gives: URID map and the block length as options.
    LV2_URID_Map map{nullptr, MapUri};
    int32_t len = int32_t(block);
    const LV2_URID intType = MapUri(nullptr, LV2_ATOM__Int);
    LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, MapUri(nullptr, LV2_BUF_SIZE__minBlockLength), sizeof len,
         intType, &len},
        {LV2_OPTIONS_INSTANCE, 0, MapUri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof len,
         intType, &len},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    LV2_Feature mapFeature{LV2_URID__map, &map}, optionsFeature{LV2_OPTIONS__options, options};
    const LV2_Feature *features[] = {&mapFeature, &optionsFeature, nullptr};
    LilvInstance *instance = lilv_plugin_instantiate(plugin, 48000.0, features);
    if (!instance) {
      std::fputs("lv2_run_cost: the plug-in does not instantiate\n", stderr);
      return 1;
    }
    float controls[kNumParams];
    for (uint32_t i = 0; i < kNumParams; ++i) {
      controls[i] = ParamInfo[i].factoryValue;
      lilv_instance_connect_port(instance, vorlen_lv2::kPortFirstControl + i, &controls[i]);
    }
    lilv_instance_connect_port(instance, vorlen_lv2::kPortInL, in.data());
    lilv_instance_connect_port(instance, vorlen_lv2::kPortInR, in.data());
    lilv_instance_connect_port(instance, vorlen_lv2::kPortOutL, outL.data());
    lilv_instance_connect_port(instance, vorlen_lv2::kPortOutR, outR.data());
    lilv_instance_connect_port(instance, vorlen_lv2::kPortMidi, nullptr);
    float enabled = 1.0f;
    lilv_instance_connect_port(instance, vorlen_lv2::kPortDry, &dry);
    lilv_instance_connect_port(instance, vorlen_lv2::kPortEnabled, &enabled);
    lilv_instance_activate(instance);
    t = Measure(block, frames, [&](long k) { lilv_instance_run(instance, uint32_t(k)); });
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
  }
  std::printf("%ld %ld %.6f %.6f %s\n", block, frames, t.wall, t.cpu, lv2 ? "lv2" : "bare");
  return 0;
}
