// The echo as this host sees it: the component bundle registered with the
// Component Manager, one instance opened, and every interaction made through
// the Audio Unit C API (properties, parameters, class-info state).
#pragma once
#include <AudioUnit/AudioUnit.h>
#include <VorlenIdentity.h>

#include <string>
#include <utility>
#include <vector>

namespace vorlen {

// The bundle used when --component is not given: Vorlen.component next to
// the executable, else in ../lib/vorlen from it (an install), else the one of
// the build tree.
std::string DefaultComponentPath();

// Owns a Core Foundation reference.
template <class T> class CFHolder {
public:
  CFHolder() = default;
  explicit CFHolder(T ref) : ref_(ref) {}
  CFHolder(const CFHolder &) = delete;
  CFHolder &operator=(const CFHolder &) = delete;
  CFHolder(CFHolder &&o) noexcept : ref_(std::exchange(o.ref_, nullptr)) {}
  CFHolder &operator=(CFHolder &&o) noexcept {
    if (this != &o) {
      if (ref_)
        CFRelease(ref_);
      ref_ = std::exchange(o.ref_, nullptr);
    }
    return *this;
  }
  ~CFHolder() {
    if (ref_)
      CFRelease(ref_);
  }
  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

private:
  T ref_ = nullptr;
};

class HostUnit {
public:
  struct Parameter {
    AudioUnitParameterID id;
    std::string name;
    std::string unitName;
    AudioUnitParameterInfo info;
  };

  // Registers the bundle and opens the effect; a CliError naming the bundle
  // when either fails.
  explicit HostUnit(const std::string &bundlePath);
  ~HostUnit();
  HostUnit(const HostUnit &) = delete;
  HostUnit &operator=(const HostUnit &) = delete;

  AudioUnit Get() const { return unit_; }
  Component GetComponent() const { return component_; }
  const std::string &BundlePath() const { return bundlePath_; }

  // Input and output: canonical 32-bit float, non-interleaved, two channels.
  void SetStereoFormat(double sampleRate);
  // Raises the maximum frames per render call when `frames` is above it.
  void EnsureMaximumFrames(UInt32 frames);
  void SetRenderCallback(AURenderCallback proc, void *refCon);
  void Initialize();
  void SetBypass(bool on);

  // The unit's parameters, read once through properties 3 and 4.
  const std::vector<Parameter> &Parameters();
  // "Swell" (any case) or an index; a usage error listing the names otherwise.
  const Parameter &FindParameter(const std::string &nameOrIndex, const std::string &option);
  float GetParameter(AudioUnitParameterID id);
  void SetParameter(AudioUnitParameterID id, float value);
  // The unit's display of a value (property 33), or "" when it gives none.
  std::string ValueText(AudioUnitParameterID id, float value);

  // The class-info state, owned by the caller.
  CFHolder<CFPropertyListRef> CopyState();
  // Restores a state; a failure names `source`.
  void RestoreState(CFPropertyListRef state, const std::string &source);

private:
  std::string bundlePath_;
  Component component_ = nullptr;
  AudioUnit unit_ = nullptr;
  bool initialized_ = false;
  bool parametersRead_ = false;
  std::vector<Parameter> parameters_;
};

// Parses "NAME=VALUE" settings against the unit and applies them in order.
// Values must be numbers from 0 to 1.
std::vector<std::pair<AudioUnitParameterID, float>>
ParseSettings(HostUnit &unit, const std::vector<std::string> &sets);
void ApplySettings(HostUnit &unit,
                   const std::vector<std::pair<AudioUnitParameterID, float>> &values);

// Property-list files: read (size-bounded) and written atomically (XML).
CFHolder<CFPropertyListRef> ReadPropertyListFile(const std::string &path);
void WritePropertyListFile(const std::string &path, CFPropertyListRef plist);

std::string CFStringToStd(CFStringRef s);

} // namespace vorlen
