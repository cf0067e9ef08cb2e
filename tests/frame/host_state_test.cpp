// The saved state through the class-info property: the dictionary a new
// instance saves, restores into other instances, an .aupreset file round
// trip, hand-made states with program banks and the older key names, and
// restores of malformed dictionaries.
#include "host_test_effect.h"

#include "Plugin.h"

#include "platform/cf_test_support.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

using hosttest::RecordingEffect;
using testhost::Instance;

namespace {

const float kFactory[8] = {0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};

// Reads the class-info property into a pointer-sized slot and hands the dictionary back; the tests
// wrap the result in CFHolder so that it is released at scope end. The cast is unchecked here, and
// NewInstanceDictionary checks the type id itself.
CFDictionaryRef Save(AudioUnit unit) {
  CFPropertyListRef state = nullptr;
  UInt32 size = sizeof(state);
  EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                 &state, &size),
            noErr);
  return static_cast<CFDictionaryRef>(state);
}

// The property takes the address of the pointer and the pointer's own size; IdentityChecks shows
// that a size one byte short is refused.
OSStatus Restore(AudioUnit unit, CFPropertyListRef state) {
  return AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state,
                              sizeof(state));
}

// Returns a borrowed value under the Get rule, or null when the key is missing; callers must not
// release it.
CFTypeRef Value(CFDictionaryRef d, const char *key) {
  CFHolder<CFStringRef> k(Str(key));
  return CFDictionaryGetValue(d, k);
}

// Returns -999 when the key is missing or holds something other than a CFNumber, so a test that
// expects 0 fails instead of passing on an absent key. Reading as SInt64 keeps a 32-bit signed
// value such as a four-char code unchanged.
SInt64 Number(CFDictionaryRef d, const char *key) {
  CFTypeRef v = Value(d, key);
  SInt64 n = -999;
  if (!v || CFGetTypeID(v) != CFNumberGetTypeID())
    return n;
  CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
  return n;
}

