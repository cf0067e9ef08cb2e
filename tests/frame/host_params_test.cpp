// The parameter bridge through the host API: information records, values
// through any element, ids the effect lacks, value-to-text, indexed
// parameters, and the listener service's refusals. (The gestures and
// automated sets an editor triggers: tests/editor/editor_link_test.cpp.)
#include "host_test_effect.h"

#include "Plugin.h"

#include "platform/cf_test_support.h"

#include <CoreFoundation/CFBundleStandIn.h>

#include <string>
#include <vector>

using hosttest::RecordingEffect;
using hosttest::ValueLog;
using testhost::Instance;

namespace {

// Fetches one parameter's information record; the property's element argument carries the
// parameter id.
OSStatus Info(AudioUnit unit, AudioUnitScope scope, AudioUnitParameterID id,
              AudioUnitParameterInfo &info) {
  UInt32 size = sizeof(info);
  return AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, scope, id, &info, &size);
}

// Value-to-text; "<err N>" when the property answers an error.
std::string ValueText(AudioUnit unit, AudioUnitParameterID id, const float *value) {
  // A null value pointer asks for the text of the current value, and outString is filled in by the
  // unit.
  AudioUnitParameterStringFromValue rec{id, value, nullptr};
  UInt32 size = sizeof(rec);
  OSStatus r = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterStringFromValue,
                                    kAudioUnitScope_Global, 0, &rec, &size);
  if (r != noErr)
    return "<err " + std::to_string(r) + ">";
  // The returned string belongs to the caller, so it is converted first and then released.
  std::string s = UTF8(rec.outString);
  CFRelease(rec.outString);
  return s;
}

// The ids the unit lists in global scope.
std::vector<AudioUnitParameterID> GlobalParameterList(AudioUnit unit) {
  // Two-step query: the info call reports the list's byte size, the vector is sized from it, and
  // the second call must fill exactly that many bytes.
  UInt32 size = 0;
  EXPECT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global,
                                     0, &size, nullptr),
            noErr);
  std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
  EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                                 ids.data(), &size),
            noErr);
  EXPECT_EQ(size, ids.size() * sizeof(AudioUnitParameterID));
  return ids;
}

// The unit's saved state as XML bytes.
std::string SavedStateXml(AudioUnit unit) {
  // Serialised to XML so two states can be compared byte for byte. An empty string comes back when
  // the unit yields no state or serialisation fails.
  CFPropertyListRef state = nullptr;
  UInt32 size = sizeof(state);
  EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                 &state, &size),
            noErr);
  if (!state)
    return "";
  CFDataRef xml =
      CFPropertyListCreateData(nullptr, state, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
  // The test holds the returned state and releases it once it is serialised.
  CFRelease(state);
  if (!xml)
    return "";
  std::string bytes(reinterpret_cast<const char *>(CFDataGetBytePtr(xml)),
                    size_t(CFDataGetLength(xml)));
  CFRelease(xml);
  return bytes;
}

float Get(AudioUnit unit, AudioUnitParameterID id, AudioUnitElement element = 0) {
  // Starts at -1 so a failed read, already reported by the expectation, cannot pass for a stored
  // value.
  float v = -1.0f;
  EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, element, &v), noErr);
  return v;
}

TEST(HostParams, InfoBeforeAndAfterInitialisation) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  static const char *const kNames[8] = {"Swell",  "Sustain", "Gain 1", "Gain 2",
                                        "Head 1", "Head 2",  "Head 3", "Hack"};
  // The same eight records are checked before and after initialisation, and only the flags change.
  // The two expected masks differ only in bit 0x10000000, the flag the comment below calls
  // global-meta.
  for (bool initialised : {false, true}) {
    if (initialised) {
      ASSERT_EQ(AudioUnitInitialize(fx.unit), noErr);
    }
    for (UInt32 id = 0; id < 8; ++id) {
      AudioUnitParameterInfo info;
      // Filled with 0xAB first, so any field the unit leaves unset fails the comparisons.
      std::memset(&info, 0xAB, sizeof(info));
      ASSERT_EQ(Info(fx.unit, kAudioUnitScope_Global, id, info), noErr);
      EXPECT_STREQ(info.name, kNames[id]);
      EXPECT_EQ(UTF8(info.cfNameString), kNames[id]);
      EXPECT_EQ(info.unit, kAudioUnitParameterUnit_Generic);
      EXPECT_EQ(info.minValue, 0.0f);
      EXPECT_EQ(info.maxValue, 1.0f);
      EXPECT_EQ(info.defaultValue, 0.5f);
      EXPECT_EQ(info.flags, initialised ? 0xC8200000u : 0xD8200000u) << "id " << id;
    }
  }
  // Uninitialised again: the global-meta flag comes back.
  ASSERT_EQ(AudioUnitUninitialize(fx.unit), noErr);
  AudioUnitParameterInfo info{};
  ASSERT_EQ(Info(fx.unit, kAudioUnitScope_Global, 3, info), noErr);
  EXPECT_EQ(info.flags, 0xD8200000u);
}

