// Properties the frame answers, what the kit's dispatch passes on to it, and
// the factory presets built from the effect's programs.
#include "host_test_effect.h"

#include "Plugin.h"

#include "platform/cf_test_support.h"

#include <string>
#include <utility>
#include <vector>

using hosttest::RecordingEffect;
using testhost::Instance;

namespace {

// Records every listener callback as a (property, scope, element) triple in arrival order, so a
// test can compare the exact sequence of announcements or check that none came.
struct PropertyLog {
  std::vector<std::tuple<AudioUnitPropertyID, AudioUnitScope, AudioUnitElement>> calls;
  static void Proc(void *refCon, AudioUnit, AudioUnitPropertyID id, AudioUnitScope scope,
                   AudioUnitElement element) {
    // refCon is the user data given to AudioUnitAddPropertyListener, so the log must outlive its
    // registration; each test that adds this listener removes it before the log leaves scope.
    static_cast<PropertyLog *>(refCon)->calls.emplace_back(id, scope, element);
  }
};

// Checks AudioUnitGetPropertyInfo for each address: always the status, and for successful rows the
// reported size and writability too. Property 64000 answers at any element in global scope
// (element 7 succeeds), while RenderQuality answers InvalidProperty at element 0 but
// InvalidElement at element 1, so the element is judged before the property is found unknown
// there.
TEST(HostProperties, InformationTable) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  // Size and writability in a row only matter when result is noErr; error rows carry 0 and false
  // as filler.
  const struct {
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    AudioUnitElement element;
    OSStatus result;
    UInt32 size;
    bool writable;
  } cases[] = {
      {64000, kAudioUnitScope_Global, 0, noErr, sizeof(void *), false},
      {64000, kAudioUnitScope_Global, 7, noErr, sizeof(void *), false},
      {64000, kAudioUnitScope_Input, 0, kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, kAudioUnitErr_InvalidProperty,
       0, false},
      {kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 1, kAudioUnitErr_InvalidElement, 0,
       false},
      {kAudioUnitProperty_CPULoad, kAudioUnitScope_Global, 0, kAudioUnitErr_InvalidProperty, 0,
       false},
      {kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, noErr, 8, false},
      {kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 3, noErr, 4, true},
      {kAudioUnitProperty_BypassEffect, kAudioUnitScope_Output, 0, kAudioUnitErr_InvalidScope, 0,
       false},
      {kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global, 0, noErr, 4, true},
      {kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, 0, noErr,
       sizeof(AudioUnitParameterStringFromValue), false},
      {kMusicDeviceProperty_InstrumentCount, kAudioUnitScope_Global, 0, noErr, 4, false},
      {kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, noErr, sizeof(CFArrayRef),
       false},
      {kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global, 0, noErr, sizeof(AUPreset), true},
      {kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, noErr, sizeof(CFPropertyListRef),
       true},
      {kAudioUnitProperty_ClassInfo, kAudioUnitScope_Input, 0, kAudioUnitErr_InvalidScope, 0,
       false},
      // The kit's standard properties: where each lives, its size, whether it is written.
      {kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, noErr,
       sizeof(AudioUnitConnection), true},
      {kAudioUnitProperty_MakeConnection, kAudioUnitScope_Global, 0, kAudioUnitErr_InvalidScope, 0,
       false},
      {kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 1, kAudioUnitErr_InvalidElement, 0,
       false},
      {kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, noErr,
       sizeof(AURenderCallbackStruct), true},
      {kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Output, 0, kAudioUnitErr_InvalidScope,
       0, false},
      {kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 2, kAudioUnitErr_InvalidElement,
       0, false},
      {kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, noErr, sizeof(Float64), true},
      {kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, 0, kAudioUnitErr_InvalidScope, 0,
       false},
      {kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 1, kAudioUnitErr_InvalidElement, 0,
       false},
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, noErr,
       sizeof(AudioStreamBasicDescription), true},
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, kAudioUnitErr_InvalidScope, 0,
       false},
      {kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, noErr,
       kNumParams * sizeof(AudioUnitParameterID), false},
      {kAudioUnitProperty_ParameterList, 9, 0, kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, 0, noErr, sizeof(UInt32), false},
      {kAudioUnitProperty_ElementCount, 9, 0, kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_Latency, kAudioUnitScope_Input, 0, kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, noErr,
       sizeof(AUChannelInfo), false},
      {kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Output, 0,
       kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, noErr, sizeof(UInt32),
       true},
      {kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Input, 0,
       kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_TailTime, kAudioUnitScope_Output, 0, kAudioUnitErr_InvalidScope, 0,
       false},
      {kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Input, 0, kAudioUnitErr_InvalidScope, 0,
       false},
      {kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, noErr, sizeof(HostCallbackInfo),
       true},
      {kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Output, 0, kAudioUnitErr_InvalidScope, 0,
       false},
      {kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Input, 0, kAudioUnitErr_InvalidScope, 0,
       false},
      {kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, noErr, sizeof(AUPreset), true},
      {kAudioUnitProperty_PresentPreset, kAudioUnitScope_Output, 0, kAudioUnitErr_InvalidScope, 0,
       false},
      {kAudioUnitProperty_ElementName, kAudioUnitScope_Output, 0, noErr, sizeof(CFStringRef), true},
      {kAudioUnitProperty_ElementName, kAudioUnitScope_Input, 5, kAudioUnitErr_InvalidElement, 0,
       false},
      {kAudioUnitProperty_ElementName, 9, 0, kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_IconLocation, kAudioUnitScope_Output, 0, kAudioUnitErr_InvalidScope, 0,
       false},
      {1006, kAudioUnitScope_Global, 0, kAudioUnitErr_InvalidProperty, 0, false},
      {70000, kAudioUnitScope_Global, 0, kAudioUnitErr_InvalidProperty, 0, false},
  };
  // The ParameterList row expects 4 bytes per parameter id, so its size tracks kNumParams; the
  // scope-9 rows show an undefined scope being refused as InvalidScope rather than as an unknown
  // property.
  for (const auto &c : cases) {
    // Both out-values start cleared, but they are compared only on success, so an error call may
    // leave them untouched.
    UInt32 size = 0;
    Boolean writable = false;
    EXPECT_EQ(AudioUnitGetPropertyInfo(fx.unit, c.id, c.scope, c.element, &size, &writable),
              c.result)
        << "property " << c.id << " scope " << c.scope << " element " << c.element;
    if (c.result == noErr) {
      EXPECT_EQ(size, c.size) << "property " << c.id;
      EXPECT_EQ(bool(writable), c.writable) << "property " << c.id;
    }
  }
}

