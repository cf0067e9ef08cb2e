// The LV2 plug-in: one more face of the echo, glue over the face kit. The
// kit's runner opens the effect of the Vorlen.component inside vorlen.lv2
// (the one copy of the effect in the bundle, whose panel the UI shows),
// prepares it for the host's largest block and drives it: the control ports'
// values (only what the host changed), MIDI events at their frame offsets,
// the audio, the dry level and the bypass crossfade (kFaceControls), and the
// class-info dictionary with the ports seen as the plug-in's state. What is
// its own here: ports, atoms, options and the state interface.
//
// Threads (LV2 threading classes): instantiate, activate, deactivate, cleanup
// and state restore run in the instantiation class (never beside run());
// connect_port and run in the audio class; state save on the host's main
// thread; extension_data in the discovery class. run() neither allocates,
// locks nor prints (the runner's block calls do neither), so the description
// claims hard real-time capability; tests/lv2/lv2_run_alloc_test.cpp checks it.
#include "VorlenLv2.h"

#include "FaceRunner.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace vorlen_lv2 {
namespace {

struct Urids {
  LV2_URID midiEvent = 0;
  LV2_URID atomString = 0;
  LV2_URID atomInt = 0;
  LV2_URID atomFloat = 0;
  LV2_URID atomVector = 0;
  LV2_URID stateKey = 0;
  LV2_URID portsSeenKey = 0;
  LV2_URID maxBlockLength = 0;
  LV2_URID nominalBlockLength = 0;
};

struct Plugin {
  SharedInstance shared{}; // first member: what the UI reaches through instance access
  vorlen_hosts::FaceRunner runner;
  Urids urids;
  bool haveMap = false;

