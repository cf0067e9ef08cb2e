// Shared by the render tests: a small effect on AudioEffectX that records
// every call the frame makes on it, registered as its own component, and a
// host that feeds an opened unit through a render callback and renders it
// with advancing time stamps.
#pragma once
#include "audioeffectx.h"
#include "support/host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace rendertest {

// One call the frame made on the effect.
struct Call {
  enum Kind { Suspend, Resume, SetBlockSize, ProcessEvents, Process, SetParam } kind = Process;
  SInt32 n = 0;    // frames, block size, parameter index
  float value = 0; // parameter value
  float *in[2]{};  // pointers handed to processReplacing
  float *out[2]{};
  std::vector<VstMidiEvent> events; // copies of the delivered records
  SInt32 numEvents = 0;

  static Call Of(Kind k) {
    Call c;
    c.kind = k;
    return c;
  }
};

// Two parameters; processReplacing writes out0 = 2 * in0 and out1 = 3 * in1.
class TestEffect : public AudioEffectX {
public:
  explicit TestEffect(ComponentInstance ci) : AudioEffectX(ci, 1, 2) {}

  void processReplacing(float **inputs, float **outputs, SInt32 frames) override {
    Call c = Call::Of(Call::Process);
    c.n = frames;
    for (int i = 0; i < 2; ++i) {
      c.in[i] = inputs[i];
      c.out[i] = outputs[i];
    }
    log.push_back(c);
    if (!inputs[0] || !outputs[0])
      return;
    for (SInt32 k = 0; k < frames; ++k) {
      float a = inputs[0][k], b = inputs[1][k];
      outputs[0][k] = 2.0f * a;
      outputs[1][k] = 3.0f * b;
    }
  }
  SInt32 processEvents(VstEvents *ev) override {
    Call c = Call::Of(Call::ProcessEvents);
    c.numEvents = ev->numEvents;
    for (SInt32 i = 0; i < ev->numEvents; ++i)
      c.events.push_back(*reinterpret_cast<VstMidiEvent *>(VstEventSlots(ev)[i]));
    log.push_back(std::move(c));
    return 1;
  }
  void suspend() override { log.push_back(Call::Of(Call::Suspend)); }
  void resume() override { log.push_back(Call::Of(Call::Resume)); }
  void setBlockSize(SInt32 frames) override {
    Call c = Call::Of(Call::SetBlockSize);
    c.n = frames;
    log.push_back(c);
    AudioEffectX::setBlockSize(frames);
  }
  void setParameter(SInt32 index, float value) override {
    Call c = Call::Of(Call::SetParam);
    c.n = index;
    c.value = value;
    log.push_back(c);
    if (index >= 0 && index < 2)
      params[index] = value;
  }
  float getParameter(SInt32 index) override {
    return index >= 0 && index < 2 ? params[index] : 0.0f;
  }

  std::vector<Call> Calls(Call::Kind kind) const {
    std::vector<Call> out;
    for (const auto &c : log)
      if (c.kind == kind)
        out.push_back(c);
    return out;
  }
  // The calls as short text, for order checks: "S", "R", "B2048", "E3", "P512", "V1=0.25".
  std::string Trace() const {
    std::string s;
    for (const auto &c : log) {
      if (!s.empty())
        s += ' ';
      switch (c.kind) {
      case Call::Suspend:
        s += "S";
        break;
      case Call::Resume:
        s += "R";
        break;
      case Call::SetBlockSize:
        s += "B" + std::to_string(c.n);
        break;
      case Call::ProcessEvents:
        s += "E" + std::to_string(c.numEvents);
        break;
      case Call::Process:
        s += "P" + std::to_string(c.n);
        break;
      case Call::SetParam: {
        char buf[48];
        std::snprintf(buf, sizeof buf, "V%d=%g", int(c.n), double(c.value));
        s += buf;
        break;
      }
      }
    }
    return s;
  }

  // The frame's own state, read the way an effect could.
  SInt32 BlockSize() const { return blockSize; }

  std::vector<Call> log;
  float params[2]{0.0f, 0.0f};
};

// The same effect declaring one input and two outputs.
class MonoInEffect : public TestEffect {
public:
  explicit MonoInEffect(ComponentInstance ci) : TestEffect(ci) { setNumInputs(1); }
};

template <class E> ComponentResult TestEntry(ComponentParameters *params, Handle storage) {
  return ComponentEntryPoint<E>::Dispatch(params, reinterpret_cast<E *>(storage));
}