// Three properties the frame answers itself: 64000 hands back the effect object, an effect reports
// zero instruments, and render quality is refused as unknown.
TEST(HostProperties, ReadsTheFrameAnswers) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  AudioEffectX *object = nullptr;
  UInt32 size = sizeof(object);
  ASSERT_EQ(AudioUnitGetProperty(fx.unit, 64000, kAudioUnitScope_Global, 0, &object, &size), noErr);
  // The property yields the object as its AudioEffectX base, so the expected CPlugin pointer is
  // converted to that base type before comparing.
  EXPECT_EQ(object, static_cast<AudioEffectX *>(fx.Object<CPlugin>()));

  // Starts at 99 so a call that returned noErr without writing the count would fail the check for
  // 0.
  UInt32 count = 99;
  size = sizeof(count);
  ASSERT_EQ(AudioUnitGetProperty(fx.unit, kMusicDeviceProperty_InstrumentCount,
                                 kAudioUnitScope_Global, 0, &count, &size),
            noErr);
  EXPECT_EQ(count, 0u);

  UInt32 quality = 0;
  size = sizeof(quality);
  EXPECT_EQ(AudioUnitGetProperty(fx.unit, kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global,
                                 0, &quality, &size),
            kAudioUnitErr_InvalidProperty);
}