// Consumes the caller's reference: the dictionary retains the value, and then the creator's
// reference is dropped. Callers therefore pass freshly created objects, or CFRetain first when
// they keep using one, as MalformedStatesNeverCrash does.
void Put(CFMutableDictionaryRef d, const char *key, CFTypeRef value) {
  CFHolder<CFStringRef> k(Str(key));
  CFDictionarySetValue(d, k, value);
  CFRelease(value);
}
void PutInt(CFMutableDictionaryRef d, const char *key, SInt32 v) {
  Put(d, key, CFNumberCreate(nullptr, kCFNumberSInt32Type, &v));
}
void PutBytes(CFMutableDictionaryRef d, const char *key, const std::vector<UInt8> &bytes) {
  Put(d, key, CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
}
void Remove(CFMutableDictionaryRef d, const char *key) {
  CFHolder<CFStringRef> k(Str(key));
  CFDictionaryRemoveValue(d, k);
}

// Writes most significant byte first: the shifts 24, 16, 8, 0 turn 0x01020304 into 01 02 03 04.
void AppendBE(std::vector<UInt8> &out, UInt32 v) {
  for (int s = 24; s >= 0; s -= 8)
    out.push_back(UInt8(v >> s));
}
// Copies the float's bit pattern before writing it big-endian, so 1.0f (0x3F800000) becomes 3F 80
// 00 00.
void AppendBEFloat(std::vector<UInt8> &out, float f) {
  UInt32 bits;
  std::memcpy(&bits, &f, 4);
  AppendBE(out, bits);
}

// A bank of `programs` records of a name field and `params` values.
std::vector<UInt8> Bank(int programs, int params, const char *name, float base) {
  // Each program takes 28 + 4 * params bytes, and program p's parameter j holds base + 0.01 * (p *
  // 10 + j). Bank(3, 4, ..., 0.1f) is therefore 132 bytes, and program 1's parameter 2 is 0.22.
  std::vector<UInt8> out;
  for (int p = 0; p < programs; ++p) {
    // Zeroing pads the name with NULs; snprintf keeps at most 27 characters plus the terminator.
    UInt8 field[28] = {0};
    std::snprintf(reinterpret_cast<char *>(field), sizeof(field), "%s %d", name, p);
    out.insert(out.end(), field, field + 28);
    for (int j = 0; j < params; ++j)
      AppendBEFloat(out, base + 0.01f * float(p * 10 + j));
  }
  return out;
}

// The identity keys of a unit, nothing else.
CFMutableDictionaryRef Identity(OSType subtype) {
  // Sets version 0, the unit type, the given subtype and the manufacturer. IdentityChecks shows
  // that restore compares subtype and manufacturer but accepts another type.
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  PutInt(d, "version", 0);
  PutInt(d, "type", SInt32(kAudioUnitType_MusicEffect));
  PutInt(d, "subtype", SInt32(subtype));
  PutInt(d, "manufacturer", SInt32(kVorlenManufacturer));
  return d;
}

TEST(HostState, NewInstanceDictionary) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CFHolder<CFDictionaryRef> state(Save(fx.unit));
  ASSERT_TRUE(state);
  ASSERT_EQ(CFGetTypeID(state), CFDictionaryGetTypeID());
  // The seven keys are version, type, subtype, manufacturer, mCurPreset, name and data; nothing
  // optional is saved by a fresh instance.
  EXPECT_EQ(CFDictionaryGetCount(state), 7);
  EXPECT_EQ(Number(state, "version"), 0);
  EXPECT_EQ(Number(state, "type"), SInt32(kVorlenType));
  EXPECT_EQ(Number(state, "subtype"), SInt32(kVorlenSubType));
  EXPECT_EQ(Number(state, "manufacturer"), SInt32(kVorlenManufacturer));
  EXPECT_EQ(Number(state, "mCurPreset"), 0);
  CFTypeRef name = Value(state, "name");
  ASSERT_TRUE(name && CFGetTypeID(name) == CFStringGetTypeID());
  EXPECT_EQ(UTF8(static_cast<CFStringRef>(name)), "Untitled");
  for (const char *absent : {"mChunkData", "render-quality", "cpu-load", "element-name"})
    EXPECT_EQ(Value(state, absent), nullptr) << absent;

  CFTypeRef data = Value(state, "data");
  ASSERT_TRUE(data && CFGetTypeID(data) == CFDataGetTypeID());
  // Expected blob: scope 0, element 0, a count of 8, then a parameter id and a big-endian float
  // for each parameter, which is 3 * 4 + 8 * 8 = 76 bytes.
  std::vector<UInt8> expected;
  AppendBE(expected, 0);
  AppendBE(expected, 0);
  AppendBE(expected, 8);
  for (UInt32 i = 0; i < 8; ++i) {
    AppendBE(expected, i);
    AppendBEFloat(expected, kFactory[i]);
  }
  ASSERT_EQ(expected.size(), 76u);
  auto blob = static_cast<CFDataRef>(data);
  std::vector<UInt8> got(CFDataGetBytePtr(blob), CFDataGetBytePtr(blob) + CFDataGetLength(blob));
  EXPECT_EQ(got, expected);
}

TEST(HostState, RestoreIntoANewInstance) {
  Instance a;
  ASSERT_EQ(a.status, noErr);
  CFHolder<CFDictionaryRef> state(Save(a.unit));
  Instance b;
  ASSERT_EQ(b.status, noErr);
  // Before the restore, b is moved away from the saved state both by a parameter and by a chosen
  // preset, so that the restore has to undo both.
  ASSERT_EQ(AudioUnitSetParameter(b.unit, 3, kAudioUnitScope_Global, 0, 0.25f, 0), noErr);
  AUPreset choose{0, nullptr};
  ASSERT_EQ(AudioUnitSetProperty(b.unit, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global,
                                 0, &choose, sizeof(choose)),
            noErr);
  ASSERT_EQ(Restore(b.unit, state), noErr);
  CPlugin *p = b.Object<CPlugin>();
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(p->getParameter(i), kFactory[i]) << i;
  AUPreset cur{};
  UInt32 size = sizeof(cur);
  ASSERT_EQ(AudioUnitGetProperty(b.unit, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global,
                                 0, &cur, &size),
            noErr);
  // After a class-info restore, the current preset reports number -1 together with the saved name,
  // not the preset chosen before.
  EXPECT_EQ(cur.presetNumber, -1);
  EXPECT_EQ(UTF8(cur.presetName), "Untitled");
}

