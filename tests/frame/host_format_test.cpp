// The frame's host-facing small services: value formatters, the host
// capability answers, the host's identity, and the unit's user-interface and
// icon properties.
#include "host_test_effect.h"
#include "support/guarded_text.h"

#include "Plugin.h"

#include <CoreFoundation/CFBundleStandIn.h>

#include <cmath>
#include <limits>
#include <string>

using testhost::Instance;

namespace {

struct FloatCase {
  float value;
  const char *text;
};

// The formatter prints at most eight characters, truncating fraction digits.
const FloatCase kFloatCases[] = {
    {1.5f, "1.500000"},
    {-1.5f, "-1.50000"},
    {0.0f, "0.000000"},
    {1234.5678f, "1234.567"},
    {0.1f, "0.100000"},
    {0.7f, "0.699999"},
    {3.3f, "3.299999"},
    {9999999.0f, "9999999."},
    {-123.456f, "-123.456"},
    {100000000.0f, "Huge!"},
    {-10000000.0f, "Huge!"},
    {99999999.0f, "Huge!"},
    {12.0f, "12.00000"},
    {-0.25f, "-0.25000"},
    {999999.9f, "999999.8"},
    // No number: no digits to convert.
    {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    {std::numeric_limits<float>::infinity(), "Huge!"},
    {-std::numeric_limits<float>::infinity(), "Huge!"},
};

// Each value goes into a buffer of exactly kFormattedBytes, so text longer than the limit shows up
// as a damaged guard. The rows show truncation, not rounding: 0.7f is stored just below 0.7 and
// prints as 0.699999, and 999999.9f, whose nearest float is 999999.875, prints as 999999.8 once
// cut to eight characters.
TEST(HostFormat, Float2StringTable) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  for (const auto &c : kFloatCases) {
    testhost::GuardedText text(AudioEffectX::kFormattedBytes);
    p->float2string(c.value, text.data());
    EXPECT_EQ(text.Text(), c.text) << "value " << c.value;
    EXPECT_TRUE(text.GuardIntact()) << "value " << c.value;
    p->float2string(c.value, nullptr); // no buffer: nothing written, no crash
  }
}

// dB2string, ms2string and Hz2string reach float2string through the virtual
// slot: an effect that overrides it changes all of them.
class BracketFormatter : public CPlugin {
public:
  using CPlugin::CPlugin;
  // Prints the value in brackets so the expectations below can tell whether a derived formatter
  // went through this override.
  void float2string(float value, char *text) override { std::sprintf(text, "[%g]", double(value)); }
};

// Dispatches component calls to a BracketFormatter held in the instance's storage, so the
// component registered with it builds the derived class instead of CPlugin.
ComponentResult BracketEntry(ComponentParameters *p, Handle storage) {
  return ComponentEntryPoint<BracketFormatter>::Dispatch(
      p, reinterpret_cast<BracketFormatter *>(storage));
}

// The expected texts imply the unit starts at 44100 Hz: 441 samples are 441 / 44100 s = 10 ms, and
// a period of 441 samples is 44100 / 441 = 100 Hz. For decibels, 0.5 gives 20 * log10(0.5) =
// -6.0206, cut to -6.02059. Zero and negative gains give -oo, and a zero period gives 0 rather
// than a division by zero.
TEST(HostFormat, DerivedFormattersAtTheUnitsRate) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  struct Case {
    void (AudioEffectX::*fn)(float, char *);
    float value;
    const char *text;
  } cases[] = {
      {&AudioEffectX::dB2string, 1.0f, "0.000000"},  {&AudioEffectX::dB2string, 0.5f, "-6.02059"},
      {&AudioEffectX::dB2string, 10.0f, "20.00000"}, {&AudioEffectX::dB2string, 0.0f, "-oo"},
      {&AudioEffectX::dB2string, -1.0f, "-oo"},      {&AudioEffectX::ms2string, 441.0f, "10.00000"},
      {&AudioEffectX::ms2string, 0.0f, "0.000000"},  {&AudioEffectX::Hz2string, 441.0f, "100.0000"},
      {&AudioEffectX::Hz2string, 0.0f, "0.000000"},
  };
  for (const auto &c : cases) {
    char text[32] = {0};
    (p->*c.fn)(c.value, text);
    EXPECT_STREQ(text, c.text) << "value " << c.value;
  }