// Bypass and in-place processing behave alike: a nonzero write at any global element reads back as
// 1, reaches the CPlugin accessor, and each accepted write announces once with the element it was
// written at.
TEST(HostProperties, SwitchWritesAreStoredAndAnnounced) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  for (AudioUnitPropertyID id :
       {kAudioUnitProperty_BypassEffect, kAudioUnitProperty_InPlaceProcessing}) {
    PropertyLog log;
    ASSERT_EQ(AudioUnitAddPropertyListener(fx.unit, id, PropertyLog::Proc, &log), noErr);
    // v starts at 77, so a read that succeeds without writing fails the 0 and 1 checks below.
    auto read = [&] {
      UInt32 v = 77, size = sizeof(v);
      EXPECT_EQ(AudioUnitGetProperty(fx.unit, id, kAudioUnitScope_Global, 0, &v, &size), noErr);
      return v;
    };
    EXPECT_EQ(read(), 0u);
    UInt32 five = 5, zero = 0;
    // The value 5 is taken as true and stored as a switch, so the read that follows gives 1, not
    // 5; element 2 is accepted for this global property.
    ASSERT_EQ(AudioUnitSetProperty(fx.unit, id, kAudioUnitScope_Global, 2, &five, 4), noErr);
    EXPECT_EQ(read(), 1u);
    EXPECT_TRUE(id == kAudioUnitProperty_BypassEffect ? p->isBypassed() : p->isProcessingInPlace());
    ASSERT_EQ(AudioUnitSetProperty(fx.unit, id, kAudioUnitScope_Global, 0, &zero, 4), noErr);
    EXPECT_EQ(read(), 0u);
    using C = std::tuple<AudioUnitPropertyID, AudioUnitScope, AudioUnitElement>;
    // One announcement per accepted write, in order, each at scope 0 with the element passed to
    // the set call: 2 for the first write, 0 for the second.
    EXPECT_EQ(log.calls, (std::vector<C>{{id, 0, 2}, {id, 0, 0}}));
    // Another scope goes to the kit, which refuses it, and nothing is announced.
    EXPECT_EQ(AudioUnitSetProperty(fx.unit, id, kAudioUnitScope_Input, 0, &five, 4),
              kAudioUnitErr_InvalidProperty);
    // The refused write left the stored switch at 0 and added no announcement.
    EXPECT_EQ(read(), 0u);
    EXPECT_EQ(log.calls.size(), 2u);
    // Removed inside the loop because log is rebuilt on each pass and its address must not stay
    // registered.
    AudioUnitRemovePropertyListenerWithUserData(fx.unit, id, PropertyLog::Proc, &log);
  }
}