TEST(HostState, SavedValuesWinOverTheProgram) {
  Instance a, b;
  ASSERT_EQ(a.status, noErr);
  ASSERT_EQ(b.status, noErr);
  ASSERT_EQ(AudioUnitSetParameter(a.unit, 0, kAudioUnitScope_Global, 0, 0.2f, 0), noErr);
  CFHolder<CFDictionaryRef> state(Save(a.unit));
  ASSERT_EQ(AudioUnitSetParameter(b.unit, 0, kAudioUnitScope_Global, 0, 0.9f, 0), noErr);
  ASSERT_EQ(Restore(b.unit, state), noErr);
  float v = 0;
  ASSERT_EQ(AudioUnitGetParameter(b.unit, 0, kAudioUnitScope_Global, 0, &v), noErr);
  // The parameter values in "data" override the value b held, so 0.2 from a comes back rather than
  // 0.9.
  EXPECT_EQ(v, 0.2f);
}

TEST(HostState, AupresetFileRoundTrip) {
  Instance a;
  ASSERT_EQ(a.status, noErr);
  const float values[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.0f, 0.7f, 1.0f};
  for (UInt32 i = 0; i < 8; ++i)
    ASSERT_EQ(AudioUnitSetParameter(a.unit, i, kAudioUnitScope_Global, 0, values[i], 0), noErr);
  CFHolder<CFStringRef> busName(Str("Tape In"));
  CFStringRef nameRef = busName.get();
  ASSERT_EQ(AudioUnitSetProperty(a.unit, kAudioUnitProperty_ElementName, kAudioUnitScope_Input, 0,
                                 &nameRef, sizeof(nameRef)),
            noErr);
  CFHolder<CFDictionaryRef> state(Save(a.unit));
  CFHolder<CFDataRef> xml(
      CFPropertyListCreateData(nullptr, state, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
  ASSERT_TRUE(xml);

  // The process id in the file name keeps parallel test runs from writing the same file.
  std::string path = testing::TempDir() + "vorlen_state_" + std::to_string(getpid()) + ".aupreset";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(CFDataGetBytePtr(xml)), CFDataGetLength(xml));
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is removed before any expectation runs, so a failure does not leave it behind.
  std::remove(path.c_str());
  EXPECT_NE(text.find("<key>mCurPreset</key>"), std::string::npos);
  // The element-name key appears only because an input element name was set above; a fresh
  // instance saves none.
  EXPECT_NE(text.find("<key>element-name</key>"), std::string::npos);

  CFHolder<CFDataRef> bytes(
      CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(text.data()), CFIndex(text.size())));
  CFPropertyListFormat format = 0;
  CFHolder<CFPropertyListRef> read(
      CFPropertyListCreateWithData(nullptr, bytes, kCFPropertyListImmutable, &format, nullptr));
  ASSERT_TRUE(read);
  EXPECT_EQ(format, kCFPropertyListXMLFormat_v1_0);

  Instance b;
  ASSERT_EQ(b.status, noErr);
  ASSERT_EQ(Restore(b.unit, read), noErr);
  for (UInt32 i = 0; i < 8; ++i) {
    float v = -1;
    ASSERT_EQ(AudioUnitGetParameter(b.unit, i, kAudioUnitScope_Global, 0, &v), noErr);
    EXPECT_EQ(v, values[i]) << i;
  }
  CFStringRef restored = nullptr;
  UInt32 size = sizeof(restored);
  ASSERT_EQ(AudioUnitGetProperty(b.unit, kAudioUnitProperty_ElementName, kAudioUnitScope_Input, 0,
                                 &restored, &size),
            noErr);
  EXPECT_EQ(UTF8(restored), "Tape In");
  CFRelease(restored);
}

