// Restores arbitrary bytes as a saved state: the bytes are read as a property
// list (XML or binary) and, when that succeeds, written to the class-info
// property of one open instance of the effect, the way a host restores a
// document. Any crash, out-of-bounds read or undefined behaviour is a finding.
#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CoreFoundation.h>

#include "PluginEntry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

AudioUnit OpenOnce() {
  static AudioUnit unit = [] {
    AudioUnit u = nullptr;
    Component c = RegisterVorlenInProcess();
    if (!c || OpenAComponent(c, &u) != noErr)
      std::abort();
    return u;
  }();
  return unit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  AudioUnit unit = OpenOnce();
  CFDataRef bytes = CFDataCreate(nullptr, data, CFIndex(size));
  if (!bytes)
    return 0;
  CFPropertyListRef state =
      CFPropertyListCreateWithData(nullptr, bytes, kCFPropertyListImmutable, nullptr, nullptr);
  CFRelease(bytes);
  if (!state)
    return 0;
  AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state,
                       sizeof(state));
  CFRelease(state);

  // The unit must still answer with a state of its own after any restore.
  CFPropertyListRef saved = nullptr;
  UInt32 savedSize = sizeof(saved);
  if (AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &saved,
                           &savedSize) != noErr ||
      !saved)
    std::abort();
  CFRelease(saved);
  return 0;
}
