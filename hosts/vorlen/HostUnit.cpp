#include "HostUnit.h"

#include "Cli.h"
#include "Files.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vorlen {

namespace {

std::string Code(OSStatus r) { return "error " + std::to_string(r); }

// Preset files are a few kilobytes; anything far larger is not one.
constexpr size_t kMaxPresetBytes = 4 << 20;

SInt32 DictInt(CFDictionaryRef dict, const char *key, bool *present) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  const void *v = CFDictionaryGetValue(dict, k);
  CFRelease(k);
  SInt32 out = 0;
  *present = v && CFGetTypeID(v) == CFNumberGetTypeID() &&
             CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &out);
  return out;
}

} // namespace

std::string CFStringToStd(CFStringRef s) {
  if (!s || CFGetTypeID(s) != CFStringGetTypeID())
    return "";
  CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string buf(static_cast<size_t>(max), '\0');
  if (!CFStringGetCString(s, buf.data(), max, kCFStringEncodingUTF8))
    return "";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

std::string DefaultComponentPath() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.find_last_of('/'));
    // Beside the program (a build folder), then where an install puts it.
    for (std::string candidate : {dir + "/Vorlen.component", dir + "/" + VORLEN_INSTALLED_COMPONENT})
      if (access((candidate + "/Contents/Info.plist").c_str(), R_OK) == 0) {
        char real[PATH_MAX];
        return realpath(candidate.c_str(), real) ? std::string(real) : candidate;
      }
  }
  return VORLEN_DEFAULT_COMPONENT;
}

HostUnit::HostUnit(const std::string &bundlePath) : bundlePath_(bundlePath) {
  long n = RegisterComponentBundleAtPath(bundlePath.c_str());
  if (n < 0) {
    std::string why = ComponentRegistrationError();
    Failure("component " + bundlePath + ": cannot load (" + (why.empty() ? Code(n) : why) + ")");
  }
  ComponentDescription desc{kVorlenType, kVorlenSubType, kVorlenManufacturer, 0, 0};
  component_ = FindNextComponent(nullptr, &desc);
  if (!component_)
    Failure("component " + bundlePath + ": holds no " + FourCC(kVorlenType) + "/" +
            FourCC(kVorlenSubType) + "/" + FourCC(kVorlenManufacturer) + " unit");
  OSErr r = OpenAComponent(component_, &unit_);
  if (r != noErr || !unit_)
    Failure("component " + bundlePath + ": the unit does not open (" + Code(r) + ")");
}

HostUnit::~HostUnit() {
  if (!unit_)
    return;
  if (initialized_)
    AudioUnitUninitialize(unit_);
  CloseComponent(unit_);
}

void HostUnit::SetStereoFormat(double sampleRate) {
  AudioStreamBasicDescription f;
  FillOutASBDForLPCM(f, sampleRate, 2, 32, 32, true, false, true);
  for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
    OSStatus r = AudioUnitSetProperty(unit_, kAudioUnitProperty_StreamFormat, scope, 0, &f, sizeof f);
    if (r != noErr)
      Failure("the unit refuses stereo float at " + std::to_string(static_cast<long>(sampleRate)) +
              " Hz (" + Code(r) + ")");
  }
}

void HostUnit::EnsureMaximumFrames(UInt32 frames) {
  UInt32 current = 0, size = sizeof current;
  OSStatus r = AudioUnitGetProperty(unit_, kAudioUnitProperty_MaximumFramesPerSlice,
                                    kAudioUnitScope_Global, 0, &current, &size);
  if (r == noErr && current >= frames)
    return;
  r = AudioUnitSetProperty(unit_, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                           &frames, sizeof frames);
  if (r != noErr)
    Failure("the unit refuses " + std::to_string(frames) + " frames per render call (" + Code(r) + ")");
}

void HostUnit::SetRenderCallback(AURenderCallback proc, void *refCon) {
  AURenderCallbackStruct cb{proc, refCon};
  OSStatus r = AudioUnitSetProperty(unit_, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input,
                                    0, &cb, sizeof cb);
  if (r != noErr)
    Failure("the unit refuses an input callback (" + Code(r) + ")");
}