// Continuous parameters are reported as rates to one host version only.
TEST(HostParams, UnitFollowsTheHost) {
  // Only the first row, that host identity with version 4.12, gets rate units. A later version, no
  // version or another host all get generic units.
  const struct {
    const char *id, *version;
    AudioUnitParameterUnit unit;
  } cases[] = {
      {"com.motu.DigitalPerformer", "4.12", kAudioUnitParameterUnit_Rate},
      {"com.motu.DigitalPerformer", "5.0", kAudioUnitParameterUnit_Generic},
      {"com.motu.DigitalPerformer", nullptr, kAudioUnitParameterUnit_Generic},
      {"org.example.host", "4.1", kAudioUnitParameterUnit_Generic},
  };
  for (const auto &c : cases) {
    // Set before the instance is made, with a fresh instance for each row, so the unit sees this
    // host identity from its creation.
    CFBundleStandInSetMainBundleInfo(c.id, c.version);
    Instance fx;
    ASSERT_EQ(fx.status, noErr);
    AudioUnitParameterInfo info{};
    ASSERT_EQ(Info(fx.unit, kAudioUnitScope_Global, 0, info), noErr);
    EXPECT_EQ(info.unit, c.unit) << c.id << " " << (c.version ? c.version : "-");
  }
  // Cleared so later tests run without a host identity.
  CFBundleStandInSetMainBundleInfo(nullptr, nullptr);
}

TEST(HostParams, NameIsCachedAtFirstQuery) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  AudioUnitParameterInfo a{}, b{};
  ASSERT_EQ(Info(fx.unit, kAudioUnitScope_Global, 1, a), noErr);
  ASSERT_EQ(Info(fx.unit, kAudioUnitScope_Global, 1, b), noErr);
  // Both queries return the same pointer and no release flag, so the unit keeps ownership and the
  // test must not release it.
  EXPECT_EQ(a.cfNameString, b.cfNameString); // one cached string, not released by the host
  EXPECT_EQ(a.flags & kAudioUnitParameterFlag_CFNameRelease, 0u);
}

// The first id past the effect's parameters gets a generic record named Generic. Its name is made
// fresh, so the host must release it, and the flags again lose 0x10000000 after initialisation.
TEST(HostParams, GenericInfoForIdsBeyondTheEffect) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  for (bool initialised : {false, true}) {
    if (initialised) {
      ASSERT_EQ(AudioUnitInitialize(fx.unit), noErr);
    }
    AudioUnitParameterInfo info{};
    ASSERT_EQ(Info(fx.unit, kAudioUnitScope_Global, kNumParams, info), noErr);
    EXPECT_STREQ(info.name, "Generic");
    EXPECT_EQ(info.flags, initialised ? 0xC8000010u : 0xD8000010u);
    EXPECT_EQ(info.unit, kAudioUnitParameterUnit_Generic);
    EXPECT_EQ(info.maxValue, 1.0f);
    ASSERT_TRUE(info.flags & kAudioUnitParameterFlag_CFNameRelease);
    CFRelease(info.cfNameString); // the host owns it
  }
  // Filled with a known pattern and copied, so the comparison below shows that the failed query
  // left every byte as it was.
  AudioUnitParameterInfo info;
  std::memset(&info, 0x5A, sizeof(info));
  AudioUnitParameterInfo before = info;
  EXPECT_EQ(Info(fx.unit, kAudioUnitScope_Input, 0, info), kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0) << "record touched on failure";
}

