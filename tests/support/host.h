// Test helpers that reach an effect the way a host does: through the
// Component Manager and the Audio Unit C API.
#pragma once
#include <AudioUnit/AudioUnit.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "PluginEntry.h"

namespace testhost {

// How many of this process's threads carry `name` (as /proc shows it).
inline size_t ThreadsNamed(const std::string &name) {
  size_t n = 0;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name)
      ++n;
  }
  return n;
}

inline Component VorlenComponent() {
  static Component c = RegisterVorlenInProcess();
  return c;
}

// An open instance, closed when it goes out of scope.
class Instance {
public:
  explicit Instance(Component c = VorlenComponent()) {
    status = OpenAComponent(c, &unit);
  }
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
