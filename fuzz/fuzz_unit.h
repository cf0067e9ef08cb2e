// Shared by the fuzz targets: one instance of the linked-in effect opened the
// way a host opens it (stereo float at 44.1 kHz, input from a render
// callback), rendered into host buffers whose output must stay finite.
// Everything runs on the fuzzer's one thread.
#pragma once
#include <AudioUnit/AudioUnit.h>

#include "PluginEntry.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

namespace fuzzunit {

// A failed invariant: say which, then abort so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char *what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline AudioStreamBasicDescription StereoFloat(double rate) {
  AudioStreamBasicDescription f;
  FillOutASBDForLPCM(f, rate, 2, 32, 32, true, false, true);
  return f;
}

// The effect keeps its controller map under $XDG_CONFIG_HOME: give the
// fuzzer a folder of its own, removed at exit.
inline std::string OwnConfigFolder() {
  // A plain array: it must outlive the exit handler that removes the folder.
  static char folder[4096];
  if (!folder[0]) {
    const std::string pattern =
        std::filesystem::temp_directory_path().string() + "/vorlen-fuzz-XXXXXX";
    if (pattern.size() >= sizeof folder)
      Fail("a temporary config folder can be named");
    std::memcpy(folder, pattern.c_str(), pattern.size() + 1);
    if (!mkdtemp(folder))
      Fail("a temporary config folder can be made");
    setenv("XDG_CONFIG_HOME", folder, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
  }
  return folder;
}

class Unit {
public:
  static constexpr UInt32 kMaxFrames = 4096;

  Unit() {
    static Component component = RegisterVorlenInProcess();
    if (!component || OpenAComponent(component, &unit) != noErr || !unit)
      Fail("the effect opens");
    // A steady, deterministic input: a soft sine on the left, its echo on the right.
    for (UInt32 c = 0; c < 2; ++c) {
      input[c].resize(kMaxFrames);
      output[c].resize(kMaxFrames);
      for (UInt32 k = 0; k < kMaxFrames; ++k)
        input[c][k] = 0.5f * float(std::sin(0.01 * double(k) * double(c + 1)));
    }
    Configure();
  }
  ~Unit() {
    if (factory)
      CFRelease(factory);
    CloseComponent(unit);
  }
  Unit(const Unit &) = delete;
  Unit &operator=(const Unit &) = delete;

  // Stereo float at 44.1 kHz, at most kMaxFrames per call, input from this
  // object; the unit must be uninitialised.
  void Configure() {
    const AudioStreamBasicDescription f = StereoFloat(44100.0);
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
      if (AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, sizeof f))
        Fail("stereo float at 44.1 kHz is accepted");
    UInt32 frames = kMaxFrames;
    if (AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global,
                             0, &frames, sizeof frames))
      Fail("4096 frames per call are accepted");
    AURenderCallbackStruct cb{&Unit::Source, this};
    if (AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                             &cb, sizeof cb))
      Fail("an input callback is accepted");
  }

  OSStatus Initialize() { return AudioUnitInitialize(unit); }
  static AURenderCallback SourceProc() { return &Unit::Source; }

  // One initialised instance kept for the whole run: preparing the tape
  // model costs far more than a fuzz input, so targets whose inputs need no
  // fresh construction share this one. Each input starts from the factory
  // state (StartInput); the tape keeps what earlier inputs played, which is
  // harmless because every render is checked right away.
  static Unit &Shared() {
    static Unit *shared = [] {
      Unit *u = new Unit;
      if (u->Initialize() != noErr)
        Fail("a stereo unit initialises");
      u->factory = u->CopyState();
      return u;
    }();
    return *shared;
  }
  void StartInput() {
    if (AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                             &factory, sizeof factory) != noErr)
      Fail("the factory state restores");
    UInt32 off = 0;
    AudioUnitSetProperty(unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &off,
                         sizeof off);
  }

  // The class-info state (the caller releases it); a unit that cannot save fails.
  CFPropertyListRef CopyState() const {
    CFPropertyListRef state = nullptr;
    UInt32 size = sizeof state;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state,
                             &size) != noErr ||
        !state)
      Fail("the unit saves its state");
    return state;
  }

  // Renders `frames` (at most kMaxFrames) into host buffers; a successful
  // render must leave finite samples in both.
  OSStatus Render(UInt32 frames) {
    struct {
      AudioBufferList list;
      AudioBuffer second;
    } buffers;
    buffers.list.mNumberBuffers = 2;
    for (UInt32 c = 0; c < 2; ++c)
      (&buffers.list.mBuffers[0])[c] = {1, frames * 4, output[c].data()};
    AudioTimeStamp ts{};
    ts.mSampleTime = sampleTime;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    const OSStatus r = AudioUnitRender(unit, &flags, &ts, 0, frames, &buffers.list);
    sampleTime += frames;
    if (r == noErr)
      for (UInt32 c = 0; c < 2; ++c)
        for (UInt32 k = 0; k < frames; ++k)
          if (!std::isfinite(output[c][k]))
            Fail("a successful render writes finite samples");
    return r;
  }

  // Whatever reached it, every one of the effect's parameters reads within 0-1.
  void CheckParametersInRange() {
    for (AudioUnitParameterID id = 0; id < 8; ++id) {
      AudioUnitParameterValue v = -1;
      if (AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v) != noErr || !(v >= 0.0f) ||
          !(v <= 1.0f))
        Fail("every parameter stays within 0-1");
    }
  }

  AudioUnit unit = nullptr;
  CFPropertyListRef factory = nullptr; // Shared(): the state right after initialisation
  std::vector<float> input[2];
  std::vector<float> output[2];
  double sampleTime = 0.0;

private:
  static OSStatus Source(void *refCon, AudioUnitRenderActionFlags *, const AudioTimeStamp *, UInt32,
                         UInt32 frames, AudioBufferList *io) {
    Unit *u = static_cast<Unit *>(refCon);
    if (frames > kMaxFrames)
      return kAudioUnitErr_TooManyFramesToProcess;
    for (UInt32 c = 0; c < io->mNumberBuffers && c < 2; ++c)
      if (io->mBuffers[c].mData && io->mBuffers[c].mDataByteSize >= frames * 4)
        std::memcpy(io->mBuffers[c].mData, u->input[c].data(), frames * 4);
    return noErr;
  }
};

} // namespace fuzzunit
