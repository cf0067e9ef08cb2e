// The LV2 plug-in: one more host of the echo. It registers the linked-in
// effect in this process and drives it only through the Audio Unit C API:
// stereo float formats and the maximum block at instantiation, parameters
// from the control ports, MIDI events at their frame offsets, AudioUnitRender
// for the audio, and the class-info dictionary as the plug-in's state.
//
// Threads (LV2 threading classes): instantiate, activate, deactivate, cleanup
// and state restore run in the instantiation class (never beside run());
// connect_port and run in the audio class; state save on the host's main
// thread; extension_data in the discovery class. run() neither allocates,
// locks nor prints (the unit is prepared for the largest block it gets, and
// MIDI is capped below the unit's queue), so the description claims hard
// real-time capability; tests/lv2/lv2_run_alloc_test.cpp checks it.
#include "VorlenLv2.h"

#include "PluginEntry.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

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
  LV2_URID stateKey = 0;
  LV2_URID maxBlockLength = 0;
  LV2_URID nominalBlockLength = 0;
};

struct Plugin {
  SharedInstance shared{}; // first member: what the UI reaches through instance access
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
  float lastPort[kNumParams] = {};

  // Input of the piece being rendered, read by FeedInput; handed over as it
  // is, unless an output port shares memory with an input port (then copied
  // into the unit's buffers, so the effect never reads what it has written).
  const float *feed[2] = {nullptr, nullptr};
  bool copyInput = true;
  Float64 sampleTime = 0;
  uint32_t droppedMidi = 0;   // events beyond kMaxMidiPerPiece
  uint32_t failedRenders = 0; // pieces the unit refused; written as silence
};

// The unit's input callback: the piece of the input ports being rendered.
OSStatus FeedInput(void *refCon, AudioUnitRenderActionFlags *, const AudioTimeStamp *, UInt32,
                   UInt32 frames, AudioBufferList *io) {
  const auto *p = static_cast<const Plugin *>(refCon);
  if (io->mNumberBuffers > 2)
    return kAudioUnitErr_InvalidPropertyValue;
  for (UInt32 i = 0; i < io->mNumberBuffers; ++i) {
    AudioBuffer &b = io->mBuffers[i];
    if (b.mData && p->copyInput) {
      if (b.mDataByteSize < frames * sizeof(float))
        return kAudioUnitErr_InvalidPropertyValue;
      std::memcpy(b.mData, p->feed[i], frames * sizeof(float));
    } else {
      b.mData = const_cast<float *>(p->feed[i]);
    }
    b.mDataByteSize = UInt32(frames * sizeof(float));
  }
  return noErr;
}

const void *FindFeature(const LV2_Feature *const *features, const char *uri) {
  for (int i = 0; features && features[i]; ++i)
    if (std::strcmp(features[i]->URI, uri) == 0)
      return features[i]->data;
  return nullptr;
}

Component VorlenComponent() {
  static Component c = RegisterVorlenInProcess();
  return c;
}

AudioStreamBasicDescription StereoFloat(double rate) {
  AudioStreamBasicDescription f;
  FillOutASBDForLPCM(f, rate, 2, 32, 32, true, false, true);
  return f;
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

void Fail(const char *what, OSStatus r) {
  std::fprintf(stderr, "vorlen.lv2: %s (error %d)\n", what, int(r));
}

// ------------------------------------------------------ instantiation class

void Cleanup(LV2_Handle handle) {
  auto *p = static_cast<Plugin *>(handle);
  if (p->shared.unit) {
    AudioUnitUninitialize(p->shared.unit);
    CloseComponent(p->shared.unit);
  }
  delete p;
}

LV2_Handle Instantiate(const LV2_Descriptor *, double rate, const char *,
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
    p->urids.stateKey = map->map(map->handle, kStateKeyUri);
    p->urids.maxBlockLength = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    p->urids.nominalBlockLength = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
  }

  Component c = VorlenComponent();
  OSErr opened = c ? OpenAComponent(c, &p->shared.unit) : OSErr(-1);
  if (opened != noErr || !p->shared.unit) {
    p->shared.unit = nullptr;
    Fail("the echo unit does not open", opened);
    Cleanup(p);
    return nullptr;
  }
  AudioUnit unit = p->shared.unit;

  const AudioStreamBasicDescription format = StereoFloat(rate);
  for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
    OSStatus r = AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format,
                                      sizeof format);
    if (r != noErr) {
      Fail("the unit refuses stereo float at the host's sample rate", r);
      Cleanup(p);
      return nullptr;
    }
  }

  // The unit is prepared for the host's largest block before it initialises.
  UInt32 size = sizeof p->maxFrames;
  AudioUnitGetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                       &p->maxFrames, &size);
  if (UInt32 hostMax = HostMaxBlock(*p, static_cast<const LV2_Options_Option *>(
                                            FindFeature(features, LV2_OPTIONS__options)))) {
    OSStatus r = AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice,
                                      kAudioUnitScope_Global, 0, &hostMax, sizeof hostMax);
    if (r == noErr)
      p->maxFrames = hostMax;
  }
  if (p->maxFrames == 0) {
    Fail("the unit reports no maximum block", kAudioUnitErr_InvalidPropertyValue);
    Cleanup(p);
    return nullptr;
  }

  AURenderCallbackStruct cb{FeedInput, p};
  OSStatus r = AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback,
                                    kAudioUnitScope_Input, 0, &cb, sizeof cb);
  if (r == noErr)
    r = AudioUnitInitialize(unit);
  if (r != noErr) {
    Fail("the unit does not initialise", r);
    Cleanup(p);
    return nullptr;
  }

  for (uint32_t i = 0; i < kNumParams; ++i) {
    AudioUnitParameterValue v = 0;
    AudioUnitGetParameter(unit, i, kAudioUnitScope_Global, 0, &v);
    p->lastPort[i] = v;
  }
  return p;
}