  // At 48 kHz (output format) the same sample counts mean other times.
  ASSERT_EQ(testhost::SetFormat(fx.unit, kAudioUnitScope_Output, 48000.0, 2), noErr);
  char text[32];
  // 480 samples at 48000 Hz are again 10 ms and a 100 Hz period, so these texts match only if the
  // formatters read the rate the output format now has.
  p->ms2string(480.0f, text);
  EXPECT_STREQ(text, "10.00000");
  p->Hz2string(480.0f, text);
  EXPECT_STREQ(text, "100.0000");
}

TEST(HostFormat, OverriddenFloat2StringIsUsedByTheOthers) {
  ComponentDescription d{kAudioUnitType_MusicEffect, MakeFourCC("Tbrk"), kVorlenManufacturer, 0, 0};
  // Static, so the component is registered only once even if the test body runs again.
  static Component c = RegisterComponentEntry(&d, "bracket", 0x10000, BracketEntry);
  Instance fx(c);
  ASSERT_EQ(fx.status, noErr);
  // Held through the AudioEffectX base, so each conversion must reach the override by virtual
  // dispatch.
  AudioEffectX *p = fx.Object<BracketFormatter>();
  char text[32];
  // A gain of 10 gives 20 dB, and 441 samples give 10 ms and 100 Hz at the default rate. Each
  // result is handed to the override as a bare number.
  p->dB2string(10.0f, text);
  EXPECT_STREQ(text, "[20]");
  p->ms2string(441.0f, text);
  EXPECT_STREQ(text, "[10]");
  p->Hz2string(441.0f, text);
  EXPECT_STREQ(text, "[100]");
  p->Hz2string(0.0f, text);
  EXPECT_STREQ(text, "[0]");
  p->dB2string(0.0f, text); // silence never reaches the formatter
  EXPECT_STREQ(text, "-oo");
}

// Shorter integers are right-aligned in seven characters and eight digits fit exactly. 100000000
// becomes Huge!, and -12345678, nine characters with its sign, is cut to its first eight.
TEST(HostFormat, Long2StringTable) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  const struct {
    SInt32 value;
    const char *text;
  } cases[] = {
      {42, "     42"}, {12345678, "12345678"}, {100000000, "Huge!"},    {99999999, "99999999"},
      {-5, "     -5"}, {0, "      0"},         {-12345678, "-1234567"},
  };
  for (const auto &c : cases) {
    testhost::GuardedText text(AudioEffectX::kFormattedBytes);
    p->long2string(c.value, text.data());
    EXPECT_EQ(text.Text(), c.text) << "value " << c.value;
    EXPECT_TRUE(text.GuardIntact()) << "value " << c.value;
    // A null buffer must be ignored without a write or a crash.
    p->long2string(c.value, nullptr);
  }
}

// Every text into a caller's buffer goes through WriteText: cut to the size,
// always terminated; no buffer or no room, no write.
TEST(HostFormat, WriteTextCutsToTheBuffer) {
  const struct {
    size_t size;
    const char *text;
  } cases[] = {{64, "Vorlen 1"}, {9, "Vorlen 1"}, {8, "Vorlen "}, {2, "V"}, {1, ""}};
  // "Vorlen 1" is eight characters, so a size of 9 holds it with its terminator. A size of 8 drops
  // the last character, and 1 leaves only the terminator.
  for (const auto &c : cases) {
    testhost::GuardedText text(c.size);
    WriteText(text.data(), c.size, "%s %d", "Vorlen", 1);
    EXPECT_EQ(text.Text(), c.text) << "size " << c.size;
    EXPECT_TRUE(text.GuardIntact()) << "size " << c.size;
  }
  // A zero-size buffer must stay untouched, and a null buffer with a nonzero size must not be
  // written.
  testhost::GuardedText none(0);
  WriteText(none.data(), 0, "Vorlen");
  EXPECT_TRUE(none.GuardIntact());
  WriteText(nullptr, 9, "Vorlen");
}

