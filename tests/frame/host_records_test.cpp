// Records a host hands the unit, read as a host would call it: buffers too
// short for a record that carries pointers, what the component says it can
// do, and the number of a user preset.
#include "support/host.h"

#include "platform/cf_test_support.h"

#include <cstring>
#include <vector>

using testhost::Instance;

namespace {

enum : AudioUnitPropertyID { kEffectInstanceProperty = 64000 };

struct ShortRead {
  const char *name;
  AudioUnitPropertyID id;
  AudioUnitScope scope;
  AudioUnitElement element;
  UInt32 size; // shorter than the record
};

} // namespace

// A record cut short would hand the caller part of a pointer (a crash when it
// is used, a leak when it is not) or half-written text: refused whole, and the
// caller's buffer left as it was.
TEST(HostRecords, ShortBuffersForPointerRecordsAreRefusedUntouched) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  const ShortRead rows[] = {
      {"value to text, 12 bytes", kAudioUnitProperty_ParameterStringFromValue, 0, 0, 12},
      {"value to text, 16 bytes", kAudioUnitProperty_ParameterStringFromValue, 0, 0, 16},
      {"value to text, 20 bytes", kAudioUnitProperty_ParameterStringFromValue, 0, 0, 20},
      {"class info, 4 bytes", kAudioUnitProperty_ClassInfo, 0, 0, 4},
      {"factory presets, 4 bytes", kAudioUnitProperty_FactoryPresets, 0, 0, 4},
      {"present preset, 8 bytes", kAudioUnitProperty_PresentPreset, 0, 0, 8},
      {"current preset, 12 bytes", kAudioUnitProperty_CurrentPreset, 0, 0, 12},
      {"parameter info, 100 bytes", kAudioUnitProperty_ParameterInfo, 0, 0, 100},
      {"host callbacks, 8 bytes", kAudioUnitProperty_HostCallbacks, 0, 0, 8},
      {"render callback, 12 bytes", kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
       12},
      {"connection, 4 bytes", kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, 4},
      {"effect object, 4 bytes", kEffectInstanceProperty, 0, 0, 4},
  };
  for (const ShortRead &r : rows) {
    SCOPED_TRACE(r.name);
    UInt32 full = 0;
    ASSERT_EQ(AudioUnitGetPropertyInfo(fx.unit, r.id, r.scope, r.element, &full, nullptr), noErr);
    ASSERT_LT(r.size, full);
    // The value-to-text record asks for the text of a given value.
    std::vector<UInt8> buffer(full, 0xA5);
    const float value = 0.25f;
    if (r.id == kAudioUnitProperty_ParameterStringFromValue) {
      AudioUnitParameterStringFromValue rec{0, &value, nullptr};
      std::memcpy(buffer.data(), &rec, sizeof(rec));
    }
    const std::vector<UInt8> before = buffer;
    UInt32 size = r.size;
    EXPECT_EQ(AudioUnitGetProperty(fx.unit, r.id, r.scope, r.element, buffer.data(), &size),
              kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(size, r.size);
    EXPECT_EQ(buffer, before);
  }

  // A list is still handed back as far as it fits.
  AudioUnitParameterID ids[2] = {99, 99};
  UInt32 size = sizeof(ids);
  ASSERT_EQ(AudioUnitGetProperty(fx.unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global,
                                 0, ids, &size),
            noErr);
  EXPECT_EQ(ids[0], 0u);
  EXPECT_EQ(ids[1], 1u);
}

TEST(HostRecords, ComponentCanDoAnswersForEveryCallItTakes) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  const struct {
    SInt16 selector;
    long answer;
  } rows[] = {
      {SInt16(kMusicDeviceMIDIEventSelect), 1},
      {SInt16(kMusicDeviceSysExSelect), 1},
      {SInt16(kAudioUnitRenderSelect), 1},
      {SInt16(kComponentVersionSelect), 1},
      {0x0103, 0}, // a music-device call the unit does not take
      {0x7777, 0},
  };
  for (const auto &r : rows) {
    ComponentParameters cp{};
    cp.what = kComponentCanDoSelect;
    cp.paramSize = sizeof(long);
    cp.params[0] = r.selector;
    EXPECT_EQ(CallComponentDispatch(fx.unit, &cp), r.answer) << r.selector;
  }
}

TEST(HostRecords, UserPresetKeepsTheNumberItWasGiven) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  for (SInt32 number : {-5, -1, -100000}) {
    CFHolder<CFStringRef> name(Str("Mine"));
    AUPreset preset{number, name};
    ASSERT_EQ(AudioUnitSetProperty(fx.unit, kAudioUnitProperty_PresentPreset,
                                   kAudioUnitScope_Global, 0, &preset, sizeof(preset)),
              noErr);
    AUPreset back{0, nullptr};
    UInt32 size = sizeof(back);
    ASSERT_EQ(AudioUnitGetProperty(fx.unit, kAudioUnitProperty_PresentPreset,
                                   kAudioUnitScope_Global, 0, &back, &size),
              noErr);
    EXPECT_EQ(back.presetNumber, number);
    ASSERT_NE(back.presetName, nullptr);
    EXPECT_TRUE(CFEqual(back.presetName, name));
    CFRelease(back.presetName);
  }
}
