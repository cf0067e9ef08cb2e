// The effect's component entry, and its registration for programs that link
// the effect in (tests, fuzz targets, benchmarks) instead of loading the bundle.
#pragma once
#include <CoreServices/Components.h>

extern "C" ComponentResult CPluginEntry(ComponentParameters *params, Handle storage);
Component RegisterVorlenInProcess();