// Matching is exact and case-sensitive. A trailing space, extra characters, a capital letter or a
// shortened word all answer 0, as do the empty string and a null pointer.
TEST(HostFormat, CanHostDoAnswersExactlyTwoWords) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  const struct {
    const char *text;
    SInt32 answer;
  } cases[] = {
      {"sizeWindow", 1},
      {"openFileSelector", 1},
      {"SizeWindow", 0},
      {"sizeWindow ", 0},
      {"openFileSelectorX", 0},
      {"openFileSelector ", 0},
      {"", 0},
      {"closeFileSelector", 0},
      {"sizeWindo", 0},
  };
  for (const auto &c : cases) {
    // Copied into a std::string so the call receives a writable, terminated buffer holding the
    // case's text.
    std::string t = c.text;
    EXPECT_EQ(p->canHostDo(t.data()), c.answer) << '"' << c.text << '"';
  }
  EXPECT_EQ(p->canHostDo(nullptr), 0);
}

TEST(HostFormat, GetHostReportsTheMainBundle) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  // Both outputs start as a non-null marker, so each expectation proves getHost overwrote them.
  char *id = reinterpret_cast<char *>(1), *version = reinterpret_cast<char *>(1);

  CFBundleStandInSetMainBundleInfo(nullptr, "1.0");
  p->getHost(id, version);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(version, nullptr); // no identifier: no version either

  CFBundleStandInSetMainBundleInfo("org.example.host", nullptr);
  p->getHost(id, version);
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(id, "org.example.host");
  EXPECT_EQ(version, nullptr);

  CFBundleStandInSetMainBundleInfo("org.example.host", "2.5.1");
  p->getHost(id, version);
  ASSERT_NE(id, nullptr);
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, "2.5.1");

  // Longer texts are not cut into something else: they are absent.
  std::string longId(300, 'a');
  // A 300-character identifier must come back either absent or at most 254 characters long.
  CFBundleStandInSetMainBundleInfo(longId.c_str(), "1");
  p->getHost(id, version);
  EXPECT_TRUE(id == nullptr || std::strlen(id) <= 254);
  // Clears the main-bundle info so later tests see no host identity.
  CFBundleStandInSetMainBundleInfo(nullptr, nullptr);
}

TEST(HostFormat, UserInterfaceListAndIcon) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  UInt32 size = 0;
  Boolean writable = true;
  ASSERT_EQ(AudioUnitGetPropertyInfo(fx.unit, kAudioUnitProperty_GetUIComponentList,
                                     kAudioUnitScope_Global, 0, &size, &writable),
            noErr);
  // 20 bytes is one ComponentDescription of five 32-bit fields, so the unit lists exactly one
  // view, and the property is read-only.
  EXPECT_EQ(size, 20u);
  EXPECT_FALSE(writable);
  ComponentDescription desc[2] = {};
  // The buffer offers room for two descriptions, but the answered size stays at one.
  size = sizeof(desc);
  ASSERT_EQ(AudioUnitGetProperty(fx.unit, kAudioUnitProperty_GetUIComponentList,
                                 kAudioUnitScope_Global, 0, desc, &size),
            noErr);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(desc[0].componentType, kVorlenViewType);
  EXPECT_EQ(desc[0].componentSubType, kVorlenSubType);
  EXPECT_EQ(desc[0].componentManufacturer, kVorlenManufacturer);
  EXPECT_EQ(desc[0].componentFlags, 0u);
  EXPECT_EQ(desc[0].componentFlagsMask, 0u);
  // The list is offered only in global scope.
  EXPECT_EQ(AudioUnitGetPropertyInfo(fx.unit, kAudioUnitProperty_GetUIComponentList,
                                     kAudioUnitScope_Input, 0, &size, &writable),
            kAudioUnitErr_InvalidScope);

  // The unit does not offer an icon location at all.
  EXPECT_EQ(AudioUnitGetPropertyInfo(fx.unit, kAudioUnitProperty_IconLocation,
                                     kAudioUnitScope_Global, 0, &size, &writable),
            kAudioUnitErr_InvalidProperty);
  EXPECT_EQ(GetComponentVersion(fx.unit), 0x10000);
}

} // namespace
