// The effect's component entry, and its registration for programs that link
// the effect in (tests, the LV2 wrapper) instead of loading the bundle.
#pragma once
#include <CoreServices/Components.h>

extern "C" ComponentResult CPluginEntry(ComponentParameters *params, Handle storage);
Component RegisterVorlenInProcess();