inline Component TestEffectComponent() {
  static Component c = [] {
    ComponentDescription d{kAudioUnitType_MusicEffect, MakeFourCC("Tst1"), kVorlenManufacturer, 0,
                           0};
    return RegisterComponentEntry(&d, "Orv: render test effect", 0x10000, TestEntry<TestEffect>);
  }();
  return c;
}

inline Component MonoInEffectComponent() {
  static Component c = [] {
    ComponentDescription d{kAudioUnitType_MusicEffect, MakeFourCC("Tst2"), kVorlenManufacturer, 0,
                           0};
    return RegisterComponentEntry(&d, "Orv: mono-in test effect", 0x10000, TestEntry<MonoInEffect>);
  }();
  return c;
}

// A host around one opened unit: its source is a render callback that copies
// `input` (one vector per channel) into the unit's input buffers.
class Host {
public:
  Host(Component c, UInt32 inChannels, UInt32 outChannels, double rate = 44100.0)
      : instance(c), input(inChannels), output(outChannels) {
    unit = instance.unit;
    EXPECT_EQ(instance.status, noErr);
    EXPECT_EQ(testhost::SetFormat(unit, kAudioUnitScope_Input, rate, inChannels), noErr);
    EXPECT_EQ(testhost::SetFormat(unit, kAudioUnitScope_Output, rate, outChannels), noErr);
    AURenderCallbackStruct cb{&Host::Source, this};
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback,
                                   kAudioUnitScope_Input, 0, &cb, sizeof(cb)),
              noErr);
  }

  OSStatus Initialize() { return AudioUnitInitialize(unit); }

  // Fills every input channel with a ramp, every value exact and distinct
  // (up to 9600 frames) and within the unit's input range: channel c,
  // frame k -> c * 300 + (k + 1) / 32.
  void FillInput(UInt32 frames) {
    for (size_t c = 0; c < input.size(); ++c) {
      input[c].resize(frames);
      for (UInt32 k = 0; k < frames; ++k)
        input[c][k] = float(c * 300) + float(k + 1) / 32.0f;
    }
  }

  // Renders into host-owned output buffers prefilled with `sentinel`; the
  // time stamp advances by the frames of each call.
  OSStatus Render(UInt32 frames, float sentinel = -7.0f) {
    if (input.empty() || input[0].size() < frames)
      FillInput(frames);
    std::vector<unsigned char> storage(AudioBufferListSize(UInt32(output.size())));
    list = reinterpret_cast<AudioBufferList *>(storage.data());
    list->mNumberBuffers = UInt32(output.size());
    for (size_t c = 0; c < output.size(); ++c) {
      output[c].assign(frames, sentinel);
      list->mBuffers[c] = {1, frames * 4, output[c].data()};
    }
    AudioTimeStamp ts{};
    ts.mSampleTime = sampleTime;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    flags = 0;
    OSStatus r = AudioUnitRender(unit, &flags, &ts, 0, frames, list);
    list = nullptr;
    sampleTime += frames;
    return r;
  }

  static OSStatus Source(void *refCon, AudioUnitRenderActionFlags *ioFlags, const AudioTimeStamp *,
                         UInt32, UInt32 frames, AudioBufferList *io) {
    Host *h = static_cast<Host *>(refCon);
    ++h->pulls;
    if (h->sourceError)
      return h->sourceError;
    if (h->sourceSilent)
      *ioFlags |= kAudioUnitRenderAction_OutputIsSilence;
    if (h->sourceBuffers >= 0)
      io->mNumberBuffers = UInt32(h->sourceBuffers);
    for (UInt32 c = 0; c < io->mNumberBuffers && c < h->input.size(); ++c)
      std::memcpy(io->mBuffers[c].mData, h->input[c].data(), frames * 4);
    return noErr;
  }

  testhost::Instance instance;
  AudioUnit unit = nullptr;
  std::vector<std::vector<float>> input;
  std::vector<std::vector<float>> output;
  AudioBufferList *list = nullptr;
  AudioUnitRenderActionFlags flags = 0;
  double sampleTime = 0.0;
  // Source behaviour.
  OSStatus sourceError = noErr;
  bool sourceSilent = false;
  int sourceBuffers = -1; // >= 0: the source reports this many buffers
  int pulls = 0;
};

inline OSStatus SetGlobalUInt32(AudioUnit unit, AudioUnitPropertyID id, UInt32 v) {
  return AudioUnitSetProperty(unit, id, kAudioUnitScope_Global, 0, &v, sizeof(v));
}

} // namespace rendertest
