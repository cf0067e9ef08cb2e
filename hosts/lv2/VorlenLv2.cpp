// The LV2 plug-in: one more host of the echo. Through the unit client it
// opens the effect of the Vorlen.component inside vorlen.lv2 (the one copy of
// the effect in the bundle, whose panel the UI shows) and drives it: stereo
// float formats and the maximum block at instantiation, parameters from the
// control ports, MIDI events at their frame offsets, the client's render for
// the audio, and the class-info dictionary as the plug-in's state. What is
// its own here: ports, atoms, options and the state interface, and around
// the unit what a mixer needs of an insert: a dry level and a bypass that
// crossfades (kFaceControls).
//
// Threads (LV2 threading classes): instantiate, activate, deactivate, cleanup
// and state restore run in the instantiation class (never beside run());
// connect_port and run in the audio class; state save on the host's main
// thread; extension_data in the discovery class. run() neither allocates,
// locks nor prints (the unit is prepared for the largest block it gets, and
// MIDI is capped below the unit's queue), so the description claims hard
// real-time capability; tests/lv2/lv2_run_alloc_test.cpp checks it.
#include "VorlenLv2.h"

#include "DryLevel.h"
#include "UnitClient.h"

#include <VorlenIdentity.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace vorlen_lv2 {
namespace {

// At most this many MIDI events go to the unit per rendered piece: below the
// frame's queue (1024), which is drained by every render call, so the queue
// never overflows. Further events in the same piece are dropped and counted.
constexpr uint32_t kMaxMidiPerPiece = 512;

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

// A gain that glides in a straight line to its target over a fixed number of
// frames, from wherever it is (a change in the middle of a glide turns it
// round without a jump). It lands exactly on its target.
class Glide {
public:
  void Jump(float target) {
    value_ = target_ = target;
    left_ = 0;
  }
  void Aim(float target, uint32_t frames) {
    if (target == target_)
      return;
    target_ = target;
    left_ = frames;
    step_ = (target - value_) / float(frames);
  }
  bool Resting() const { return left_ == 0; }
  float value() const { return value_; }
  // The next frame's value.
  float Next() {
    if (left_ != 0)
      value_ = --left_ == 0 ? target_ : value_ + step_;
    return value_;
  }

private:
  float value_ = 1.0f, target_ = 1.0f, step_ = 0.0f;
  uint32_t left_ = 0;
};

// What the plug-in adds around the unit, in the order run() applies it to a
// piece of the unit's output: the dry level, then the bypass crossfade.
// While bypassed the unit goes on rendering unheard: the tape runs, records
// and echoes, and controls and MIDI act as when enabled; only what is heard
// changes, and once the fade is over that is the host's input, bit for bit.
struct FaceState {
  const float *dryPort = nullptr;
  const float *enabledPort = nullptr;
  Glide dry; // the input's level in the output, 0 to 1
  Glide wet; // 1: the processed output; 0: the input (bypassed)
  uint32_t fadeFrames = 1;
  bool jump = true; // a new run of audio starts at the ports' values, without a glide
};

struct Plugin {
  SharedInstance shared{}; // first member: what the UI reaches through instance access
  vorlen::UnitClient client;
  Urids urids;
  bool haveMap = false;
  UInt32 maxFrames = 0; // the unit's maximum frames per render call

  // Ports, set by connect_port.
  const float *in[2] = {nullptr, nullptr};
  float *out[2] = {nullptr, nullptr};
  const float *control[kNumParams] = {};
  const LV2_Atom_Sequence *midi = nullptr;

  // The value each control port had when run() last looked: a port's value
  // goes to the unit only when it differs, so MIDI and the panel keep theirs.
  // Written by run(), read by a state save on the host's main thread.
  std::atomic<float> lastPort[kNumParams] = {};
  // Set by a restore of the unit's state: the next run() applies only the
  // ports whose values differ from those the saving instance had seen
  // (portsSeen, saved with the state; without it, none). A host repeats its
  // saved port values after a restore, and where a learnt controller moved a
  // parameter while the host's control did not follow, the state holds the
  // newer value; a port the host sets to something else (jalv -c) applies.
  // Hosts set the restored port values before the next run() (lilv restores
  // the state and emits the port values in one call).
  bool adoptPorts = false;
  bool havePortsSeen = false;
  float portsSeen[kNumParams] = {};