void HostUnit::Initialize() {
  OSStatus r = AudioUnitInitialize(unit_);
  if (r != noErr)
    Failure("the unit does not initialise (" + Code(r) + ")");
  initialized_ = true;
}

void HostUnit::SetBypass(bool on) {
  UInt32 v = on ? 1 : 0;
  OSStatus r = AudioUnitSetProperty(unit_, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0,
                                    &v, sizeof v);
  if (r != noErr)
    Failure("--bypass: the unit refuses bypass (" + Code(r) + ")");
}

const std::vector<HostUnit::Parameter> &HostUnit::Parameters() {
  if (parametersRead_)
    return parameters_;
  parametersRead_ = true;
  UInt32 size = 0;
  Boolean writable = false;
  if (AudioUnitGetPropertyInfo(unit_, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                               &size, &writable) != noErr ||
      size == 0)
    return parameters_;
  std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
  size = static_cast<UInt32>(ids.size() * sizeof(AudioUnitParameterID));
  if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                           ids.data(), &size) != noErr)
    return parameters_;
  ids.resize(size / sizeof(AudioUnitParameterID));
  for (AudioUnitParameterID id : ids) {
    Parameter p{};
    p.id = id;
    UInt32 isz = sizeof p.info;
    if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id,
                             &p.info, &isz) != noErr) {
      p.name = std::to_string(id);
    } else {
      if ((p.info.flags & kAudioUnitParameterFlag_HasCFNameString) && p.info.cfNameString)
        p.name = CFStringToStd(p.info.cfNameString);
      if (p.name.empty())
        p.name.assign(p.info.name, strnlen(p.info.name, sizeof p.info.name));
      p.unitName = CFStringToStd(p.info.unitName);
      // The names belong to the host when the unit says so.
      if ((p.info.flags & kAudioUnitParameterFlag_CFNameRelease)) {
        if (p.info.cfNameString)
          CFRelease(p.info.cfNameString);
        if (p.info.unitName)
          CFRelease(p.info.unitName);
      }
      p.info.cfNameString = nullptr;
      p.info.unitName = nullptr;
    }
    parameters_.push_back(p);
  }
  return parameters_;
}

const HostUnit::Parameter &HostUnit::FindParameter(const std::string &key, const std::string &option) {
  const auto &params = Parameters();
  for (const auto &p : params)
    if (Lower(p.name) == Lower(key))
      return p;
  if (auto index = ParseInteger(key)) {
    for (const auto &p : params)
      if (static_cast<long long>(p.id) == *index)
        return p;
  }
  std::string names;
  for (const auto &p : params)
    names += (names.empty() ? "" : ", ") + ("\"" + p.name + "\"");
  if (names.empty())
    UsageError(option + ": unknown parameter '" + key + "' (the unit reports no parameters)");
  UsageError(option + ": unknown parameter '" + key + "'; valid: " + names + " or an index 0-" +
             std::to_string(params.size() - 1));
}

float HostUnit::GetParameter(AudioUnitParameterID id) {
  AudioUnitParameterValue v = 0;
  OSStatus r = AudioUnitGetParameter(unit_, id, kAudioUnitScope_Global, 0, &v);
  if (r != noErr)
    Failure("parameter " + std::to_string(id) + ": cannot be read (" + Code(r) + ")");
  return v;
}

void HostUnit::SetParameter(AudioUnitParameterID id, float value) {
  OSStatus r = AudioUnitSetParameter(unit_, id, kAudioUnitScope_Global, 0, value, 0);
  if (r != noErr)
    Failure("parameter " + std::to_string(id) + ": the unit refuses " + std::to_string(value) + " (" +
            Code(r) + ")");
}

std::string HostUnit::ValueText(AudioUnitParameterID id, float value) {
  AudioUnitParameterStringFromValue sfv{id, &value, nullptr};
  UInt32 size = sizeof sfv;
  if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global,
                           0, &sfv, &size) != noErr ||
      !sfv.outString)
    return "";
  std::string text = CFStringToStd(sfv.outString);
  CFRelease(sfv.outString);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.pop_back();
  return text;
}