// Writes the kit refuses for their address, size or the unit's state: each
// answers its own error, and none is announced to a listener.
TEST(HostProperties, RefusedWritesAnswerTheirErrorAndAnnounceNothing) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  // One refused write: the address, the byte count passed to the set call, and the status that
  // write must return.
  struct Case {
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    AudioUnitElement element;
    UInt32 size;
    OSStatus result;
  };
  // A single reference's size, correct for ClassInfo and ElementName and too small for
  // SetRenderCallback.
  const UInt32 pointer = sizeof(void *);
  // Each row isolates one fault on an otherwise valid address. The ElementCount rows show the size
  // check coming before the writability check: 2 bytes answers InvalidPropertyValue, while 4 bytes
  // answers PropertyNotWritable.
  const Case uninitialised[] = {
      {kAudioUnitProperty_MakeConnection, kAudioUnitScope_Global, 0, sizeof(AudioUnitConnection),
       kAudioUnitErr_InvalidScope},
      {kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 1, sizeof(AudioUnitConnection),
       kAudioUnitErr_InvalidElement},
      {kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, sizeof(AudioUnitConnection) - 1,
       kAudioUnitErr_InvalidPropertyValue},
      {kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Output, 0,
       sizeof(AURenderCallbackStruct), kAudioUnitErr_InvalidScope},
      {kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 3,
       sizeof(AURenderCallbackStruct), kAudioUnitErr_InvalidElement},
      {kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, pointer,
       kAudioUnitErr_InvalidPropertyValue},
      {kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, 0, sizeof(Float64),
       kAudioUnitErr_InvalidScope},
      {kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 2, sizeof(Float64),
       kAudioUnitErr_InvalidElement},
      {kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, sizeof(Float32),
       kAudioUnitErr_InvalidPropertyValue},
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0,
       sizeof(AudioStreamBasicDescription), kAudioUnitErr_InvalidScope},
      {kAudioUnitProperty_ElementCount, 9, 0, sizeof(UInt32), kAudioUnitErr_InvalidScope},
      {kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, 2,
       kAudioUnitErr_InvalidPropertyValue},
      {kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, sizeof(UInt32),
       kAudioUnitErr_PropertyNotWritable},
      {kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Input, 0, sizeof(UInt32),
       kAudioUnitErr_InvalidScope},
      {kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, 2,
       kAudioUnitErr_InvalidPropertyValue},
      {kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Output, 0, sizeof(HostCallbackInfo),
       kAudioUnitErr_InvalidScope},
      {kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Input, 0, sizeof(AUPreset),
       kAudioUnitErr_InvalidScope},
      {kAudioUnitProperty_PresentPreset, kAudioUnitScope_Output, 0, sizeof(AUPreset),
       kAudioUnitErr_InvalidScope},
      {kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, sizeof(AUPreset) + 1,
       kAudioUnitErr_InvalidPropertyValue},
      {kAudioUnitProperty_ClassInfo, kAudioUnitScope_Output, 0, pointer,
       kAudioUnitErr_InvalidScope},
      {kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, pointer + 1,
       kAudioUnitErr_InvalidPropertyValue},
      {kAudioUnitProperty_ElementName, 9, 0, pointer, kAudioUnitErr_InvalidScope},
      {kAudioUnitProperty_ElementName, kAudioUnitScope_Input, 5, pointer,
       kAudioUnitErr_InvalidElement},
      {kAudioUnitProperty_ElementName, kAudioUnitScope_Output, 0, pointer - 1,
       kAudioUnitErr_InvalidPropertyValue},
      // Read-only properties of the kit go to the unit, which knows none of these.
      {kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, 4,
       kAudioUnitErr_InvalidProperty},
      {kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, sizeof(Float64),
       kAudioUnitErr_InvalidProperty},
      {kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, sizeof(AUChannelInfo),
       kAudioUnitErr_InvalidProperty},
  };
  // What an initialised unit no longer lets change.
  const Case initialised[] = {
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
       sizeof(AudioStreamBasicDescription), kAudioUnitErr_PropertyNotWritable},
      {kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, sizeof(Float64),
       kAudioUnitErr_PropertyNotWritable},
      {kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, sizeof(Float32),
       kAudioUnitErr_InvalidPropertyValue}, // the size is checked before writability
      {kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, sizeof(UInt32),
       kAudioUnitErr_Initialized},
  };
  // One log listens on every property tried; since every write here is refused, it must end empty.
  PropertyLog log;
  // Every id in initialised also appears in uninitialised, so listening on this list covers both
  // phases; ids that repeat, such as MakeConnection, are added and later removed once per
  // occurrence.
  std::vector<AudioUnitPropertyID> heard;
  for (const Case &c : uninitialised)
    heard.push_back(c.id);
  for (AudioUnitPropertyID id : heard)
    AudioUnitAddPropertyListener(fx.unit, id, PropertyLog::Proc, &log);
  // Reads the output stream's rate and channel count, so the test can show that the refused rate
  // and format writes changed neither.
  const auto format = [&] {
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof(f);
    EXPECT_EQ(AudioUnitGetProperty(fx.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                                   0, &f, &size),
              noErr);
    return std::pair(f.mSampleRate, f.mChannelsPerFrame);
  };
  const auto before = format();
  // Zeros: a null reference wherever the value holds one, a rate of 0.
  alignas(8) UInt8 zeros[64] = {};
  // The same zeroed buffer is passed for every row, so only c.size, and not the contents, decides
  // any size error.
  const auto check = [&](const Case &c) {
    EXPECT_EQ(AudioUnitSetProperty(fx.unit, c.id, c.scope, c.element, zeros, c.size), c.result)
        << "property " << c.id << " scope " << c.scope << " element " << c.element << " size "
        << c.size;
  };
  for (const Case &c : uninitialised)
    check(c);
  // After initialisation, the stream format and sample rate become not writable and
  // MaximumFramesPerSlice answers Initialized instead.
  ASSERT_EQ(AudioUnitInitialize(fx.unit), noErr);
  for (const Case &c : initialised)
    check(c);
  // No refused write, in either state, reached a listener.
  EXPECT_TRUE(log.calls.empty());
  EXPECT_EQ(format(), before);
  for (AudioUnitPropertyID id : heard)
    AudioUnitRemovePropertyListenerWithUserData(fx.unit, id, PropertyLog::Proc, &log);
}

