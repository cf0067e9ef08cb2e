// What a small LV2 host needs to load the plug-in: a URI map, and a lilv
// world holding only one bundle with the plug-in found in it.
#pragma once

#include "VorlenLv2.h"

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <string>
#include <vector>

// Each new URI gets the next number, from 1. Not for the render thread: a
// new URI allocates.
inline LV2_URID MapUri(LV2_URID_Map_Handle, const char *uri) {
  static std::vector<std::string> uris;
  for (size_t i = 0; i < uris.size(); ++i)
    if (uris[i] == uri)
      return LV2_URID(i + 1);
  uris.emplace_back(uri);
  return LV2_URID(uris.size());
}

// The bundle at `bundlePath` loaded into a world of its own; `plugin` is null
// when the bundle does not hold the plug-in.
struct Lv2World {
  explicit Lv2World(const std::string &bundlePath) : world(lilv_world_new()) {
    LilvNode *bundle = lilv_new_file_uri(world, nullptr, (bundlePath + "/").c_str());
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
    LilvNode *uri = lilv_new_uri(world, vorlen_lv2::kPluginUri);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
  }
  ~Lv2World() { lilv_world_free(world); }
  Lv2World(const Lv2World &) = delete;
  Lv2World &operator=(const Lv2World &) = delete;

  LilvWorld *world;
  const LilvPlugin *plugin = nullptr;
};