// Element 5 in global scope reaches the effect's parameter 0, and reads through element 5 or 0
// return the same value, so the element is ignored for global parameters.
TEST(HostParams, ValuesThroughAnyElementReachTheEffect) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  ASSERT_EQ(AudioUnitSetParameter(fx.unit, 0, kAudioUnitScope_Global, 5, 0.3f, 0), noErr);
  EXPECT_EQ(p->getParameter(0), 0.3f);
  EXPECT_EQ(Get(fx.unit, 0, 5), 0.3f);
  EXPECT_EQ(Get(fx.unit, 0, 0), 0.3f);
  // The store mirrors the effect.
  AudioUnitParameterValue stored = -1;
  // Read straight from the base class's parameter store, bypassing the effect, to show the set
  // value was written there too.
  ASSERT_EQ(p->AUBase::GetParameter(0, kAudioUnitScope_Global, 0, stored), noErr);
  EXPECT_EQ(stored, 0.3f);
}

TEST(HostParams, IdTheEffectLacksLivesInTheStore) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  // Snapshot of the eight effect parameters, used to show that setting id 9 changes none of them.
  float before[8];
  for (int i = 0; i < 8; ++i)
    before[i] = p->getParameter(i);

  float missing = 0;
  // Before any set, id 9 is unknown and reading it fails.
  EXPECT_EQ(AudioUnitGetParameter(fx.unit, 9, kAudioUnitScope_Global, 0, &missing),
            kAudioUnitErr_InvalidParameter);
  // Setting an id the effect lacks creates it in the store. It then reads back and joins the list
  // after the effect's ids 0 to 7.
  ASSERT_EQ(AudioUnitSetParameter(fx.unit, 9, kAudioUnitScope_Global, 0, 0.7f, 0), noErr);
  EXPECT_EQ(Get(fx.unit, 9), 0.7f);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(p->getParameter(i), before[i]) << "effect parameter " << i << " touched";

  UInt32 size = 0;
  ASSERT_EQ(AudioUnitGetPropertyInfo(fx.unit, kAudioUnitProperty_ParameterList,
                                     kAudioUnitScope_Global, 0, &size, nullptr),
            noErr);
  std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
  ASSERT_EQ(AudioUnitGetProperty(fx.unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global,
                                 0, ids.data(), &size),
            noErr);
  EXPECT_EQ(ids, (std::vector<AudioUnitParameterID>{0, 1, 2, 3, 4, 5, 6, 7, 9}));

  // Other scopes go to the kit: its element errors come back.
  EXPECT_EQ(AudioUnitSetParameter(fx.unit, 0, kAudioUnitScope_Input, 3, 0.5f, 0),
            kAudioUnitErr_InvalidElement);
  EXPECT_EQ(AudioUnitGetParameter(fx.unit, 0, 17, 0, &missing), kAudioUnitErr_InvalidScope);
}

// Ids the effect lacks have bounded room: 64 of them, kept in ascending
// order; one more is refused, and so is a state that would bring more.
TEST(HostParams, RoomForIdsTheEffectLacksIsBounded) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  // Ids 163 down to 100 are 64 ids, filling every place. Going downward checks that the list still
  // comes out ascending.
  for (UInt32 id = 163; id >= 100; --id) // added in descending order
    ASSERT_EQ(AudioUnitSetParameter(fx.unit, id, kAudioUnitScope_Global, 0, float(id) / 1000.0f, 0),
              noErr);
  // Id 99 would be the 65th further id, so it is refused.
  EXPECT_EQ(AudioUnitSetParameter(fx.unit, 99, kAudioUnitScope_Global, 0, 0.5f, 0),
            kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(AudioUnitSetParameter(fx.unit, 120, kAudioUnitScope_Global, 0, 0.25f, 0), noErr)
      << "an id already held takes a new value";

  auto list = [&] { return GlobalParameterList(fx.unit); };
  std::vector<AudioUnitParameterID> expected = {0, 1, 2, 3, 4, 5, 6, 7};
  for (UInt32 id = 100; id <= 163; ++id)
    expected.push_back(id);
  EXPECT_EQ(list(), expected);

  // A state of 300 000 further ids (3 MB) is refused whole.
  CFPropertyListRef saved = nullptr;
  UInt32 size = sizeof(saved);
  ASSERT_EQ(AudioUnitGetProperty(fx.unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                 &saved, &size),
            noErr);
  CFMutableDictionaryRef big =
      CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(saved));
  CFRelease(saved);
  std::vector<UInt8> blob;
  // Appends a 32-bit word, most significant byte first.
  auto be = [&](UInt32 v) {
    for (int sh = 24; sh >= 0; sh -= 8)
      blob.push_back(UInt8(v >> sh));
  };
  // The blob is three words (scope, element and count), then an id and the raw bits of its value
  // for each entry, eight bytes per entry.
  be(kAudioUnitScope_Global);
  be(0);
  be(300000);
  for (UInt32 i = 0; i < 300000; ++i) {
    be(1000 + i);
    be(0x3F000000); // 0.5
  }
  CFDataRef data = CFDataCreate(nullptr, blob.data(), CFIndex(blob.size()));
  CFStringRef key = CFStringCreateWithCString(nullptr, "data", kCFStringEncodingUTF8);
  // Replaces only the data entry of a copy of the saved state, keeping its other keys, so the
  // oversized id set is the only thing that differs.
  CFDictionarySetValue(big, key, data);
  CFPropertyListRef ref = big;
  EXPECT_EQ(AudioUnitSetProperty(fx.unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                 &ref, sizeof(ref)),
            kAudioUnitErr_InvalidPropertyValue);
  // Refused whole: the list still holds the same 72 ids, and id 120 keeps the value it had before.
  EXPECT_EQ(list(), expected);
  EXPECT_EQ(Get(fx.unit, 120), 0.25f);
  for (CFTypeRef t : {CFTypeRef(big), CFTypeRef(data), CFTypeRef(key)})
    CFRelease(t);
}