// A latency write is accepted but has no effect, reading back 0.0 rather than 0.5. FactoryPresets
// and InstrumentCount, which the info table lists as not writable, are refused as InvalidProperty.
TEST(HostProperties, LatencyWritesAreIgnoredAndReadOnlyPropertiesRefused) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  Float64 half = 0.5;
  EXPECT_EQ(AudioUnitSetProperty(fx.unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0,
                                 &half, sizeof(half)),
            noErr);
  // Starts at -1 so an untouched out-value cannot pass as 0.0.
  Float64 latency = -1;
  UInt32 size = sizeof(latency);
  ASSERT_EQ(AudioUnitGetProperty(fx.unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0,
                                 &latency, &size),
            noErr);
  EXPECT_EQ(latency, 0.0);
  CFArrayRef none = nullptr;
  EXPECT_EQ(AudioUnitSetProperty(fx.unit, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global,
                                 0, &none, sizeof(none)),
            kAudioUnitErr_InvalidProperty);
  UInt32 count = 3;
  EXPECT_EQ(AudioUnitSetProperty(fx.unit, kMusicDeviceProperty_InstrumentCount,
                                 kAudioUnitScope_Global, 0, &count, 4),
            kAudioUnitErr_InvalidProperty);
}

// Fetches the factory preset array and turns each entry into its number and UTF-8 name. The array
// is released only after every name has been converted to std::string, so nothing read from it is
// used afterwards.
std::vector<std::pair<SInt32, std::string>> Presets(AudioUnit unit) {
  CFArrayRef array = nullptr;
  UInt32 size = sizeof(array);
  EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0,
                                 &array, &size),
            noErr);
  std::vector<std::pair<SInt32, std::string>> out;
  // A null array gives an empty list; the EXPECT above has already reported any error status.
  if (!array)
    return out;
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
    // Each array element is read as a pointer to an AUPreset, whose number and name are taken
    // directly.
    auto *p = static_cast<const AUPreset *>(CFArrayGetValueAtIndex(array, i));
    out.emplace_back(p->presetNumber, UTF8(p->presetName));
  }
  CFRelease(array);
  return out;
}

// Reads CurrentPreset, or PresentPreset when given as id. The {-2, null} start makes a call that
// wrote nothing visible, since no test expects -2. The returned name is not released here;
// OnePresetAndItsSelection releases the PresentPreset name itself.
AUPreset Current(AudioUnit unit, AudioUnitPropertyID id = kAudioUnitProperty_CurrentPreset) {
  AUPreset p{-2, nullptr};
  UInt32 size = sizeof(p);
  EXPECT_EQ(AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, &p, &size), noErr);
  return p;
}

using PresetList = std::vector<std::pair<SInt32, std::string>>;

