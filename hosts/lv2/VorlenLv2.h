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

constexpr const char *kDspBinary = "vorlen_dsp.so";
constexpr const char *kUiBinary = "vorlen_ui.so";

// Port indices: stereo audio in and out, one control input per parameter in
// parameter order, then the MIDI input.
constexpr uint32_t kPortInL = 0;
constexpr uint32_t kPortInR = 1;
constexpr uint32_t kPortOutL = 2;
constexpr uint32_t kPortOutR = 3;
constexpr uint32_t kPortFirstControl = 4;
constexpr uint32_t kPortMidi = kPortFirstControl + uint32_t(kNumParams);
constexpr uint32_t kNumPorts = kPortMidi + 1;

// Largest saved state restore accepts; a state is a few kilobytes.
constexpr uint32_t kMaxStateBytes = 4u << 20;

// The plug-in's LV2_Handle points at an object that starts with this record.
struct SharedInstance {
  AudioUnit unit;
};

} // namespace vorlen_lv2