  // Ports, set by connect_port.
  const float *in[2] = {nullptr, nullptr};
  float *out[2] = {nullptr, nullptr};
  const float *control[kNumParams] = {};
  const LV2_Atom_Sequence *midi = nullptr;
  const float *dryPort = nullptr;
  const float *enabledPort = nullptr;
};

const void *FindFeature(const LV2_Feature *const *features, const char *uri) {
  for (int i = 0; features && features[i]; ++i)
    if (std::strcmp(features[i]->URI, uri) == 0)
      return features[i]->data;
  return nullptr;
}

// What run() last took from a parameter port, for the UI (any thread).
float HostValueSeen(const SharedInstance *self, uint32_t param) {
  const auto *p = reinterpret_cast<const Plugin *>(self); // the first member
  return p->runner.HostValueSeen(param);
}

// The host's largest block from its options, 0 when it gives none.
UInt32 HostMaxBlock(const Plugin &p, const LV2_Options_Option *options) {
  if (!p.haveMap || !options)
    return 0;
  UInt32 nominal = 0, max = 0;
  for (const LV2_Options_Option *o = options; o->key; ++o) {
    if (o->type != p.urids.atomInt || o->size != sizeof(int32_t) || !o->value)
      continue;
    const int32_t v = *static_cast<const int32_t *>(o->value);
    if (v <= 0)
      continue;
    if (o->key == p.urids.maxBlockLength)
      max = UInt32(v);
    else if (o->key == p.urids.nominalBlockLength)
      nominal = UInt32(v);
  }
  return max ? max : nominal;
}

void Fail(const vorlen::UnitStatus &status) {
  std::fprintf(stderr, "vorlen.lv2: %s\n", status.Message().c_str());
}

// ------------------------------------------------------ instantiation class

void Cleanup(LV2_Handle handle) { delete static_cast<Plugin *>(handle); }

LV2_Handle Instantiate(const LV2_Descriptor *, double rate, const char *bundlePath,
                       const LV2_Feature *const *features) {
  auto *p = new (std::nothrow) Plugin;
  if (!p) {
    std::fputs("vorlen.lv2: out of memory\n", stderr);
    return nullptr;
  }
  if (auto *map = static_cast<const LV2_URID_Map *>(FindFeature(features, LV2_URID__map))) {
    p->haveMap = true;
    p->urids.midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
    p->urids.atomString = map->map(map->handle, LV2_ATOM__String);
    p->urids.atomInt = map->map(map->handle, LV2_ATOM__Int);
    p->urids.atomFloat = map->map(map->handle, LV2_ATOM__Float);
    p->urids.atomVector = map->map(map->handle, LV2_ATOM__Vector);
    p->urids.stateKey = map->map(map->handle, kStateKeyUri);
    p->urids.portsSeenKey = map->map(map->handle, kPortsSeenKeyUri);
    p->urids.maxBlockLength = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    p->urids.nominalBlockLength = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
  }

  // The effect of the component bundle inside vorlen.lv2, prepared for the
  // host's largest block. A host activates before it runs, and activating
  // draws a fresh tape: the unit is initialised there, so that its tape is
  // prepared once.
  vorlen::UnitStatus s =
      p->runner.Open(std::string(bundlePath ? bundlePath : ".") + "/Vorlen.component");
  if (s.Ok())
    s = p->runner.Prepare(rate,
                          HostMaxBlock(*p, static_cast<const LV2_Options_Option *>(
                                               FindFeature(features, LV2_OPTIONS__options))),
                          true);
  if (!s.Ok()) {
    Fail(s);
    Cleanup(p);
    return nullptr;
  }
  p->shared.unit = p->runner.Unit();
  p->shared.hostValueSeen = HostValueSeen;
  return p;
}

// A new run of audio: the tape starts again from a fresh model (the first
// activate initialises the unit, which prepares it). The sample time keeps
// counting: the unit renders only a time stamp it has not rendered.
void Activate(LV2_Handle handle) {
  if (const vorlen::UnitStatus s = static_cast<Plugin *>(handle)->runner.Reset(); !s.Ok())
    Fail(s);
}

void Deactivate(LV2_Handle) {}

// ------------------------------------------------------------- audio class

void ConnectPort(LV2_Handle handle, uint32_t port, void *data) {
  auto *p = static_cast<Plugin *>(handle);
  if (port == kPortInL || port == kPortInR)
    p->in[port - kPortInL] = static_cast<const float *>(data);
  else if (port == kPortOutL || port == kPortOutR)
    p->out[port - kPortOutL] = static_cast<float *>(data);
  else if (PortParam(port) < kNumParams)
    p->control[PortParam(port)] = static_cast<const float *>(data);
  else if (port == kPortMidi)
    p->midi = static_cast<const LV2_Atom_Sequence *>(data);
  else if (port == kPortDry)
    p->dryPort = static_cast<const float *>(data);
  else if (port == kPortEnabled)
    p->enabledPort = static_cast<const float *>(data);
}

// The block's control ports (the runner applies only what the host
// changed), the face's two controls (an unconnected port counts as its
// default; a value that is not a number leaves things as they were), the MIDI
// channel messages at their frames, then the audio.
void Run(LV2_Handle handle, uint32_t frames) {
  auto *p = static_cast<Plugin *>(handle);
  vorlen_hosts::FaceRunner &r = p->runner;
  for (uint32_t i = 0; i < kNumParams; ++i)
    if (p->control[i])
      r.HostValue(i, *p->control[i]);
  r.SetDry(p->dryPort ? *p->dryPort : 1.0f);
  if (!p->enabledPort)
    r.SetBypass(false);
  else if (!std::isnan(*p->enabledPort))
    r.SetBypass(!(*p->enabledPort > 0.0f)); // a toggle: on above zero
  if (p->midi && p->haveMap)
    LV2_ATOM_SEQUENCE_FOREACH(p->midi, ev) {
      if (ev->body.type != p->urids.midiEvent || ev->body.size == 0 || ev->body.size > 3)
        continue;
      const auto *msg = reinterpret_cast<const uint8_t *>(ev + 1);
      const int64_t t = ev->time.frames;
      r.MidiAt(t < 0                     ? 0
               : t > int64_t(UINT32_MAX) ? UINT32_MAX
                                         : uint32_t(t),
               msg[0], ev->body.size > 1 ? msg[1] : 0, ev->body.size > 2 ? msg[2] : 0);
    }
  r.Process(p->in, p->out, frames);
}

// ------------------------------------------------------------------- state

// The parameter ports' values as run() last saw them, in parameter order:
// an atom:Vector of atom:Float under its own key, beside the unit's state.
struct PortsSeen {
  LV2_Atom_Vector_Body body;
  float values[kNumParams];
};

// Host's main thread: the unit's class-info dictionary as XML, under one key,
// and the ports' values as seen.
LV2_State_Status SaveState(LV2_Handle handle, LV2_State_Store_Function store,
                           LV2_State_Handle stateHandle, uint32_t, const LV2_Feature *const *) {
  auto *p = static_cast<Plugin *>(handle);
  if (!p->haveMap)
    return LV2_STATE_ERR_NO_FEATURE;
  vorlen::CFHolder<CFDataRef> xml;
  vorlen_hosts::FaceExtras extras;
  if (const vorlen::UnitStatus s = p->runner.SaveState(xml, extras); !s.Ok()) {
    Fail(s);
    return LV2_STATE_ERR_UNKNOWN;
  }
  const size_t n = size_t(CFDataGetLength(xml.get()));
  char *text = new (std::nothrow) char[n + 1];
  LV2_State_Status status = LV2_STATE_ERR_UNKNOWN;
  if (text) {
    std::memcpy(text, CFDataGetBytePtr(xml.get()), n);
    text[n] = 0;
    status = store(stateHandle, p->urids.stateKey, text, n + 1, p->urids.atomString,
                   LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    delete[] text;
  }
  if (status != LV2_STATE_SUCCESS)
    return status;
  PortsSeen seen{{uint32_t(sizeof(float)), p->urids.atomFloat}, {}};
  std::copy(extras.portsSeen, extras.portsSeen + kNumParams, seen.values);
  return store(stateHandle, p->urids.portsSeenKey, &seen, sizeof seen, p->urids.atomVector,
               LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// The ports seen of a state; one without the key, or with one of another
// shape, has none: every port is then taken as a repeat after the restore.
// The dry level and bypass stay as they are: they are ports the host restores.
vorlen_hosts::FaceExtras RetrievePortsSeen(const Plugin &p, LV2_State_Retrieve_Function retrieve,
                                           LV2_State_Handle stateHandle) {
  vorlen_hosts::FaceExtras extras;
  extras.dry = p.runner.Dry();
  extras.bypassed = p.runner.Bypassed();
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  const void *value = retrieve(stateHandle, p.urids.portsSeenKey, &size, &type, &flags);
  PortsSeen seen;
  if (!value || type != p.urids.atomVector || size != sizeof seen)
    return extras;
  std::memcpy(&seen, value, sizeof seen);
  if (seen.body.child_type != p.urids.atomFloat || seen.body.child_size != sizeof(float))
    return extras;
  std::copy(seen.values, seen.values + kNumParams, extras.portsSeen);
  extras.havePortsSeen = true;
  return extras;
}

// Instantiation class: the dictionary goes back through the class-info
// property, which checks it is this unit's before applying anything; what is
// not a dictionary is of the wrong type. Hosts set the restored port values
// before the next run() (lilv restores the state and emits the port values
// in one call), which the runner then takes as repeats where they are.
LV2_State_Status RestoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle stateHandle, uint32_t, const LV2_Feature *const *) {
  auto *p = static_cast<Plugin *>(handle);
  if (!p->haveMap)
    return LV2_STATE_ERR_NO_FEATURE;
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  const void *value = retrieve(stateHandle, p->urids.stateKey, &size, &type, &flags);
  if (!value)
    return LV2_STATE_ERR_NO_PROPERTY;
  if (type != p->urids.atomString)
    return LV2_STATE_ERR_BAD_TYPE;
  const char *text = static_cast<const char *>(value);
  // A string atom ends with its zero; the property list is the bytes before.
  if (size < 2 || size > kMaxStateBytes || text[size - 1] != 0)
    return LV2_STATE_ERR_UNKNOWN;
  const vorlen_hosts::FaceExtras extras = RetrievePortsSeen(*p, retrieve, stateHandle);
  const vorlen::UnitStatus s = p->runner.RestoreState(text, size - 1, &extras);
  if (s.Code() == vorlen::kStateNotDictionary)
    return LV2_STATE_ERR_BAD_TYPE;
  if (!s.Ok()) {
    Fail(s);
    return LV2_STATE_ERR_UNKNOWN;
  }
  return LV2_STATE_SUCCESS;
}

const LV2_State_Interface kStateInterface = {SaveState, RestoreState};

// Discovery class.
const void *ExtensionData(const char *uri) {
  if (std::strcmp(uri, LV2_STATE__interface) == 0)
    return &kStateInterface;
  return nullptr;
}

const LV2_Descriptor kDescriptor = {kPluginUri, Instantiate, ConnectPort, Activate,
                                    Run,        Deactivate,  Cleanup,     ExtensionData};

} // namespace
} // namespace vorlen_lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
  return index == 0 ? &vorlen_lv2::kDescriptor : nullptr;
}
