// The component entry of the effect.
#include "Plugin.h"

#include "PluginEntry.h"

#include <VorlenIdentity.h>

extern "C" __attribute__((visibility("default"))) ComponentResult
CPluginEntry(ComponentParameters *params, Handle storage) {
  // The storage handle is read as the effect instance, and the call is passed to CPlugin's
  // dispatcher.
  return ComponentEntryPoint<CPlugin>::Dispatch(params, reinterpret_cast<CPlugin *>(storage));
}

Component RegisterVorlenInProcess() {
  // Flags and flags mask are both zero.
  ComponentDescription desc{kVorlenType, kVorlenSubType, kVorlenManufacturer, 0, 0};
  // Registers CPluginEntry under the effect's name and version.
  return RegisterComponentEntry(&desc, kVorlenComponentName, kVorlenVersion, CPluginEntry);
}