  FaceState face;

  // The input of the piece being rendered, copied before the unit renders
  // (an output port may share memory with an input port); the dry level and
  // the bypass read it after.
  std::unique_ptr<float[]> held[2];
  uint32_t droppedMidi = 0;   // events beyond kMaxMidiPerPiece
  uint32_t failedRenders = 0; // pieces the unit refused; written as silence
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
  return param < kNumParams ? p->lastPort[param].load(std::memory_order_relaxed) : 0.0f;
}

// The effect of the component bundle inside vorlen.lv2.
const ComponentDescription kEcho{kVorlenType, kVorlenSubType, kVorlenManufacturer, 0, 0};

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

// The crossfade's length in frames at a sample rate.
uint32_t FadeFrames(double rate) {
  const double frames = std::round(kFadeSeconds * rate);
  return frames < 1 ? 1u : frames > 1e6 ? 1000000u : uint32_t(frames);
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

  vorlen::UnitClient &client = p->client;
  vorlen::UnitStatus s =
      client.Open(std::string(bundlePath ? bundlePath : ".") + "/Vorlen.component", kEcho);
  if (s.Ok())
    s = client.SetStereoFormat(rate);
  // The unit is prepared for the host's largest block before it initialises.
  if (s.Ok())
    s = client.GetMaximumFrames(p->maxFrames);
  if (UInt32 hostMax = HostMaxBlock(
          *p, static_cast<const LV2_Options_Option *>(FindFeature(features, LV2_OPTIONS__options))))
    if (s.Ok() && client.SetMaximumFrames(hostMax).Ok())
      p->maxFrames = hostMax;
  if (s.Ok() && p->maxFrames == 0)
    s = {kAudioUnitErr_InvalidPropertyValue, "the unit reports no maximum block"};
  if (s.Ok())
    for (auto &h : p->held) {
      h.reset(new (std::nothrow) float[p->maxFrames]);
      if (!h)
        s = {kAudioUnitErr_FailedInitialization, "out of memory"};
    }
  p->face.fadeFrames = FadeFrames(rate);
  if (s.Ok())
    s = client.Initialize();
  if (!s.Ok()) {
    Fail(s);
    Cleanup(p);
    return nullptr;
  }
  p->shared.unit = client.Get();
  p->shared.hostValueSeen = HostValueSeen;

  for (uint32_t i = 0; i < kNumParams; ++i) {
    AudioUnitParameterValue v = 0;
    client.GetParameter(i, v);
    p->lastPort[i].store(v, std::memory_order_relaxed);
  }
  return p;
}

// A new run of audio: the tape starts again from a fresh model. The sample
// time keeps counting: the unit renders only a time stamp it has not rendered.
void Activate(LV2_Handle handle) {
  auto *p = static_cast<Plugin *>(handle);
  if (const vorlen::UnitStatus s = p->client.Reset(); !s.Ok())
    Fail(s);
  p->face.jump = true;
}

void Deactivate(LV2_Handle) {}

// ------------------------------------------------------------- audio class

void ConnectPort(LV2_Handle handle, uint32_t port, void *data) {
  auto *p = static_cast<Plugin *>(handle);
  if (port == kPortInL || port == kPortInR)
    p->in[port - kPortInL] = static_cast<const float *>(data);
  else if (port == kPortOutL || port == kPortOutR)
    p->out[port - kPortOutL] = static_cast<float *>(data);
  else if (port >= kPortFirstControl && port < kPortFirstControl + kNumParams)
    p->control[port - kPortFirstControl] = static_cast<const float *>(data);
  else if (port == kPortMidi)
    p->midi = static_cast<const LV2_Atom_Sequence *>(data);
  else if (port == kPortDry)
    p->face.dryPort = static_cast<const float *>(data);
  else if (port == kPortEnabled)
    p->face.enabledPort = static_cast<const float *>(data);
}

// ------------------------------------------- parameter ports (audio class)

// Control ports whose value changed since the last block go to the unit; a
// value the unit got elsewhere (a learnt controller, the panel) stays until
// the host really changes its port. After a restore, a port that holds the
// value the saving instance had seen is a repeat, taken as seen (adoptPorts).
void ApplyControls(Plugin &p) {
  const bool adopt = p.adoptPorts;
  p.adoptPorts = false;
  for (uint32_t i = 0; i < kNumParams; ++i) {
    if (!p.control[i])
      continue;
    const float v = *p.control[i];
    if (v == p.lastPort[i].load(std::memory_order_relaxed) || !std::isfinite(v))
      continue;
    p.lastPort[i].store(v, std::memory_order_relaxed);
    const bool repeated = adopt && (!p.havePortsSeen || v == p.portsSeen[i]);
    if (!repeated)
      p.client.SetParameter(i, v);
  }
}

// ------------------------------- dry level and bypass crossfade (audio class)

// The ports' values become the glides' targets (at the start of a new run of
// audio, their values at once). An unconnected port counts as its default; a
// value that is not a number leaves the target as it was.
void FollowFaceControls(FaceState &f) {
  float dry = f.dryPort ? *f.dryPort : 1.0f;
  if (std::isnan(dry))
    dry = f.dry.value();
  dry = std::clamp(dry, 0.0f, 1.0f);
  float wet = f.wet.value();
  if (!f.enabledPort)
    wet = 1.0f;
  else if (!std::isnan(*f.enabledPort))
    wet = *f.enabledPort > 0.0f ? 1.0f : 0.0f; // a toggle: on above zero
  if (f.jump) {
    f.dry.Jump(dry);
    f.wet.Jump(wet);
    f.jump = false;
  } else {
    f.dry.Aim(dry, f.fadeFrames);
    f.wet.Aim(wet, f.fadeFrames);
  }
}

// The unit's output with the input at the dry level instead of 1; at rest at
// 1 the output stays the unit's, bit for bit.
void MixDry(FaceState &f, const float *const in[2], float *const out[2], uint32_t n) {
  if (f.dry.Resting() && f.dry.value() == 1.0f)
    return;
  for (uint32_t k = 0; k < n; ++k) {
    const float level = f.dry.Next();
    for (int c = 0; c < 2; ++c)
      out[c][k] = vorlen_hosts::WithDryLevel(out[c][k], in[c][k], level);
  }
}

// The crossfade between the processed output and the input: at rest, one or
// the other exactly.
void CrossfadeBypass(FaceState &f, const float *const in[2], float *const out[2], uint32_t n) {
  if (f.wet.Resting()) {
    if (f.wet.value() == 0.0f)
      for (int c = 0; c < 2; ++c)
        std::memcpy(out[c], in[c], n * sizeof(float));
    return;
  }
  for (uint32_t k = 0; k < n; ++k) {
    const float g = f.wet.Next();
    for (int c = 0; c < 2; ++c)
      out[c][k] = g == 1.0f   ? out[c][k]
                  : g == 0.0f ? in[c][k]
                              : in[c][k] + g * (out[c][k] - in[c][k]);
  }
}

// ------------------------------------------------------------ run (audio class)

// Hands the unit the MIDI channel messages of frames [start, end) at their
// offsets from `start`. `ev` walks the sequence; events are in time order.
const LV2_Atom_Event *QueueMidi(Plugin &p, const LV2_Atom_Event *ev, uint32_t start, uint32_t end,
                                bool lastPiece) {
  if (!p.midi || !p.haveMap)
    return ev;
  uint32_t queued = 0;
  for (; !lv2_atom_sequence_is_end(&p.midi->body, p.midi->atom.size, ev);
       ev = lv2_atom_sequence_next(ev)) {
    // Events stamped past the block (a host error) go with its last piece.
    const int64_t t = ev->time.frames < 0 ? 0 : ev->time.frames;
    if (t >= int64_t(end) && !lastPiece)
      break;
    if (ev->body.type != p.urids.midiEvent || ev->body.size == 0 || ev->body.size > 3)
      continue;
    const auto *msg = reinterpret_cast<const uint8_t *>(ev + 1);
    if (msg[0] < 0x80 || msg[0] >= 0xF0) // channel messages only
      continue;
    if (queued == kMaxMidiPerPiece) {
      ++p.droppedMidi;
      continue;
    }
    ++queued;
    const uint32_t offset = t < int64_t(start) ? 0 : uint32_t(t - start);
    const uint32_t last = end > start ? end - start - 1 : 0;
    p.client.MidiEvent(msg[0], ev->body.size > 1 ? msg[1] & 0x7F : 0,
                       ev->body.size > 2 ? msg[2] & 0x7F : 0, offset < last ? offset : last);
  }
  return ev;
}

void Run(LV2_Handle handle, uint32_t frames) {
  auto *p = static_cast<Plugin *>(handle);
  ApplyControls(*p);
  FollowFaceControls(p->face);
  if (!p->in[0] || !p->in[1] || !p->out[0] || !p->out[1]) {
    for (float *o : p->out)
      if (o)
        std::memset(o, 0, frames * sizeof(float));
    return;
  }

  const LV2_Atom_Event *ev = p->midi ? lv2_atom_sequence_begin(&p->midi->body) : nullptr;
  if (frames == 0) // the unit takes these at the start of the next block
    QueueMidi(*p, ev, 0, 0, true);
  const float *const held[2] = {p->held[0].get(), p->held[1].get()};
  for (uint32_t start = 0; start < frames;) {
    const uint32_t n = frames - start < p->maxFrames ? frames - start : p->maxFrames;
    const bool lastPiece = start + n == frames;
    ev = QueueMidi(*p, ev, start, start + n, lastPiece);

    for (int c = 0; c < 2; ++c)
      std::memcpy(p->held[c].get(), p->in[c] + start, n * sizeof(float));
    float *const out[2] = {p->out[0] + start, p->out[1] + start};
    if (p->client.Render(held, out, n) != noErr) {
      ++p->failedRenders;
      for (float *o : out)
        std::memset(o, 0, n * sizeof(float));
    }
    MixDry(p->face, held, out, n);
    CrossfadeBypass(p->face, held, out, n);
    start += n;
  }
}

// ------------------------------------------------------------------- state

// The parameter ports' values as run() last saw them, in parameter order:
// an atom:Vector of atom:Float under its own key, beside the unit's state.
struct PortsSeen {
  LV2_Atom_Vector_Body body;
  float values[kNumParams];
};

LV2_State_Status SavePortsSeen(const Plugin &p, LV2_State_Store_Function store,
                               LV2_State_Handle stateHandle) {
  PortsSeen seen{{uint32_t(sizeof(float)), p.urids.atomFloat}, {}};
  for (uint32_t i = 0; i < kNumParams; ++i)
    seen.values[i] = p.lastPort[i].load(std::memory_order_relaxed);
  return store(stateHandle, p.urids.portsSeenKey, &seen, sizeof seen, p.urids.atomVector,
               LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// A state without the key, or with one of another shape, has none: every
// port is then taken as a repeat after the restore.
void RestorePortsSeen(Plugin &p, LV2_State_Retrieve_Function retrieve,
                      LV2_State_Handle stateHandle) {
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  const void *value = retrieve(stateHandle, p.urids.portsSeenKey, &size, &type, &flags);
  PortsSeen seen;
  p.havePortsSeen = false;
  if (!value || type != p.urids.atomVector || size != sizeof seen)
    return;
  std::memcpy(&seen, value, sizeof seen);
  if (seen.body.child_type != p.urids.atomFloat || seen.body.child_size != sizeof(float))
    return;
  std::copy(seen.values, seen.values + kNumParams, p.portsSeen);
  p.havePortsSeen = true;
}

// Host's main thread: the unit's class-info dictionary as XML, under one key,
// and the ports' values as seen.
LV2_State_Status SaveState(LV2_Handle handle, LV2_State_Store_Function store,
                           LV2_State_Handle stateHandle, uint32_t, const LV2_Feature *const *) {
  auto *p = static_cast<Plugin *>(handle);
  if (!p->haveMap)
    return LV2_STATE_ERR_NO_FEATURE;
  vorlen::CFHolder<CFDataRef> xml;
  if (const vorlen::UnitStatus s = p->client.SaveStateXml(xml); !s.Ok()) {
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
  if (status == LV2_STATE_SUCCESS)
    status = SavePortsSeen(*p, store, stateHandle);
  return status;
}

// Instantiation class: the dictionary goes back through the class-info
// property, which checks it is this unit's before applying anything; what is
// not a dictionary is of the wrong type.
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
  const vorlen::UnitStatus s = p->client.RestoreStateData(text, size - 1);
  if (s.Code() == vorlen::kStateNotDictionary)
    return LV2_STATE_ERR_BAD_TYPE;
  if (!s.Ok()) {
    Fail(s);
    return LV2_STATE_ERR_UNKNOWN;
  }
  RestorePortsSeen(*p, retrieve, stateHandle);
  p->adoptPorts = true;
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