TEST(HostState, IdentityChecks) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CFHolder<CFDictionaryRef> saved(Save(fx.unit));
  // Each case edits a fresh copy of the saved state and names the result that restore must give.
  // The "other type", "no data" and "name as number" rows pass, which shows that those keys are
  // not checked in the same way as version, subtype and manufacturer.
  const struct {
    const char *what;
    void (*edit)(CFMutableDictionaryRef);
    OSStatus result;
  } cases[] = {
      {"as saved", [](CFMutableDictionaryRef) {}, noErr},
      {"version 1", [](CFMutableDictionaryRef d) { PutInt(d, "version", 1); }, -10851},
      {"no version", [](CFMutableDictionaryRef d) { Remove(d, "version"); }, -10851},
      {"version as text", [](CFMutableDictionaryRef d) { Put(d, "version", Str("0")); }, -10851},
      {"other subtype", [](CFMutableDictionaryRef d) { PutInt(d, "subtype", 1); }, -10851},
      {"no manufacturer", [](CFMutableDictionaryRef d) { Remove(d, "manufacturer"); }, -10851},
      {"other type", [](CFMutableDictionaryRef d) { PutInt(d, "type", 5); }, noErr},
      {"part", [](CFMutableDictionaryRef d) { PutInt(d, "part", 0); }, -10851},
      {"no data", [](CFMutableDictionaryRef d) { Remove(d, "data"); }, noErr},
      {"data as number", [](CFMutableDictionaryRef d) { PutInt(d, "data", 3); }, -10851},
      {"name as number", [](CFMutableDictionaryRef d) { PutInt(d, "name", 3); }, noErr},
      {"scope 5 in blob",
       [](CFMutableDictionaryRef d) {
         // Twelve bytes: scope 5, element 0, a count of 0. The bad scope is reported even though
         // no value follows.
         PutBytes(d, "data", {0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0});
       },
       kAudioUnitErr_InvalidScope},
      {"render quality", [](CFMutableDictionaryRef d) { PutInt(d, "render-quality", 64); }, noErr},
  };
  // A new mutable copy per case keeps the edits from adding up, while all restores go into the
  // same unit.
  for (const auto &c : cases) {
    CFHolder<CFMutableDictionaryRef> d(CFDictionaryCreateMutableCopy(nullptr, 0, saved));
    c.edit(d);
    EXPECT_EQ(Restore(fx.unit, d), c.result) << c.what;
  }
  // A property list that is not a dictionary is refused before any key is read.
  EXPECT_EQ(Restore(fx.unit, CFSTR("not a dictionary")), kAudioUnitErr_InvalidPropertyValue);
  CFDictionaryRef ref = saved.get();
  EXPECT_EQ(AudioUnitSetProperty(fx.unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                 &ref, sizeof(ref) - 1),
            kAudioUnitErr_InvalidPropertyValue);
  CFPropertyListRef none = nullptr;
  // Class info is only taken on the global scope; the input scope is refused even with a null
  // value.
  EXPECT_EQ(AudioUnitSetProperty(fx.unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Input, 0,
                                 &none, sizeof(none)),
            kAudioUnitErr_InvalidScope);
}

