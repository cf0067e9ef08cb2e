// What it costs a host to bring an LV2 plug-in into a session: instantiate
// and activate, timed together, for several plug-ins side by side in one
// process (bench/lv2-instantiate runs it for the echo and two tape-style
// delays of Debian). The plug-ins take turns, round after round, so a busy
// machine disturbs them alike. The first round is reported on its own: it
// also loads the plug-in's libraries and fills what a process keeps for every
// later instance; the later rounds are what each further instance costs.
//   lv2_instantiate_cost RATE ROUNDS URI...     (plug-ins found through LV2_PATH)
// Prints one line per plug-in, in milliseconds, elapsed and this thread's CPU
// time: "URI FIRST FIRST_CPU MEDIAN MEDIAN_CPU" (the median of the later rounds).
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Each new URI gets the next number, from 1 (set-up calls only).
LV2_URID MapUri(LV2_URID_Map_Handle, const char *uri) {
  static std::vector<std::string> uris;
  for (size_t i = 0; i < uris.size(); ++i)
    if (uris[i] == uri)
      return LV2_URID(i + 1);
  uris.emplace_back(uri);
  return LV2_URID(uris.size());
}

double Median(std::vector<double> v) {
  if (v.empty())
    return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Subject {
  std::string uri;
  const LilvPlugin *plugin = nullptr;
  double first = 0.0, firstCpu = 0.0;
  std::vector<double> wall, cpu; // milliseconds, rounds after the first
};

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fputs("usage: lv2_instantiate_cost RATE ROUNDS URI...\n", stderr);
    return 2;
  }
  const double rate = std::atof(argv[1]);
  const int rounds = std::atoi(argv[2]);
  if (!(rate >= 1000.0 && rate <= 768000.0) || rounds < 2) {
    std::fputs("lv2_instantiate_cost: RATE 1000 to 768000, ROUNDS at least 2\n", stderr);
    return 2;
  }

  LilvWorld *world = lilv_world_new();
  lilv_world_load_all(world);
  const LilvPlugins *all = lilv_world_get_all_plugins(world);
  std::vector<Subject> subjects;
  for (int i = 3; i < argc; ++i) {
    Subject s;
    s.uri = argv[i];
    LilvNode *uri = lilv_new_uri(world, argv[i]);
    s.plugin = lilv_plugins_get_by_uri(all, uri);
    lilv_node_free(uri);
    if (!s.plugin) {
      std::fprintf(stderr, "lv2_instantiate_cost: no %s in LV2_PATH\n", argv[i]);
      lilv_world_free(world);
      return 1;
    }
    subjects.push_back(s);
  }

  // The features a host usually gives: URID map and the block lengths.
  LV2_URID_Map map{nullptr, MapUri};
  int32_t block = 1024;
  const LV2_URID intType = MapUri(nullptr, LV2_ATOM__Int);
  LV2_Options_Option options[] = {
      {LV2_OPTIONS_INSTANCE, 0, MapUri(nullptr, LV2_BUF_SIZE__minBlockLength), sizeof block,
       intType, &block},
      {LV2_OPTIONS_INSTANCE, 0, MapUri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof block,
       intType, &block},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  LV2_Feature mapFeature{LV2_URID__map, &map}, optionsFeature{LV2_OPTIONS__options, options};
  const LV2_Feature *features[] = {&mapFeature, &optionsFeature, nullptr};
  // Every port gets a silent buffer of a block (an atom port: an empty atom).
  std::vector<float> buffer(size_t(block) * 4, 0.0f);

  for (int r = 0; r < rounds; ++r) {
    for (Subject &s : subjects) {
      const double w0 = Seconds(CLOCK_MONOTONIC), c0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
      LilvInstance *instance = lilv_plugin_instantiate(s.plugin, rate, features);
      if (instance) {
        for (uint32_t p = 0; p < lilv_plugin_get_num_ports(s.plugin); ++p)
          lilv_instance_connect_port(instance, p, buffer.data());
        lilv_instance_activate(instance);
      }
      const double wall = 1e3 * (Seconds(CLOCK_MONOTONIC) - w0);
      const double cpu = 1e3 * (Seconds(CLOCK_THREAD_CPUTIME_ID) - c0);
      if (!instance) {
        std::fprintf(stderr, "lv2_instantiate_cost: %s does not instantiate\n", s.uri.c_str());
        lilv_world_free(world);
        return 1;
      }
      lilv_instance_deactivate(instance);
      lilv_instance_free(instance);
      if (r == 0) {
        s.first = wall;
        s.firstCpu = cpu;
      } else {
        s.wall.push_back(wall);
        s.cpu.push_back(cpu);
      }
    }
  }
  for (const Subject &s : subjects)
    std::printf("%s %.3f %.3f %.3f %.3f\n", s.uri.c_str(), s.first, s.firstCpu, Median(s.wall),
                Median(s.cpu));
  lilv_world_free(world);
  return 0;
}
