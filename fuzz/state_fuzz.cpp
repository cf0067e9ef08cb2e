// Restores arbitrary bytes as a saved state: the bytes are read as a property
// list (XML or binary) and, when that succeeds, written to the class-info
// property of an initialised instance of the effect (back at its factory
// state), the way a host restores a document; then the instance renders. Any crash, out-of-bounds
// read or undefined behaviour is a finding, and so is a restore that leaves
// the unit unable to save or that poisons the audio (a non-finite sample).
#include "fuzz_unit.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzunit::OwnConfigFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CFDataRef bytes = CFDataCreate(nullptr, data, CFIndex(size));
  if (!bytes)
    return 0;
  CFPropertyListRef state =
      CFPropertyListCreateWithData(nullptr, bytes, kCFPropertyListImmutable, nullptr, nullptr);
  CFRelease(bytes);
  if (!state)
    return 0;

  fuzzunit::Unit &u = fuzzunit::Unit::Shared();
  u.StartInput();
  u.Render(256);
  AudioUnitSetProperty(u.unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state,
                       sizeof(state));
  CFRelease(state);

  // The unit must still answer with a state of its own after any restore.
  CFRelease(u.CopyState());

  // The restored settings drive the echo: it must stay finite.
  for (int i = 0; i < 4; ++i)
    if (u.Render(1024) != noErr)
      fuzzunit::Fail("an initialised stereo unit renders");
  return 0;
}