TEST(HostState, ProgramKeysAndAForeignStateThatChangesNothing) {
  // The recording effect's subtype is "Trec", so a state built with the Vorlen subtype belongs to
  // another unit.
  Instance fx(hosttest::RecordingComponent());
  ASSERT_EQ(fx.status, noErr);
  RecordingEffect *e = fx.Object<RecordingEffect>();

  // Another unit's state is refused before any of its keys is applied.
  CFHolder<CFMutableDictionaryRef> other(Identity(kVorlenSubType));
  PutInt(other, "mCurPreset", 2);
  e->programCalls.clear();
  e->parameterCalls.clear();
  EXPECT_EQ(Restore(fx.unit, other), kAudioUnitErr_InvalidPropertyValue);
  EXPECT_TRUE(e->programCalls.empty());
  EXPECT_TRUE(e->parameterCalls.empty());

  // The older program key counts only without the current one.
  CFHolder<CFMutableDictionaryRef> old(Identity(MakeFourCC("Trec")));
  // With only the older key present, setProgram is called with its value.
  PutInt(old, "apVSTcurPreset", 1);
  e->programCalls.clear();
  EXPECT_EQ(Restore(fx.unit, old), noErr);
  EXPECT_EQ(e->programCalls, std::vector<SInt32>{1});
  // Once both keys are present, mCurPreset decides and the older key is not used.
  PutInt(old, "mCurPreset", 0);
  e->programCalls.clear();
  EXPECT_EQ(Restore(fx.unit, old), noErr);
  EXPECT_EQ(e->programCalls, std::vector<SInt32>{0});
  // A text under the current key counts as absent; a fraction is no program.
  Put(old, "mCurPreset", Str("2"));
  e->programCalls.clear();
  EXPECT_EQ(Restore(fx.unit, old), noErr);
  EXPECT_EQ(e->programCalls, std::vector<SInt32>{1});
  // A fractional number under mCurPreset leads to no setProgram call at all, unlike the text case
  // above, which fell back to the older key.
  double fraction = 1.5;
  Put(old, "mCurPreset", CFNumberCreate(nullptr, kCFNumberFloat64Type, &fraction));
  e->programCalls.clear();
  EXPECT_EQ(Restore(fx.unit, old), noErr);
  EXPECT_TRUE(e->programCalls.empty());
}

TEST(HostState, WithoutDataTheStoreIsPushedBackUnchanged) {
  Instance fx(hosttest::RecordingComponent());
  ASSERT_EQ(fx.status, noErr);
  RecordingEffect *e = fx.Object<RecordingEffect>();
  // Parameters 0 to 3 get 0.05, 0.10, 0.15 and 0.20.
  for (UInt32 i = 0; i < 4; ++i)
    ASSERT_EQ(AudioUnitSetParameter(fx.unit, i, kAudioUnitScope_Global, 0, 0.05f * float(i + 1), 0),
              noErr);
  float before[4];
  for (int i = 0; i < 4; ++i)
    before[i] = e->getParameter(i);
  CFHolder<CFMutableDictionaryRef> d(Identity(MakeFourCC("Trec")));
  e->parameterCalls.clear();
  ASSERT_EQ(Restore(fx.unit, d), noErr);
  // Exactly one setParameter per parameter, indices 0 to 3 in order, and each carries the value
  // the store already held.
  ASSERT_EQ(e->parameterCalls.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e->parameterCalls[size_t(i)].first, i);
    EXPECT_EQ(e->getParameter(i), before[i]);
  }
}

TEST(HostState, ProgramBanks) {
  Instance fx(hosttest::RecordingComponent());
  ASSERT_EQ(fx.status, noErr);
  RecordingEffect *e = fx.Object<RecordingEffect>();
  // 3 programs of 28 + 4 * 4 bytes.
  std::vector<UInt8> bank = Bank(3, 4, "Bank", 0.1f);
  ASSERT_EQ(bank.size(), 132u);
  // The 28th byte of the second name is not part of the name.
  std::memset(&bank[44], 'N', 28);
  CFHolder<CFMutableDictionaryRef> d(Identity(MakeFourCC("Trec")));
  PutBytes(d, "mCompleteData", bank);
  PutInt(d, "mCurPreset", 1);
  e->programCalls.clear();
  e->programNames.clear();
  ASSERT_EQ(Restore(fx.unit, d), noErr);
  // Each program is selected in turn (0, 1, 2) to load its name and values, and then mCurPreset's
  // 1 is selected last.
  EXPECT_EQ(e->programCalls, (std::vector<SInt32>{0, 1, 2, 1}));
  ASSERT_EQ(e->programNames.size(), 3u);
  EXPECT_EQ(e->programNames[0], "Bank 0");
  EXPECT_EQ(e->programNames[1], std::string(27, 'N'));
  EXPECT_EQ(e->programNames[2], "Bank 2");
  // Programs 0 and 2 hold their bank values. Without "data" the store's
  // values, last written by program 2, are pushed into the current program 1.
  for (int p = 0; p < 3; ++p)
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(e->values[p][j], 0.1f + 0.01f * float((p == 1 ? 2 : p) * 10 + j)) << p << "," << j;
  EXPECT_EQ(e->getProgram(), 1);

  // Every wrong length: the message, nothing of the bank used, restore succeeds.
  for (size_t length : {size_t(0), size_t(1), size_t(131), size_t(133), size_t(264)}) {
    std::vector<UInt8> wrong = Bank(5, 4, "Wrong", 0.6f);
    wrong.resize(length);
    PutBytes(d, "mCompleteData", wrong);
    e->programNames.clear();
    // The captured stderr must hold exactly the one message per restore, and no program name may
    // be set from the refused bank.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Restore(fx.unit, d), noErr) << length;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal error, preset Size wrong!\n");
    EXPECT_TRUE(e->programNames.empty()) << length;
  }
}

