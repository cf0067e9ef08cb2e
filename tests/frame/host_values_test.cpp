// Values a host or a source may hand the unit that are not usable numbers:
// a parameter value that is not finite is refused on every path (and
// changes nothing), one outside 0 to 1 is held at the range's nearer end,
// and input samples that are not finite or far beyond full scale are
// cleaned before the echo sees them. Each case is rendered beside a unit
// that was given the usable equivalent: the two must match bit for bit.
#include "render_fixture.h"

#include "platform/cf_test_support.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace rendertest;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kBase[8] = {0.7f, 0.45f, 0.8f, 0.6f, 1.0f, 0.0f, 1.0f, 0.0f};

enum class Path { Set, Scheduled, ScheduledRamp, ValueToText, RestoreData, RestoreBank };

const char *PathName(Path p) {
  switch (p) {
  case Path::Set:
    return "AudioUnitSetParameter";
  case Path::Scheduled:
    return "scheduled event";
  case Path::ScheduledRamp:
    return "scheduled ramp";
  case Path::ValueToText:
    return "value to text";
  case Path::RestoreData:
    return "restored data";
  case Path::RestoreBank:
    return "restored bank";
  }
  return "";
}

// A unit with the base settings and a deterministic tape, fed quiet noise.
struct EchoUnit {
  explicit EchoUnit(bool inPlace = false) : host(testhost::VorlenComponent(), 2, 2, 22050.0) {
    if (inPlace) {
      EXPECT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_InPlaceProcessing, 1), noErr);
    }
    std::srand(9);
    EXPECT_EQ(host.Initialize(), noErr);
    for (UInt32 i = 0; i < 8; ++i)
      EXPECT_EQ(AudioUnitSetParameter(host.unit, i, kAudioUnitScope_Global, 0, kBase[i], 0), noErr);
  }
  // Renders one block of noise (with `poke` written over frame 100 of the left
  // channel when given) and appends the output.
  void Render(UInt32 block, const float *poke = nullptr) {
    host.input.assign(2, std::vector<float>(block));
    for (UInt32 k = 0; k < block; ++k)
      for (int c = 0; c < 2; ++c) {
        lcg = lcg * 1664525u + 1013904223u;
        host.input[c][k] = 0.4f * (float(lcg >> 8) / 16777216.0f - 0.5f);
      }
    if (poke)
      host.input[0][100] = *poke;
    ASSERT_EQ(host.Render(block), noErr);
    for (const auto &ch : host.output)
      out.insert(out.end(), ch.begin(), ch.end());
  }
  float Value(UInt32 id) {
    float v = -1;
    EXPECT_EQ(AudioUnitGetParameter(host.unit, id, kAudioUnitScope_Global, 0, &v), noErr);
    return v;
  }
  Host host;
  UInt32 lcg = 12345;
  std::vector<float> out;
};

AudioUnitParameterEvent Event(UInt32 id, Path path, float value) {
  AudioUnitParameterEvent e{};
  e.scope = kAudioUnitScope_Global;
  e.parameter = id;
  if (path == Path::Scheduled) {
    e.eventType = kParameterEvent_Immediate;
    e.eventValues.immediate.value = value;
  } else {
    e.eventType = kParameterEvent_Ramped;
    e.eventValues.ramp.durationInFrames = 256;
    e.eventValues.ramp.startValue = 0.5f;
    e.eventValues.ramp.endValue = value;
  }
  return e;
}

void AppendBE(std::vector<UInt8> &out, UInt32 v) {
  for (int s = 24; s >= 0; s -= 8)
    out.push_back(UInt8(v >> s));
}
void AppendBE(std::vector<UInt8> &out, float f) {
  UInt32 bits;
  std::memcpy(&bits, &f, 4);
  AppendBE(out, bits);
}

// The unit's own state with parameter `id` set to `value` in its "data" or
// in a bank of the one program.
OSStatus Restore(AudioUnit unit, Path path, UInt32 id, float value) {
  CFPropertyListRef saved = nullptr;
  UInt32 size = sizeof(saved);
  EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                 &saved, &size),
            noErr);
  CFHolder<CFMutableDictionaryRef> state(
      CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(saved)));
  CFRelease(saved);
  std::vector<UInt8> bytes;
  if (path == Path::RestoreData) {
    AppendBE(bytes, UInt32(kAudioUnitScope_Global));
    AppendBE(bytes, UInt32(0));
    AppendBE(bytes, UInt32(8));
    for (UInt32 i = 0; i < 8; ++i) {
      AppendBE(bytes, i);
      AppendBE(bytes, i == id ? value : kBase[i]);
    }
  } else {
    bytes.assign(28, 0);
    std::memcpy(bytes.data(), "Banked", 6);
    for (UInt32 i = 0; i < 8; ++i)
      AppendBE(bytes, i == id ? value : kBase[i]);
  }
  CFHolder<CFDataRef> data(CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
  CFHolder<CFStringRef> key(Str(path == Path::RestoreData ? "data" : "mCompleteData"));
  CFDictionarySetValue(state, key, data);
  if (path == Path::RestoreBank) {
    CFHolder<CFStringRef> dataKey(Str("data"));
    CFDictionaryRemoveValue(state, dataKey);
  }
  CFPropertyListRef ref = state.get();
  return AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &ref,
                              sizeof(ref));
}

