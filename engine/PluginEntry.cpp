// The component entry of the effect.
#include "Plugin.h"

#include "PluginEntry.h"

extern "C" __attribute__((visibility("default"))) ComponentResult
CPluginEntry(ComponentParameters *params, Handle storage) {
  return ComponentEntryPoint<CPlugin>::Dispatch(params, reinterpret_cast<CPlugin *>(storage));
}

Component RegisterVorlenInProcess() {
  ComponentDescription desc{kAudioUnitType_MusicEffect, MakeFourCC("Vrln"), MakeFourCC("Orv0"), 0,
                            0};
  return RegisterComponentEntry(&desc, "Orv: Vorlen", 0x00010000, CPluginEntry);
}