TEST(HostState, BanksOfTheEffect) {
  // For this unit the bank must be exactly 60 bytes, one record of 28 + 8 * 4, so 59 and 61
  // bracket it.
  for (size_t length : {size_t(59), size_t(60), size_t(61)}) {
    Instance fx;
    ASSERT_EQ(fx.status, noErr);
    CFHolder<CFMutableDictionaryRef> d(Identity(kVorlenSubType));
    std::vector<UInt8> bank = Bank(1, 8, "Tape", 0.2f);
    bank.resize(length, 0);
    PutBytes(d, "mCompleteData", bank);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Restore(fx.unit, d), noErr);
    std::string err = testing::internal::GetCapturedStderr();
    CPlugin *p = fx.Object<CPlugin>();
    char name[32] = {0};
    p->getProgramName(name);
    if (length == 60) {
      EXPECT_EQ(err, "");
      EXPECT_STREQ(name, "Tape 0");
      for (int j = 0; j < 8; ++j)
        EXPECT_EQ(p->getParameter(j), 0.2f + 0.01f * float(j));
    } else {
      EXPECT_EQ(err, "Fatal error, preset Size wrong!\n");
      // After a refused bank, the program name and all eight values stay as the new instance had
      // them.
      EXPECT_STREQ(name, "Orv Vorlen");
      for (int j = 0; j < 8; ++j)
        EXPECT_EQ(p->getParameter(j), kFactory[j]);
    }
  }
}

