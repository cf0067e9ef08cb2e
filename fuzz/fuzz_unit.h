// Shared by the fuzz targets: one instance of the linked-in effect opened by
// the unit client, as every host opens it (stereo float at 44.1 kHz, input
// from the client's render callback), rendered into host buffers whose output
// must stay finite. Everything runs on the fuzzer's one thread.
#pragma once
#include <AudioUnit/AudioUnit.h>

#include "PluginEntry.h"
#include "UnitClient.h"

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
    if (!client.Open(component).Ok())
      Fail("the effect opens");
    unit = client.Get();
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
  }
  Unit(const Unit &) = delete;
  Unit &operator=(const Unit &) = delete;

  // Stereo float at 44.1 kHz, at most kMaxFrames per call, input from the
  // client; the unit must be uninitialised.
  void Configure() {
    if (!client.SetStereoFormat(44100.0).Ok())
      Fail("stereo float at 44.1 kHz is accepted");
    if (!client.SetMaximumFrames(kMaxFrames).Ok())
      Fail("4096 frames per call are accepted");
    if (!client.ConnectInput().Ok())
      Fail("an input callback is accepted");
  }

  OSStatus Initialize() { return client.Initialize().Code(); }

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
    if (!client.RestoreState(factory).Ok())
      Fail("the factory state restores");
    (void)client.SetBypass(false);
  }

  // The class-info state (the caller releases it); a unit that cannot save fails.
  CFPropertyListRef CopyState() {
    vorlen::CFHolder<CFPropertyListRef> state;
    if (!client.CopyState(state).Ok())
      Fail("the unit saves its state");
    return state.release();
  }

  // Renders `frames` (at most kMaxFrames) of the input into host buffers; a
  // successful render must leave finite samples in both.
  OSStatus Render(UInt32 frames) {
    const float *in[2] = {input[0].data(), input[1].data()};
    float *out[2] = {output[0].data(), output[1].data()};
    client.SetSampleTime(sampleTime);
    const OSStatus r = client.Render(in, out, frames);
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
      if (client.GetParameter(id, v) != noErr || !(v >= 0.0f) || !(v <= 1.0f))
        Fail("every parameter stays within 0-1");
    }
  }

  vorlen::UnitClient client;
  AudioUnit unit = nullptr;
  CFPropertyListRef factory = nullptr; // Shared(): the state right after initialisation
  std::vector<float> input[2];
  std::vector<float> output[2];
  double sampleTime = 0.0;
};

} // namespace fuzzunit