// A new run of audio: the tape starts again from a fresh model. The sample
// time keeps counting: the unit renders only a time stamp it has not rendered.
void Activate(LV2_Handle handle) {
  auto *p = static_cast<Plugin *>(handle);
  AudioUnitReset(p->shared.unit, kAudioUnitScope_Global, 0);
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
}

// Control ports whose value changed since the last block go to the unit.
void ApplyControls(Plugin &p) {
  for (uint32_t i = 0; i < kNumParams; ++i) {
    if (!p.control[i])
      continue;
    const float v = *p.control[i];
    if (v == p.lastPort[i] || !std::isfinite(v))
      continue;
    p.lastPort[i] = v;
    AudioUnitSetParameter(p.shared.unit, i, kAudioUnitScope_Global, 0, v, 0);
  }
}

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
    MusicDeviceMIDIEvent(p.shared.unit, msg[0], ev->body.size > 1 ? msg[1] & 0x7F : 0,
                         ev->body.size > 2 ? msg[2] & 0x7F : 0, offset < last ? offset : last);
  }
  return ev;
}

void Run(LV2_Handle handle, uint32_t frames) {
  auto *p = static_cast<Plugin *>(handle);
  ApplyControls(*p);
  if (!p->in[0] || !p->in[1] || !p->out[0] || !p->out[1]) {
    for (float *o : p->out)
      if (o)
        std::memset(o, 0, frames * sizeof(float));
    return;
  }

  p->copyInput = false;
  for (const float *i : p->in)
    for (const float *o : p->out)
      if (i < o + frames && o < i + frames)
        p->copyInput = true;

  const LV2_Atom_Event *ev = p->midi ? lv2_atom_sequence_begin(&p->midi->body) : nullptr;
  if (frames == 0) // the unit takes these at the start of the next block
    QueueMidi(*p, ev, 0, 0, true);
  alignas(AudioBufferList) unsigned char storage[AudioBufferListSize(2)];
  auto *list = reinterpret_cast<AudioBufferList *>(storage);
  for (uint32_t start = 0; start < frames;) {
    const uint32_t n = frames - start < p->maxFrames ? frames - start : p->maxFrames;
    const bool lastPiece = start + n == frames;
    ev = QueueMidi(*p, ev, start, start + n, lastPiece);

    p->feed[0] = p->in[0] + start;
    p->feed[1] = p->in[1] + start;
    list->mNumberBuffers = 2;
    for (int c = 0; c < 2; ++c)
      list->mBuffers[c] = AudioBuffer{1, UInt32(n * sizeof(float)), p->out[c] + start};
    AudioTimeStamp ts{};
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    ts.mSampleTime = p->sampleTime;
    AudioUnitRenderActionFlags flags = 0;
    if (AudioUnitRender(p->shared.unit, &flags, &ts, 0, n, list) != noErr) {
      ++p->failedRenders;
      for (float *o : p->out)
        std::memset(o + start, 0, n * sizeof(float));
    }
    p->sampleTime += n;
    start += n;
  }
}

// ------------------------------------------------------------------- state

// Host's main thread: the unit's class-info dictionary as XML, under one key.
LV2_State_Status SaveState(LV2_Handle handle, LV2_State_Store_Function store,
                           LV2_State_Handle stateHandle, uint32_t, const LV2_Feature *const *) {
  auto *p = static_cast<Plugin *>(handle);
  if (!p->haveMap)
    return LV2_STATE_ERR_NO_FEATURE;
  CFPropertyListRef dict = nullptr;
  UInt32 size = sizeof dict;
  OSStatus r = AudioUnitGetProperty(p->shared.unit, kAudioUnitProperty_ClassInfo,
                                    kAudioUnitScope_Global, 0, &dict, &size);
  if (r != noErr || !dict) {
    Fail("the unit does not give its state", r);
    return LV2_STATE_ERR_UNKNOWN;
  }
  CFDataRef xml =
      CFPropertyListCreateData(nullptr, dict, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
  CFRelease(dict);
  if (!xml)
    return LV2_STATE_ERR_UNKNOWN;
  const size_t n = size_t(CFDataGetLength(xml));
  char *text = new (std::nothrow) char[n + 1];
  LV2_State_Status status = LV2_STATE_ERR_UNKNOWN;
  if (text) {
    std::memcpy(text, CFDataGetBytePtr(xml), n);
    text[n] = 0;
    status = store(stateHandle, p->urids.stateKey, text, n + 1, p->urids.atomString,
                   LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    delete[] text;
  }
  CFRelease(xml);
  return status;
}

// Instantiation class: the dictionary goes back through the class-info
// property, which checks it is this unit's before applying anything.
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
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(text), CFIndex(size - 1));
  if (!data)
    return LV2_STATE_ERR_UNKNOWN;
  CFPropertyListRef dict =
      CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
  CFRelease(data);
  if (!dict)
    return LV2_STATE_ERR_UNKNOWN;
  if (CFGetTypeID(dict) != CFDictionaryGetTypeID()) {
    CFRelease(dict);
    return LV2_STATE_ERR_BAD_TYPE;
  }
  OSStatus r = AudioUnitSetProperty(p->shared.unit, kAudioUnitProperty_ClassInfo,
                                    kAudioUnitScope_Global, 0, &dict, sizeof dict);
  CFRelease(dict);
  if (r != noErr) {
    Fail("the unit refuses the saved state", r);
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