// A scheduling call is refused whole when the ids it brings that the unit
// does not hold yet need more room than is left; then nothing changes: no id
// is added to the list or to the saved state. An id brought twice counts once.
TEST(HostParams, ScheduledEventsWithoutRoomForTheirIdsChangeNothing) {
  // Each row runs on a fresh instance with the same 62 further ids already held. Effect ids such
  // as 3 or 5, and held ids such as 120, need no room.
  struct Row {
    const char *name;
    std::vector<AudioUnitParameterID> ids; // one immediate event each, in global scope
    OSStatus expected;
    size_t added; // ids the list gains
  } rows[] = {
      {"three new ids, room for two", {200, 201, 202}, kAudioUnitErr_InvalidParameter, 0},
      {"held ids, then one new id too many",
       {3, 120, 200, 201, 202},
       kAudioUnitErr_InvalidParameter,
       0},
      {"two new ids, room for two", {200, 201}, noErr, 2},
      {"one new id three times and a held one", {200, 5, 200, 200}, noErr, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Instance fx;
    ASSERT_EQ(fx.status, noErr);
    // 62 of the 64 places for further ids taken: room for two.
    for (UInt32 id = 100; id < 162; ++id)
      ASSERT_EQ(AudioUnitSetParameter(fx.unit, id, kAudioUnitScope_Global, 0, 0.25f, 0), noErr);
    // Taken before scheduling, so a refused call can be checked to leave both the list and the
    // saved state unchanged.
    const auto listBefore = GlobalParameterList(fx.unit);
    const std::string stateBefore = SavedStateXml(fx.unit);
    std::vector<AudioUnitParameterEvent> events;
    for (AudioUnitParameterID id : row.ids) {
      AudioUnitParameterEvent e{};
      e.scope = kAudioUnitScope_Global;
      e.parameter = id;
      e.eventType = kParameterEvent_Immediate;
      e.eventValues.immediate.value = 0.75f;
      events.push_back(e);
    }
    EXPECT_EQ(AudioUnitScheduleParameters(fx.unit, events.data(), UInt32(events.size())),
              row.expected);
    // A refused call adds no id. A call that fits adds each new id once, so 200 given three times
    // adds one.
    EXPECT_EQ(GlobalParameterList(fx.unit).size(), listBefore.size() + row.added);
    if (row.expected != noErr) {
      EXPECT_EQ(SavedStateXml(fx.unit), stateBefore);
    }
  }
}

TEST(HostParams, ValueToText) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  ASSERT_EQ(p->getParameter(0), 0.5f);
  float quarter = 0.25f;
  // The text for an asked value is produced without keeping that value, so parameter 0 still reads
  // 0.5 afterwards.
  EXPECT_EQ(ValueText(fx.unit, 0, &quarter), "0.250000 ");
  EXPECT_EQ(p->getParameter(0), 0.5f) << "the asked value stayed applied";
  // A null value pointer formats the current value, 0.5.
  EXPECT_EQ(ValueText(fx.unit, 0, nullptr), "0.500000 ");
  // Both the first id past the effect and the largest possible id are refused, and the helper
  // turns the status into text.
  EXPECT_EQ(ValueText(fx.unit, kNumParams, &quarter), "<err -10878>");
  EXPECT_EQ(ValueText(fx.unit, 0xFFFFFFFF, nullptr), "<err -10878>");
}