CFHolder<CFPropertyListRef> HostUnit::CopyState() {
  CFPropertyListRef state = nullptr;
  UInt32 size = sizeof state;
  OSStatus r = AudioUnitGetProperty(unit_, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                    &state, &size);
  if (r != noErr || !state)
    Failure("the unit does not give its state (" + Code(r) + ")");
  return CFHolder<CFPropertyListRef>(state);
}

void HostUnit::RestoreState(CFPropertyListRef state, const std::string &source) {
  if (!state || CFGetTypeID(state) != CFDictionaryGetTypeID())
    Failure(source + ": not a preset (the property list is not a dictionary)");
  auto dict = static_cast<CFDictionaryRef>(state);
  bool hasSub = false, hasMan = false;
  SInt32 sub = DictInt(dict, kAUPresetSubtypeKey, &hasSub);
  SInt32 man = DictInt(dict, kAUPresetManufacturerKey, &hasMan);
  if (hasSub && hasMan &&
      (static_cast<OSType>(sub) != kVorlenSubType || static_cast<OSType>(man) != kVorlenManufacturer))
    Failure(source + ": a preset of another unit ('" + FourCC(static_cast<OSType>(sub)) + "' by '" +
            FourCC(static_cast<OSType>(man)) + "')");
  OSStatus r = AudioUnitSetProperty(unit_, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                    &state, sizeof state);
  if (r == kAudioUnitErr_InvalidPropertyValue)
    Failure(source +
            ": the unit refuses this preset (missing identity keys, another version, "
            "another unit, or a value that is not a finite number; " +
            Code(r) + ")");
  if (r != noErr)
    Failure(source + ": the unit refuses this preset (" + Code(r) + ")");
}

std::vector<std::pair<AudioUnitParameterID, float>> ParseSettings(HostUnit &unit,
                                                                  const std::vector<std::string> &sets) {
  std::vector<std::pair<AudioUnitParameterID, float>> out;
  for (const std::string &s : sets) {
    size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0)
      UsageError("--set " + s + ": expected NAME=VALUE");
    std::string name = s.substr(0, eq), text = s.substr(eq + 1);
    const auto &p = unit.FindParameter(name, "--set " + s);
    auto v = ParseDouble(text);
    if (!v)
      UsageError("--set " + s + ": '" + text + "' is not a number");
    if (*v < 0.0 || *v > 1.0)
      UsageError("--set " + s + ": value must be from 0 to 1");
    out.emplace_back(p.id, static_cast<float>(*v));
  }
  return out;
}

void ApplySettings(HostUnit &unit, const std::vector<std::pair<AudioUnitParameterID, float>> &values) {
  for (const auto &[id, v] : values)
    unit.SetParameter(id, v);
}

CFHolder<CFPropertyListRef> ReadPropertyListFile(const std::string &path) {
  std::string bytes = ReadSmallFile(path, kMaxPresetBytes);
  if (bytes.empty())
    Failure(path + ": empty file, not a preset");
  CFHolder<CFDataRef> data(
      CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()), static_cast<CFIndex>(bytes.size())));
  CFErrorRef error = nullptr;
  CFPropertyListRef plist =
      CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, &error);
  if (!plist) {
    std::string why;
    if (error) {
      CFHolder<CFStringRef> desc(CFErrorCopyDescription(error));
      why = CFStringToStd(desc.get());
      CFRelease(error);
    }
    Failure(path + ": not a property list" + (why.empty() ? "" : " (" + why + ")"));
  }
  if (error)
    CFRelease(error);
  return CFHolder<CFPropertyListRef>(plist);
}

void WritePropertyListFile(const std::string &path, CFPropertyListRef plist) {
  AtomicOutput out(path);
  CFHolder<CFDataRef> data(
      CFPropertyListCreateData(nullptr, plist, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
  if (!data)
    Failure(path + ": the state cannot be written as a property list");
  FILE *f = std::fopen(out.TempPath().c_str(), "wb");
  if (!f)
    Failure(path + ": cannot write");
  size_t n = static_cast<size_t>(CFDataGetLength(data.get()));
  bool ok = std::fwrite(CFDataGetBytePtr(data.get()), 1, n, f) == n;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok)
    Failure(path + ": write error");
  out.Commit();
}

} // namespace vorlen
