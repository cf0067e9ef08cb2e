// MIDI byte streams through MusicDeviceMIDIEvent, interleaved with renders
// of random lengths, while initialised, uninitialised and bypassed.
// Control changes drive the mapped parameters: each must stay inside its
// 0-1 range and every rendered sample finite.
#include "fuzz_unit.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzunit::OwnConfigFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  fuzzunit::Unit &u = fuzzunit::Unit::Shared();
  u.StartInput();
  bool initialized = true;
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0:
      if (initialized)
        AudioUnitUninitialize(u.unit);
      else if (u.Initialize() != noErr)
        fuzzunit::Fail("a stereo unit initialises");
      initialized = !initialized;
      break;
    case 1: {
      UInt32 on = in.ConsumeBool();
      AudioUnitSetProperty(u.unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on,
                           sizeof on);
      break;
    }
    case 2: {
      const OSStatus r = u.Render(in.ConsumeIntegralInRange<UInt32>(1, fuzzunit::Unit::kMaxFrames));
      if (initialized && r != noErr)
        fuzzunit::Fail("an initialised stereo unit renders");
      break;
    }
    default: {
      // Any status byte (running status is not part of this call), any data
      // bytes, any offset.
      const UInt32 status = in.ConsumeIntegral<UInt8>();
      const UInt32 data1 = in.ConsumeIntegral<UInt8>();
      const UInt32 data2 = in.ConsumeIntegral<UInt8>();
      const UInt32 offset = in.ConsumeBool() ? in.ConsumeIntegral<UInt32>()
                                             : in.ConsumeIntegralInRange<UInt32>(0, 4096);
      MusicDeviceMIDIEvent(u.unit, status, data1, data2, offset);
      break;
    }
    }
  }
  if (!initialized && u.Initialize() != noErr)
    fuzzunit::Fail("a stereo unit initialises");
  UInt32 off = 0;
  AudioUnitSetProperty(u.unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &off,
                       sizeof off);
  if (u.Render(1024) != noErr)
    fuzzunit::Fail("an initialised stereo unit renders");
  u.CheckParametersInRange();
  return 0;
}
