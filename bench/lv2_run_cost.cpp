// The echo's run cost, bare and through its LV2 plug-in, measured the same
// way for both so that bench/lv2-compare can set them side by side: 48 kHz,
// silent input (what lv2bench gives), FRAMES frames in calls of BLOCK, the
// run loop timed by the monotonic clock (as lv2bench does) and by this
// thread's CPU clock (which a busy machine disturbs less). The third form runs
// any installed plug-in the same way (found through LV2_PATH, each port given
// what lv2bench gives it), so that other plug-ins are timed by CPU too.
//   lv2_run_cost bare BLOCK FRAMES           CPlugin::processReplacing alone
//   lv2_run_cost lv2 BLOCK FRAMES BUNDLE [DRY]
//                                            vorlen.lv2 loaded through lilv, its
//                                            dry level at DRY (default 1)
//   lv2_run_cost plugin BLOCK FRAMES URI     any plug-in, by its URI
// Prints "BLOCK FRAMES WALL_SECONDS CPU_SECONDS bare|lv2|plugin"
// (bench/lv2-compare, bench/lv2-dry-cost).
#include "Plugin.h"
#include "VorlenLv2.h"
#include "support/lv2_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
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

// The features lv2bench gives: URID map and the block length as options.
struct HostFeatures {
  explicit HostFeatures(int32_t block) : len(block) {
    const LV2_URID intType = MapUri(nullptr, LV2_ATOM__Int);
    options[0] = {LV2_OPTIONS_INSTANCE, 0,       MapUri(nullptr, LV2_BUF_SIZE__minBlockLength),
                  sizeof len,           intType, &len};
    options[1] = {LV2_OPTIONS_INSTANCE, 0,       MapUri(nullptr, LV2_BUF_SIZE__maxBlockLength),
                  sizeof len,           intType, &len};
    options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
  }
  LV2_URID_Map map{nullptr, MapUri};
  int32_t len;
  LV2_Options_Option options[3];
  LV2_Feature mapFeature{LV2_URID__map, &map}, optionsFeature{LV2_OPTIONS__options, options};
  const LV2_Feature *list[3] = {&mapFeature, &optionsFeature, nullptr};
};

// Any installed plug-in, run as lv2bench runs it: silent audio and CV inputs,
// control inputs at their defaults, empty atom sequences in, room for atoms out.
int RunAnyPlugin(const char *uriText, long block, long frames, Times &t) {
  LilvWorld *world = lilv_world_new();
  lilv_world_load_all(world);
  LilvNode *uri = lilv_new_uri(world, uriText);
  const LilvPlugin *plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  lilv_node_free(uri);
  if (!plugin) {
    std::fprintf(stderr, "lv2_run_cost: no plug-in %s in LV2_PATH\n", uriText);
    lilv_world_free(world);
    return 1;
  }
  LilvNode *audio = lilv_new_uri(world, LV2_CORE__AudioPort);
  LilvNode *cv = lilv_new_uri(world, LV2_CORE__CVPort);
  LilvNode *control = lilv_new_uri(world, LV2_CORE__ControlPort);
  LilvNode *atomPort = lilv_new_uri(world, LV2_ATOM__AtomPort);
  LilvNode *input = lilv_new_uri(world, LV2_CORE__InputPort);
  HostFeatures features{static_cast<int32_t>(block)};
  LilvInstance *instance = lilv_plugin_instantiate(plugin, 48000.0, features.list);
  int status = 0;
  if (!instance) {
    std::fprintf(stderr, "lv2_run_cost: %s does not instantiate\n", uriText);
    status = 1;
  } else {
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    const size_t n = static_cast<size_t>(block);
    std::vector<std::vector<float>> buffers; // audio and CV, one each
    std::vector<float> controls(ports, 0.0f);
    constexpr uint32_t kAtomCapacity = 8192;
    std::vector<std::vector<uint64_t>> atoms; // 8-byte aligned
    std::vector<LV2_Atom_Sequence *> atomOutputs;
    const LV2_URID sequenceType = MapUri(nullptr, LV2_ATOM__Sequence);
    const LV2_URID chunkType = MapUri(nullptr, LV2_ATOM__Chunk);
    buffers.reserve(ports);
    atoms.reserve(ports);
    for (uint32_t i = 0; i < ports; ++i) {
      const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
      const bool in = lilv_port_is_a(plugin, port, input);
      if (lilv_port_is_a(plugin, port, audio) || lilv_port_is_a(plugin, port, cv)) {
        buffers.emplace_back(n, 0.0f);
        lilv_instance_connect_port(instance, i, buffers.back().data());
      } else if (lilv_port_is_a(plugin, port, control)) {
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        controls[i] = def ? lilv_node_as_float(def) : (min ? lilv_node_as_float(min) : 0.0f);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        lilv_instance_connect_port(instance, i, &controls[i]);
      } else if (lilv_port_is_a(plugin, port, atomPort)) {
        atoms.emplace_back(kAtomCapacity / sizeof(uint64_t), 0);
        auto *seq = reinterpret_cast<LV2_Atom_Sequence *>(atoms.back().data());
        if (in) {
          seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
          seq->atom.type = sequenceType;
        } else {
          atomOutputs.push_back(seq);
        }
        lilv_instance_connect_port(instance, i, seq);
      } else {
        lilv_instance_connect_port(instance, i, nullptr);
      }
    }
    lilv_instance_activate(instance);
    t = Measure(block, frames, [&](long k) {
      for (LV2_Atom_Sequence *seq : atomOutputs) {
        seq->atom.size = kAtomCapacity - sizeof(LV2_Atom);
        seq->atom.type = chunkType;
      }
      lilv_instance_run(instance, uint32_t(k));
    });
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
  }
  for (LilvNode *node : {audio, cv, control, atomPort, input})
    lilv_node_free(node);
  lilv_world_free(world);
  return status;
}

} // namespace

int main(int argc, char **argv) {
  const bool lv2 = (argc == 5 || argc == 6) && std::strcmp(argv[1], "lv2") == 0;
  const bool any = argc == 5 && std::strcmp(argv[1], "plugin") == 0;
  if (!lv2 && !any && !(argc == 4 && std::strcmp(argv[1], "bare") == 0)) {
    std::fputs("usage: lv2_run_cost bare BLOCK FRAMES | lv2 BLOCK FRAMES BUNDLE [DRY] | "
               "plugin BLOCK FRAMES URI\n",
               stderr);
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
  if (any) {
    if (const int status = RunAnyPlugin(argv[4], block, frames, t); status != 0)
      return status;
  } else if (!lv2) {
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
    HostFeatures features{static_cast<int32_t>(block)};
    LilvInstance *instance = lilv_plugin_instantiate(plugin, 48000.0, features.list);
    if (!instance) {
      std::fputs("lv2_run_cost: the plug-in does not instantiate\n", stderr);
      return 1;
    }
    float controls[kNumParams];
    for (uint32_t i = 0; i < kNumParams; ++i) {
      controls[i] = ParamInfo[i].factoryValue;
      lilv_instance_connect_port(instance, vorlen_lv2::ParamPort(i), &controls[i]);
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
  std::printf("%ld %ld %.6f %.6f %s\n", block, frames, t.wall, t.cpu,
              any ? "plugin" : (lv2 ? "lv2" : "bare"));
  return 0;
}
