// The URI map a small LV2 host offers: each new URI gets the next number,
// from 1. Not for the render thread: a new URI allocates.
#pragma once

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

inline LV2_URID MapUri(LV2_URID_Map_Handle, const char *uri) {
  static std::vector<std::string> uris;
  for (size_t i = 0; i < uris.size(); ++i)
    if (uris[i] == uri)
      return LV2_URID(i + 1);
  uris.emplace_back(uri);
  return LV2_URID(uris.size());
}
