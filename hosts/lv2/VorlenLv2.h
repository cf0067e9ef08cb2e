// What the LV2 plug-in, its description generator, its UI and its tests share:
// the URIs, the port order and the first member of the plug-in's instance,
// through which an in-process UI (instance access) reaches the unit.
#pragma once
#include <AudioUnit/AudioUnit.h>

#include "PluginParams.h"

#include <cstdint>

namespace vorlen_lv2 {

// URIs under the project's own namespace.
#define VORLEN_LV2_URI "urn:vorlen:lv2:vorlen"
constexpr const char *kPluginUri = VORLEN_LV2_URI;
constexpr const char *kUiUri = VORLEN_LV2_URI "#ui";
constexpr const char *kFactoryPresetUri = VORLEN_LV2_URI "#factory";
// The state: the unit's class-info dictionary as an XML property list, stored
// as an atom:String (the XML bytes and a closing zero).
constexpr const char *kStateKeyUri = VORLEN_LV2_URI "#classInfo";
// Beside it, the parameter ports' values as the saving instance had seen
// them (an atom:Vector of atom:Float in parameter order): after a restore, a
// port still at its seen value is a value the host repeats.
constexpr const char *kPortsSeenKeyUri = VORLEN_LV2_URI "#portsSeen";

constexpr const char *kDspBinary = "vorlen_dsp.so";
constexpr const char *kUiBinary = "vorlen_ui.so";

// Port indices. Hosts store connections and values by index and symbol:
// none ever moves. Stereo audio in and out, one control input per parameter
// of the first release in parameter order, the MIDI input, the controls of
// the plug-in's own (kFaceControls), which the unit does not have; then one
// control input per later parameter, in parameter order.
constexpr uint32_t kPortInL = 0;
constexpr uint32_t kPortInR = 1;
constexpr uint32_t kPortOutL = 2;
constexpr uint32_t kPortOutR = 3;
constexpr uint32_t kPortFirstControl = 4;
constexpr uint32_t kPortMidi = 12;
constexpr uint32_t kPortDry = 13;
constexpr uint32_t kPortEnabled = 14;
constexpr uint32_t kPortFirstLaterControl = 15;
constexpr uint32_t kNumPorts =
    kPortFirstLaterControl + uint32_t(kNumParams - kNumFirstReleaseParams);
static_assert(kPortFirstControl + kNumFirstReleaseParams == kPortMidi);

// The control port of parameter `param` (below kNumParams).
constexpr uint32_t ParamPort(uint32_t param) {
  return param < uint32_t(kNumFirstReleaseParams)
             ? kPortFirstControl + param
             : kPortFirstLaterControl + (param - uint32_t(kNumFirstReleaseParams));
}
// The parameter whose control port is `port`, or kNumParams for another port.
constexpr uint32_t PortParam(uint32_t port) {
  if (port >= kPortFirstControl && port < kPortMidi)
    return port - kPortFirstControl;
  if (port >= kPortFirstLaterControl && port < kNumPorts)
    return uint32_t(kNumFirstReleaseParams) + (port - kPortFirstLaterControl);
  return uint32_t(kNumParams);
}

// The controls the plug-in adds around the unit: a mixer's, not the echo's.
// The unit adds its echo to the untouched input; `dry` scales that input
// (1: the unit's output as it is, 0: the echo alone, for a send). `enabled`
// is the host's bypass (lv2:enabled): off crossfades to the input. The face
// kit's runner does both (kFaceFadeSeconds in FaceRunner.h).
struct FaceControl {
  uint32_t index;
  const char *symbol; // stable: sessions store values by symbol
  const char *name;
  float defaultValue, minimum, maximum;
  bool toggled;
  const char *designation; // an lv2: term, or nullptr
};
constexpr FaceControl kFaceControls[] = {
    {kPortDry, "dry", "Dry Level", 1.0f, 0.0f, 1.0f, false, nullptr},
    {kPortEnabled, "enabled", "Enabled", 1.0f, 0.0f, 1.0f, true, "enabled"},
};

// Largest saved state restore accepts; a state is a few kilobytes.
constexpr uint32_t kMaxStateBytes = 4u << 20;

// The plug-in's LV2_Handle points at an object that starts with this record.
// hostValueSeen answers the value of parameter port `param` that run() last
// took from the host (the unit's value at instantiation until the first
// run()): the UI reads it, on its own thread, to tell a value the unit holds
// of its own from one the unit has not yet caught up on. Relaxed loads; NULL
// from a plug-in that does not say.
struct SharedInstance {
  AudioUnit unit;
  float (*hostValueSeen)(const SharedInstance *self, uint32_t param) = nullptr;
};

} // namespace vorlen_lv2