// Hands `value` to parameter `id` on `path`; the result code.
OSStatus Apply(EchoUnit &u, Path path, UInt32 id, float value) {
  switch (path) {
  case Path::Set:
    return AudioUnitSetParameter(u.host.unit, id, kAudioUnitScope_Global, 0, value, 0);
  case Path::Scheduled:
  case Path::ScheduledRamp: {
    AudioUnitParameterEvent e = Event(id, path, value);
    return AudioUnitScheduleParameters(u.host.unit, &e, 1);
  }
  case Path::ValueToText: {
    AudioUnitParameterStringFromValue rec{id, &value, nullptr};
    UInt32 size = sizeof(rec);
    OSStatus r = AudioUnitGetProperty(u.host.unit, kAudioUnitProperty_ParameterStringFromValue,
                                      kAudioUnitScope_Global, 0, &rec, &size);
    if (rec.outString)
      CFRelease(rec.outString);
    return r;
  }
  case Path::RestoreData:
  case Path::RestoreBank:
    return Restore(u.host.unit, path, id, value);
  }
  return -1;
}

OSStatus Refusal(Path path) {
  return path == Path::Set || path == Path::Scheduled || path == Path::ScheduledRamp
             ? OSStatus(paramErr)
             : OSStatus(kAudioUnitErr_InvalidPropertyValue);
}

void ExpectSameFiniteOutput(const std::vector<float> &a, const std::vector<float> &b) {
  ASSERT_EQ(a.size(), b.size());
  size_t bad = 0;
  for (float v : a)
    bad += std::isfinite(v) ? 0 : 1;
  EXPECT_EQ(bad, 0u) << "samples that are not finite";
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "bit for bit";
}

} // namespace

TEST(HostValues, NonFiniteParameterValuesAreRefusedAndOthersHeldInRange) {
  const Path paths[] = {Path::Set,         Path::Scheduled,   Path::ScheduledRamp,
                        Path::ValueToText, Path::RestoreData, Path::RestoreBank};
  const float values[] = {kNaN, -kInf, 1e20f, -1e20f};
  for (Path path : paths)
    for (UInt32 id = 0; id < 4; ++id) // Swell, Sustain, Gain 1, Gain 2
      for (float value : values) {
        const bool finite = std::isfinite(value);
        if (finite && path == Path::ScheduledRamp)
          continue; // a ramp's steps between the ends are no single value
        SCOPED_TRACE(std::string(PathName(path)) + ", parameter " + std::to_string(id) +
                     ", value " + std::to_string(value));
        EchoUnit poked, reference;
        EXPECT_EQ(Apply(poked, path, id, value), finite ? noErr : Refusal(path));
        // The value the unit now holds: unchanged when refused (and after a
        // value-to-text query), else the range's nearer end.
        float held = kBase[id];
        if (finite && path != Path::ValueToText) {
          held = value > 0 ? 1.0f : 0.0f;
          ASSERT_EQ(
              AudioUnitSetParameter(reference.host.unit, id, kAudioUnitScope_Global, 0, held, 0),
              noErr);
        }
        // Past the first head's delay, where a poisoned tape would be heard.
        for (int b = 0; b < 16; ++b) {
          poked.Render(512);
          reference.Render(512);
        }
        EXPECT_EQ(poked.Value(id), held);
        ExpectSameFiniteOutput(poked.out, reference.out);
        // A good value afterwards is heard as usual.
        for (EchoUnit *u : {&poked, &reference})
          ASSERT_EQ(AudioUnitSetParameter(u->host.unit, id, kAudioUnitScope_Global, 0, 0.55f, 0),
                    noErr);
        poked.Render(512);
        reference.Render(512);
        ExpectSameFiniteOutput(poked.out, reference.out);
      }
}

TEST(HostValues, InputSamplesAreCleanedBeforeTheEcho) {
  const struct {
    float sample, cleaned;
    bool inPlace;
  } rows[] = {
      {kNaN, 0.0f, false},     {kInf, 0.0f, false},       {-kInf, 0.0f, false},
      {1e20f, 1000.0f, false}, {-3e38f, -1000.0f, false}, {1000.5f, 1000.0f, false},
      {kNaN, 0.0f, true},      {1e30f, 1000.0f, true},    {-kInf, 0.0f, true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.sample) + (r.inPlace ? " in place" : ""));
    EchoUnit poked(r.inPlace), reference(r.inPlace);
    for (int b = 0; b < 16; ++b) {
      poked.Render(512, b == 2 ? &r.sample : nullptr);
      reference.Render(512, b == 2 ? &r.cleaned : nullptr);
    }
    ExpectSameFiniteOutput(poked.out, reference.out);
  }
}