// The stock effect has one program, numbered 0. Before any choice, CurrentPreset reads -1
// "Untitled".
TEST(HostProperties, OnePresetAndItsSelection) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  EXPECT_EQ(Presets(fx.unit), (PresetList{{0, "Orv Vorlen"}}));
  AUPreset cur = Current(fx.unit);
  EXPECT_EQ(cur.presetNumber, -1);
  EXPECT_EQ(UTF8(cur.presetName), "Untitled");

  PropertyLog log;
  AudioUnitAddPropertyListener(fx.unit, kAudioUnitProperty_CurrentPreset, PropertyLog::Proc, &log);
  // A changed value comes back when the program is chosen again.
  ASSERT_EQ(AudioUnitSetParameter(fx.unit, 0, kAudioUnitScope_Global, 0, 0.9f, 0), noErr);
  // The name passed in is ignored: the read-back name is the program's own, "Orv Vorlen".
  AUPreset choose{0, CFSTR("whatever")};
  ASSERT_EQ(AudioUnitSetProperty(fx.unit, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global,
                                 0, &choose, sizeof(choose)),
            noErr);
  cur = Current(fx.unit);
  EXPECT_EQ(cur.presetNumber, 0);
  EXPECT_EQ(UTF8(cur.presetName), "Orv Vorlen");
  // Choosing the program announced CurrentPreset exactly once.
  EXPECT_EQ(log.calls.size(), 1u);

  // Number 1 lies past the only program, 0, so it is refused as an invalid value.
  AUPreset missing{1, CFSTR("x")};
  EXPECT_EQ(AudioUnitSetProperty(fx.unit, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global,
                                 0, &missing, sizeof(missing)),
            kAudioUnitErr_InvalidPropertyValue);
  // PresentPreset checks the size just as CurrentPreset does; a byte short is refused.
  EXPECT_EQ(AudioUnitSetProperty(fx.unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global,
                                 0, &choose, sizeof(choose) - 1),
            kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(Current(fx.unit).presetNumber, 0);
  // Neither refused write changed the selection or was announced.
  EXPECT_EQ(log.calls.size(), 1u);

  // A user preset (negative number) needs a name.
  AUPreset user{-1, CFSTR("Mine")};
  // A negative number is taken as a user preset and kept with its given name, which reads back
  // unchanged.
  ASSERT_EQ(AudioUnitSetProperty(fx.unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global,
                                 0, &user, sizeof(user)),
            noErr);
  AUPreset present = Current(fx.unit, kAudioUnitProperty_PresentPreset);
  EXPECT_EQ(present.presetNumber, -1);
  EXPECT_EQ(UTF8(present.presetName), "Mine");
  CFRelease(present.presetName); // the present preset's name is the caller's
  // The same user number with a null name is refused, unlike the named write above.
  AUPreset nameless{-1, nullptr};
  EXPECT_EQ(AudioUnitSetProperty(fx.unit, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global,
                                 0, &nameless, sizeof(nameless)),
            kAudioUnitErr_InvalidPropertyValue);
  AudioUnitRemovePropertyListenerWithUserData(fx.unit, kAudioUnitProperty_CurrentPreset,
                                              PropertyLog::Proc, &log);
}

// Factory preset names are fetched when the unit initialises. updateDisplay before that returns
// false and changes nothing. After initialisation, it refetches the names and announces
// FactoryPresets once.
TEST(HostProperties, UpdateDisplayOnlyWhenInitialised) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  PropertyLog log;
  AudioUnitAddPropertyListener(fx.unit, kAudioUnitProperty_FactoryPresets, PropertyLog::Proc, &log);
  char name[] = "Renamed";
  // The rename happens before initialisation, yet the fetch at initialisation still reports the
  // old name.
  p->setProgramName(name);
  EXPECT_FALSE(p->updateDisplay());
  EXPECT_EQ(Presets(fx.unit), (PresetList{{0, "Orv Vorlen"}}));
  ASSERT_EQ(AudioUnitInitialize(fx.unit), noErr);
  EXPECT_EQ(Presets(fx.unit), (PresetList{{0, "Orv Vorlen"}})) << "names are fetched once";
  EXPECT_TRUE(p->updateDisplay());
  EXPECT_EQ(Presets(fx.unit), (PresetList{{0, "Renamed"}}));
  // Only the successful updateDisplay announced FactoryPresets; initialisation itself did not.
  EXPECT_EQ(log.calls.size(), 1u);
  AudioUnitRemovePropertyListenerWithUserData(fx.unit, kAudioUnitProperty_FactoryPresets,
                                              PropertyLog::Proc, &log);
}