// Malformed states: each answers a result code and leaves a working unit.
TEST(HostState, MalformedStatesNeverCrash) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CFHolder<CFDictionaryRef> saved(Save(fx.unit));
  auto blob = static_cast<CFDataRef>(Value(saved, "data"));
  // The 76-byte blob a fresh instance saves, used as the base for the truncation and padding
  // cases.
  std::vector<UInt8> good(CFDataGetBytePtr(blob), CFDataGetBytePtr(blob) + CFDataGetLength(blob));

  // Every truncation of the blob, and extra bytes: fewer than a scope and an
  // element are ignored; a whole pair of them names scope 0xEEEEEEEE.
  for (size_t length = 0; length <= good.size() + 11; ++length) {
    std::vector<UInt8> cut = good;
    cut.resize(length, 0xEE);
    CFHolder<CFMutableDictionaryRef> d(CFDictionaryCreateMutableCopy(nullptr, 0, saved));
    PutBytes(d, "data", cut);
    // Padding uses 0xEE, so from length 84 (76 + 8) on, the extra bytes form a whole scope and
    // element pair naming scope 0xEEEEEEEE. Lengths 77 to 83, and every truncation, are ignored
    // without error.
    EXPECT_EQ(Restore(fx.unit, d),
              length >= good.size() + 8 ? OSStatus(kAudioUnitErr_InvalidScope) : OSStatus(noErr))
        << length;
  }
  // A count far beyond the bytes that follow: the record is refused whole.
  {
    std::vector<UInt8> huge;
    AppendBE(huge, 0);
    AppendBE(huge, 0);
    // A count of 0x7FFFFFFF with only one record behind it: the restore still succeeds, but that
    // record's 0.01 for parameter 0 is not applied.
    AppendBE(huge, 0x7FFFFFFF);
    AppendBE(huge, 0);
    AppendBEFloat(huge, 0.01f);
    CFHolder<CFMutableDictionaryRef> d(CFDictionaryCreateMutableCopy(nullptr, 0, saved));
    PutBytes(d, "data", huge);
    EXPECT_EQ(Restore(fx.unit, d), noErr);
    float v = -1;
    AudioUnitGetParameter(fx.unit, 0, kAudioUnitScope_Global, 0, &v);
    EXPECT_EQ(v, kFactory[0]);
  }
  // A record for an element the unit lacks stops the blob; earlier values stay.
  {
    std::vector<UInt8> two;
    AppendBE(two, 0);
    AppendBE(two, 0);
    // The first record is global element 0 with one value, parameter 4 = 0.125. It is applied
    // before the bad input element stops the blob, so parameter 5 keeps its factory 0.0.
    AppendBE(two, 1);
    AppendBE(two, 4);
    AppendBEFloat(two, 0.125f);
    AppendBE(two, 1);
    AppendBE(two, 9); // input element 9: none
    AppendBE(two, 1);
    AppendBE(two, 5);
    AppendBEFloat(two, 0.75f);
    CFHolder<CFMutableDictionaryRef> d(CFDictionaryCreateMutableCopy(nullptr, 0, saved));
    PutBytes(d, "data", two);
    EXPECT_EQ(Restore(fx.unit, d), noErr);
    float v = -1;
    AudioUnitGetParameter(fx.unit, 4, kAudioUnitScope_Global, 0, &v);
    EXPECT_EQ(v, 0.125f);
    AudioUnitGetParameter(fx.unit, 5, kAudioUnitScope_Global, 0, &v);
    EXPECT_EQ(v, kFactory[5]);
  }
  // Wrong kinds under every key the restore reads.
  const char *keys[] = {"version",   "type",           "subtype",    "manufacturer",  "data",
                        "name",      "render-quality", "cpu-load",   "element-name",  "mChunkData",
                        "apVSTData", "mCompleteData",  "mCurPreset", "apVSTcurPreset"};
  // The last three slots are filled below once the holders exist. Every key read by the restore is
  // tried with text, a boolean, a large number, one byte of data and an empty array.
  CFTypeRef kinds[] = {CFSTR("text"), kCFBooleanTrue, nullptr, nullptr, nullptr};
  SInt32 big = 0x7FFFFFFF;
  CFHolder<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &big));
  UInt8 byte = 1;
  CFHolder<CFDataRef> data(CFDataCreate(nullptr, &byte, 1));
  CFHolder<CFArrayRef> array(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
  kinds[2] = number;
  kinds[3] = data;
  kinds[4] = array;
  for (const char *key : keys)
    for (CFTypeRef kind : kinds) {
      CFHolder<CFMutableDictionaryRef> d(CFDictionaryCreateMutableCopy(nullptr, 0, saved));
      // Put releases once, and these objects stay owned by their holders or are constants, so each
      // use is retained first.
      CFRetain(kind);
      Put(d, key, kind);
      testing::internal::CaptureStderr();
      OSStatus r = Restore(fx.unit, d);
      // Stderr is captured only to swallow bank-size messages; its text is not checked here.
      testing::internal::GetCapturedStderr();
      EXPECT_TRUE(r == noErr || r == kAudioUnitErr_InvalidPropertyValue) << key << " " << r;
    }
  // Element names of every wrong shape.
  {
    // The outer dictionary is keyed by scope number as text ("1" is input) and the inner one by
    // element number. Only input element 0 is valid; the other entries and the non-dictionary
    // under "2" must not make restore fail.
    CFHolder<CFMutableDictionaryRef> names(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFHolder<CFMutableDictionaryRef> input(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    Put(input, "0", Str("ok"));
    Put(input, "99", Str("no such element"));
    Put(input, "-1", Str("negative"));
    Put(input, "x", Str("not a number"));
    Put(input, "4294967296", Str("too large"));
    PutInt(input, "0 ", 1);
    // The retain balances Put's release, and the holder still drops its own reference.
    CFRetain(input.get());
    Put(names, "1", input.get());
    Put(names, "2", Str("not a dictionary"));
    CFHolder<CFMutableDictionaryRef> d(CFDictionaryCreateMutableCopy(nullptr, 0, saved));
    CFRetain(names.get());
    Put(d, "element-name", names.get());
    EXPECT_EQ(Restore(fx.unit, d), noErr);
    CFStringRef name = nullptr;
    UInt32 size = sizeof(name);
    ASSERT_EQ(AudioUnitGetProperty(fx.unit, kAudioUnitProperty_ElementName, kAudioUnitScope_Input,
                                   0, &name, &size),
              noErr);
    EXPECT_EQ(UTF8(name), "ok");
    CFRelease(name);
  }
  // The unit still saves a state that restores.
  CFHolder<CFDictionaryRef> again(Save(fx.unit));
  // After every malformed restore above, the unit still produces a state that it accepts.
  EXPECT_EQ(Restore(fx.unit, again), noErr);
}

} // namespace

// A state that is refused changes nothing: not the program, not one value.
TEST(HostState, RefusedStatesLeaveEveryValueAsItWas) {
  // Each row mixes a valid data record (parameter 0 = 0.9) with one bad part. None of the eight
  // values changes, not even parameter 0, and the program name stays put, so the whole state is
  // checked before anything is applied.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char *name;
    OSType subtype;
    float dataValue; // Sustain's value in "data"
    float bankValue; // Gain 1's value in the bank
    OSStatus expected;
  } rows[] = {
      {"another unit's state with a bank and a program", MakeFourCC("Xxxx"), 0.0f, 0.0f,
       kAudioUnitErr_InvalidPropertyValue},
      {"not a number in data", kVorlenSubType, nan, 0.3f, kAudioUnitErr_InvalidPropertyValue},
      {"infinity in data", kVorlenSubType, -inf, 0.3f, kAudioUnitErr_InvalidPropertyValue},
      {"not a number in the bank", kVorlenSubType, 0.3f, nan, kAudioUnitErr_InvalidPropertyValue},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Instance fx;
    ASSERT_EQ(fx.status, noErr);
    // Parameters 0 to 7 start at 0.1 to 0.8, all different from the factory values and from
    // anything in the state.
    for (UInt32 i = 0; i < 8; ++i)
      ASSERT_EQ(
          AudioUnitSetParameter(fx.unit, i, kAudioUnitScope_Global, 0, 0.1f * float(i + 1), 0),
          noErr);
    CFHolder<CFMutableDictionaryRef> d(Identity(r.subtype));
    std::vector<UInt8> data;
    AppendBE(data, kAudioUnitScope_Global);
    AppendBE(data, 0);
    // Global scope, element 0, two records: parameter 0 and parameter 1.
    AppendBE(data, 2);
    AppendBE(data, 0);
    AppendBEFloat(data, 0.9f);
    AppendBE(data, 1);
    AppendBEFloat(data, r.dataValue);
    PutBytes(d, "data", data);
    std::vector<UInt8> bank = Bank(1, 8, "Zero", 0.0f);
    std::vector<UInt8> gain;
    AppendBEFloat(gain, r.bankValue);
    // Byte 36 skips the 28-byte name field and parameter 0 and 1's floats, landing on parameter
    // 2's value.
    std::memcpy(&bank[28 + 4 * 2], gain.data(), 4);
    PutBytes(d, "mCompleteData", bank);
    PutInt(d, "mCurPreset", 0);
    // A chunk key is present as well; the row still has to be refused with it there.
    PutBytes(d, "mChunkData", {1, 2, 3, 4});
    EXPECT_EQ(Restore(fx.unit, d), r.expected);
    for (UInt32 i = 0; i < 8; ++i) {
      float v = -1;
      ASSERT_EQ(AudioUnitGetParameter(fx.unit, i, kAudioUnitScope_Global, 0, &v), noErr);
      EXPECT_EQ(v, 0.1f * float(i + 1)) << "parameter " << i;
    }
    char name[32] = {0};
    fx.Object<CPlugin>()->getProgramName(name);
    EXPECT_STREQ(name, "Orv Vorlen");
  }
}
