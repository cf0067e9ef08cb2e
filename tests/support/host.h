// Test helpers that reach an effect the way a host does: through the
// Component Manager and the Audio Unit C API.
#pragma once
#include <AudioUnit/AudioUnit.h>

#include <gtest/gtest.h>

#include "PluginEntry.h"

#include <VorlenIdentity.h>

namespace testhost {

inline Component VorlenComponent() {
  static Component c = RegisterVorlenInProcess();
  return c;
}

// An open instance, closed when it goes out of scope.
class Instance {
public:
  explicit Instance(Component c = VorlenComponent()) { status = OpenAComponent(c, &unit); }
  ~Instance() {
    if (unit)
      CloseComponent(unit);
  }
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;
  template <class T> T *Object() const {
    // The storage is the object the entry created: T must be its exact class.
    return reinterpret_cast<T *>(GetComponentInstanceStorage(unit));
  }
  AudioUnit unit = nullptr;
  OSErr status = 0;
};

inline AudioStreamBasicDescription CanonicalFormat(double rate, UInt32 channels) {
  AudioStreamBasicDescription f;
  FillOutASBDForLPCM(f, rate, channels, 32, 32, true, false, true);
  return f;
}

inline OSStatus SetFormat(AudioUnit unit, AudioUnitScope scope, double rate, UInt32 channels) {
  AudioStreamBasicDescription f = CanonicalFormat(rate, channels);
  return AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, sizeof(f));
}

} // namespace testhost