// The recording effect has three programs. Program 1 has no name, so its preset repeats the name
// before it, "Alpha". Choosing program 2 with a null name is accepted because the number is not
// negative.
TEST(HostProperties, ProgramsWithoutNamesTakeThePreviousName) {
  Instance fx(hosttest::RecordingComponent());
  ASSERT_EQ(fx.status, noErr);
  EXPECT_EQ(Presets(fx.unit), (PresetList{{0, "Alpha"}, {1, "Alpha"}, {2, "Gamma"}}));
  RecordingEffect *e = fx.Object<RecordingEffect>();
  AUPreset choose{2, nullptr};
  // Cleared so that only calls made by this selection are compared: exactly one, with 2.
  e->programCalls.clear();
  ASSERT_EQ(AudioUnitSetProperty(fx.unit, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global,
                                 0, &choose, sizeof(choose)),
            noErr);
  EXPECT_EQ(e->programCalls, std::vector<SInt32>{2});
  EXPECT_EQ(e->getProgram(), 2);
  EXPECT_EQ(UTF8(Current(fx.unit).presetName), "Gamma");
}

// The base getProgramNameIndexed walks the programs and comes back.
class NamedPrograms : public AudioEffectX {
public:
  // fetchProgramNames runs in the constructor body, after the base with its two programs is built,
  // so presets are in place before the test reads them.
  explicit NamedPrograms(ComponentInstance ci) : AudioEffectX(ci, 2, 1) { fetchProgramNames(); }
  void processReplacing(float **, float **, SInt32) override {}
  // The name depends only on curProgram, so "Prog 0" and "Prog 1" can only appear if the base's
  // indexed lookup sets curProgram to each index in turn.
  void getProgramName(char *text) override { std::sprintf(text, "Prog %d", int(curProgram)); }
};

// Routes component calls to the dispatcher for NamedPrograms, with storage taken as the instance
// pointer.
ComponentResult NamedEntry(ComponentParameters *p, Handle storage) {
  return ComponentEntryPoint<NamedPrograms>::Dispatch(p,
                                                      reinterpret_cast<NamedPrograms *>(storage));
}

// The static local registers the component only once per process, even if the test body runs
// again. The test checks that the base walk names each program, leaves program 0 current, and
// refuses index 2.
TEST(HostProperties, BaseProgramNamesVisitEachProgram) {
  ComponentDescription d{kAudioUnitType_MusicEffect, MakeFourCC("Tnam"), kVorlenManufacturer, 0, 0};
  // Index 2 lies past the two programs, so getProgramNameIndexed returns false and leaves the
  // pre-filled text as it was.
  static Component c = RegisterComponentEntry(&d, "named", 0x10000, NamedEntry);
  Instance fx(c);
  ASSERT_EQ(fx.status, noErr);
  EXPECT_EQ(Presets(fx.unit), (PresetList{{0, "Prog 0"}, {1, "Prog 1"}}));
  NamedPrograms *e = fx.Object<NamedPrograms>();
  EXPECT_EQ(e->getProgram(), 0);
  // Pre-filled so that any write by the refused call would show up.
  char text[24] = "untouched";
  EXPECT_FALSE(e->getProgramNameIndexed(0, 2, text));
  EXPECT_STREQ(text, "untouched");
}

} // namespace