TEST(HostParams, IndexedParameter) {
  // The recording effect's parameter 2 is indexed with five positions, 0 to 4.
  Instance fx(hosttest::RecordingComponent());
  ASSERT_EQ(fx.status, noErr);
  RecordingEffect *e = fx.Object<RecordingEffect>();

  AudioUnitParameterInfo info{};
  ASSERT_EQ(Info(fx.unit, kAudioUnitScope_Global, 2, info), noErr);
  EXPECT_EQ(info.unit, kAudioUnitParameterUnit_Indexed);
  EXPECT_EQ(info.minValue, 0.0f);
  EXPECT_EQ(info.maxValue, 4.0f);
  EXPECT_EQ(info.defaultValue, 2.0f); // 0.5 of five positions
  EXPECT_STREQ(info.name, "P2");
  EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_ValuesHaveStrings);

  // Index 2 of 0..4 is stored in the effect as 2 / 4 = 0.5.
  ASSERT_EQ(AudioUnitSetParameter(fx.unit, 2, kAudioUnitScope_Global, 0, 2.0f, 0), noErr);
  EXPECT_EQ(e->getParameter(2), 0.5f);
  e->values[0][2] = 0.3f;
  // Reads round the effect's value to the nearest position: 0.3 * 4 = 1.2 gives 1, and 0.9 * 4 =
  // 3.6 gives 4.
  EXPECT_EQ(Get(fx.unit, 2), 1.0f);
  e->values[0][2] = 0.9f;
  EXPECT_EQ(Get(fx.unit, 2), 4.0f);

  // Value-to-text: a named position answers at once; others go through the
  // effect's display with the value applied for the time of the query.
  e->values[0][2] = 0.25f;
  float two = 2.7f, four = 4.0f;
  e->parameterCalls.clear();
  // 2.7 answers with the name of position 2 and makes no parameter call on the effect.
  EXPECT_EQ(ValueText(fx.unit, 2, &two), "pos2 ");
  EXPECT_TRUE(e->parameterCalls.empty());
  EXPECT_EQ(ValueText(fx.unit, 2, &four), "1.000 u");
  // For 4.0 the effect is set to 4 / 4 = 1.0 and then back to its earlier 0.25, exactly two calls
  // in that order.
  ASSERT_EQ(e->parameterCalls.size(), 2u);
  EXPECT_EQ(e->parameterCalls[0], std::make_pair(SInt32(2), 1.0f));
  EXPECT_EQ(e->parameterCalls[1], std::make_pair(SInt32(2), 0.25f));
  // A null value formats the current 0.25, which shows the restore above took effect.
  EXPECT_EQ(ValueText(fx.unit, 2, nullptr), "0.250 u");
  // A continuous parameter of the same effect.
  float v = 0.125f;
  // Continuous parameter 1 takes the value as given and shows 0.125 in the same three-decimal
  // format with the same label.
  EXPECT_EQ(ValueText(fx.unit, 1, &v), "0.125 u");
}

TEST(HostParams, ListenerServiceRefusesBadCalls) {
  AUParameterListenerRef l = nullptr;
  // A null callback, parameter or event is each refused with paramErr.
  EXPECT_EQ(AUListenerCreate(nullptr, nullptr, &l), paramErr);
  EXPECT_EQ(AUParameterSet(nullptr, nullptr, nullptr, 0.0f, 0), paramErr);
  EXPECT_EQ(AUEventListenerNotify(nullptr, nullptr, nullptr), paramErr);
  ValueLog log;
  ASSERT_EQ(AUListenerCreate(ValueLog::Proc, &log, &l), noErr);
  ASSERT_EQ(AUListenerDispose(l), noErr);
  // A disposed listener is no longer known, so disposing it again and adding a parameter to it
  // both fail.
  EXPECT_EQ(AUListenerDispose(l), paramErr); // already gone
  AudioUnitParameter param{nullptr, 0, 0, 0};
  EXPECT_EQ(AUListenerAddParameter(l, nullptr, &param), paramErr);
}

} // namespace
