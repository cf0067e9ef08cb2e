// What a small LV2 host needs to load the plug-in and its UI: a URI map, a
// lilv world holding only one bundle with the plug-in found in it, and the
// UI's shared object.
#pragma once

#include "VorlenLv2.h"

#include <lilv/lilv.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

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

// The UI's shared object in the bundle at `bundlePath`, open while this
// lives; `entry` is null, and `error` says why, when it does not load.
struct Lv2UiLibrary {
  explicit Lv2UiLibrary(const std::string &bundlePath) {
    const std::string path = bundlePath + "/" + vorlen_lv2::kUiBinary;
    lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      error = dlerror();
      return;
    }
    entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(lib, "lv2ui_descriptor"));
    if (!entry)
      error = path + " has no lv2ui_descriptor";
  }
  ~Lv2UiLibrary() {
    if (lib)
      dlclose(lib);
  }
  Lv2UiLibrary(const Lv2UiLibrary &) = delete;
  Lv2UiLibrary &operator=(const Lv2UiLibrary &) = delete;

  void *lib = nullptr;
  LV2UI_DescriptorFunction entry = nullptr;
  std::string error;
};
