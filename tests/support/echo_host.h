// A host around one opened Vorlen unit, as the conformance, real-time and
// thread tests drive it: stereo float at a chosen rate, input from a render
// callback that copies host-owned channels, output into host-owned buffers.
// Nothing here allocates once the unit is configured, so a render call can be
// watched on its own. One thread renders; others may use `unit` directly.
#pragma once
#include "support/host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testhost {

class EchoHost {
public:
  explicit EchoHost(double rate = 44100.0, UInt32 maxFrames = 4096, bool configure = true)
      : rate_(rate), maxFrames_(maxFrames) {
    unit = instance.unit;
    for (auto *channels : {&input, &output})
      for (auto &c : *channels)
        c.assign(maxFrames, 0.0f);
    if (configure)
      Configure();
  }

  // Formats, maximum frames and the input callback; the unit must be
  // uninitialised. Reports the first refusal.
  OSStatus Configure() {
    OSStatus r = SetFormat(unit, kAudioUnitScope_Input, rate_, 2);
    if (r == noErr)
      r = SetFormat(unit, kAudioUnitScope_Output, rate_, 2);
    if (r == noErr)
      r = SetMaxFrames(maxFrames_);
    AURenderCallbackStruct cb{&EchoHost::Source, this};
    if (r == noErr)
      r = AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                               &cb, sizeof cb);
    return r;
  }

  OSStatus SetMaxFrames(UInt32 frames) {
    const OSStatus r = AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice,
                                            kAudioUnitScope_Global, 0, &frames, sizeof frames);
    if (r == noErr && frames > maxFrames_) {
      maxFrames_ = frames;
      for (auto *channels : {&input, &output})
        for (auto &c : *channels)
          c.resize(frames);
    }
    return r;
  }

  OSStatus Initialize() { return AudioUnitInitialize(unit); }

  // Input for every later block (the channels' contents, repeated): white
  // noise of the given peak from a fixed seed, or silence.
  void Noise(float peak, uint32_t seed = 1) {
    for (auto &c : input)
      for (float &x : c) {
        seed = seed * 1664525u + 1013904223u;
        x = peak * (float(seed >> 8) / float(1u << 23) - 1.0f);
      }
  }
  void Silence() {
    for (auto &c : input)
      std::fill(c.begin(), c.end(), 0.0f);
  }

  // Renders `frames` into the host buffers (out of place), or with NULL
  // buffers so that the unit renders into its own (`ownBuffers`); `Out(c)`
  // then points at the samples. The time stamp advances by the frames.
  OSStatus Render(UInt32 frames, bool ownBuffers = false) {
    list_.list.mNumberBuffers = 2;
    for (UInt32 c = 0; c < 2; ++c)
      Buffers()[c] = {1, frames * 4, ownBuffers ? nullptr : output[c].data()};
    AudioTimeStamp ts{};
    ts.mSampleTime = sampleTime;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    flags = 0;
    const OSStatus r = AudioUnitRender(unit, &flags, &ts, 0, frames, &list_.list);
    sampleTime += frames;
    return r;
  }
  const float *Out(UInt32 c) const { return static_cast<const float *>(Buffers()[c].mData); }

  // Renders `seconds` of audio in blocks of `block` frames and calls
  // check(left, right, frames) after each; stops at the first error.
  template <class F> OSStatus RenderFor(double seconds, UInt32 block, F check) {
    for (double done = 0; done < seconds * rate_; done += block) {
      const OSStatus r = Render(block);
      if (r != noErr)
        return r;
      check(Out(0), Out(1), block);
    }
    return noErr;
  }

  OSStatus SetParameter(AudioUnitParameterID id, float value) {
    return AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0);
  }
  float Parameter(AudioUnitParameterID id) const {
    AudioUnitParameterValue v = -1.0f;
    EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v), noErr);
    return v;
  }
  OSStatus SetGlobal(AudioUnitPropertyID id, UInt32 value) {
    return AudioUnitSetProperty(unit, id, kAudioUnitScope_Global, 0, &value, sizeof value);
  }

  // The class-info state (caller releases), or NULL.
  CFPropertyListRef CopyState() const {
    CFPropertyListRef state = nullptr;
    UInt32 size = sizeof state;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state,
                             &size) != noErr)
      return nullptr;
    return state;
  }
  OSStatus RestoreState(CFPropertyListRef state) {
    return AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                &state, sizeof state);
  }

  double Rate() const { return rate_; }

  Instance instance;
  AudioUnit unit = nullptr;
  std::vector<float> input[2];
  std::vector<float> output[2];
  double sampleTime = 0.0;
  AudioUnitRenderActionFlags flags = 0;
  bool sourceSilent = false; // the source flags its buffers as silence

private:
  AudioBuffer *Buffers() { return &list_.list.mBuffers[0]; }
  const AudioBuffer *Buffers() const { return &list_.list.mBuffers[0]; }

  // The input channels are one stream, repeated: frame t of the render
  // reads frame t modulo their length, whatever the block sizes.
  static OSStatus Source(void *refCon, AudioUnitRenderActionFlags *ioFlags,
                         const AudioTimeStamp *ts, UInt32, UInt32 frames, AudioBufferList *io) {
    EchoHost *h = static_cast<EchoHost *>(refCon);
    if (h->sourceSilent)
      *ioFlags |= kAudioUnitRenderAction_OutputIsSilence;
    const size_t length = h->input[0].size();
    const size_t start = size_t(ts->mSampleTime) % length;
    for (UInt32 c = 0; c < io->mNumberBuffers && c < 2; ++c) {
      float *out = static_cast<float *>(io->mBuffers[c].mData);
      if (!out)
        continue;
      size_t from = start;
      for (UInt32 done = 0; done < frames;) {
        const size_t n = std::min<size_t>(frames - done, length - from);
        std::memcpy(out + done, h->input[c].data() + from, n * 4);
        done += UInt32(n);
        from = 0;
      }
    }
    return noErr;
  }

  double rate_;
  UInt32 maxFrames_;
  struct {
    AudioBufferList list;
    AudioBuffer second;
  } list_{};
};

// Every sample finite, and no subnormal value unless it is exactly 0.
inline bool Healthy(const float *x, UInt32 frames) {
  for (UInt32 k = 0; k < frames; ++k)
    if (!std::isfinite(x[k]) || std::fpclassify(x[k]) == FP_SUBNORMAL)
      return false;
  return true;
}

} // namespace testhost
