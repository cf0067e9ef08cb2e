// A host around one opened Vorlen unit, as the conformance, real-time and
// thread tests drive it: the unit client at a chosen rate, its input a stream
// of host-owned channels that repeats, its output in host-owned buffers or
// the unit's own. Nothing here allocates once the unit is configured, so a
// render call can be watched on its own. One thread renders; others may use
// `unit` directly.
#pragma once
#include "support/host.h"

#include "UnitClient.h"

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
    const vorlen::UnitStatus opened = client.Open(VorlenComponent());
    EXPECT_TRUE(opened.Ok()) << opened.Message();
    unit = client.Get();
    for (auto *channels : {&input, &output, &block_})
      for (auto &c : *channels)
        c.assign(maxFrames, 0.0f);
    if (configure)
      Configure();
  }

  // Formats, maximum frames and the input callback; the unit must be
  // uninitialised. Reports the first refusal.
  OSStatus Configure() {
    vorlen::UnitStatus s = client.SetStereoFormat(rate_);
    OSStatus r = s.Code();
    if (r == noErr)
      r = SetMaxFrames(maxFrames_);
    if (r == noErr)
      r = client.ConnectInput().Code();
    return r;
  }

  OSStatus SetMaxFrames(UInt32 frames) {
    const OSStatus r = client.SetMaximumFrames(frames).Code();
    if (r == noErr && frames > maxFrames_) {
      maxFrames_ = frames;
      for (auto *channels : {&input, &output, &block_})
        for (auto &c : *channels)
          c.resize(frames);
    }
    return r;
  }

  OSStatus Initialize() { return client.Initialize().Code(); }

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
  // then points at the samples. The input is the stream from `sampleTime`
  // on: frame t of the render reads frame t modulo the channels' length,
  // whatever the block sizes. The time stamp advances by the frames.
  OSStatus Render(UInt32 frames, bool ownBuffers = false) {
    const size_t length = input[0].size();
    const size_t fill = std::min<size_t>(frames, block_[0].size());
    for (UInt32 c = 0; c < 2; ++c) {
      size_t from = size_t(sampleTime) % length;
      for (size_t done = 0; done < fill;) {
        const size_t n = std::min(fill - done, length - from);
        std::memcpy(block_[c].data() + done, input[c].data() + from, n * 4);
        done += n;
        from = 0;
      }
    }
    const float *in[2] = {block_[0].data(), block_[1].data()};
    float *out[2] = {output[0].data(), output[1].data()};
    client.SetSampleTime(sampleTime);
    const OSStatus r = client.Render(in, ownBuffers ? nullptr : out, frames, sourceSilent);
    sampleTime += frames;
    return r;
  }
  const float *Out(UInt32 c) const { return client.Output(c); }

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
    return client.SetParameter(id, value);
  }
  float Parameter(AudioUnitParameterID id) const {
    AudioUnitParameterValue v = -1.0f;
    EXPECT_EQ(client.GetParameter(id, v), noErr);
    return v;
  }
  // In-place processing goes through the client, which then copies the input.
  OSStatus SetGlobal(AudioUnitPropertyID id, UInt32 value) {
    if (id == kAudioUnitProperty_InPlaceProcessing)
      return client.SetInPlaceProcessing(value != 0).Code();
    return AudioUnitSetProperty(unit, id, kAudioUnitScope_Global, 0, &value, sizeof value);
  }

  // The class-info state (caller releases), or NULL.
  CFPropertyListRef CopyState() {
    vorlen::CFHolder<CFPropertyListRef> state;
    return client.CopyState(state).Ok() ? state.release() : nullptr;
  }
  OSStatus RestoreState(CFPropertyListRef state) { return client.RestoreState(state).Code(); }

  // The effect object behind the unit: T must be its exact class.
  template <class T> T *Object() const {
    return reinterpret_cast<T *>(GetComponentInstanceStorage(unit));
  }

  double Rate() const { return rate_; }

  vorlen::UnitClient client;
  AudioUnit unit = nullptr;
  std::vector<float> input[2];
  std::vector<float> output[2];
  double sampleTime = 0.0;
  bool sourceSilent = false; // the source flags its buffers as silence

private:
  double rate_;
  UInt32 maxFrames_;
  std::vector<float> block_[2]; // the stream's frames of the render in progress
};

// Every sample finite, and no subnormal value unless it is exactly 0.
inline bool Healthy(const float *x, UInt32 frames) {
  for (UInt32 k = 0; k < frames; ++k)
    if (!std::isfinite(x[k]) || std::fpclassify(x[k]) == FP_SUBNORMAL)
      return false;
  return true;
}

} // namespace testhost
