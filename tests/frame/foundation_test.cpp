// The effect object as a host sees it: opening and closing, identity,
// channel configurations, initialisation, latency and tail, host flags, the
// parameter store and presets, and refusals of bad host calls.
#include "support/guarded_text.h"
#include "support/host.h"

#include "Plugin.h"

#include <CoreFoundation/CFBundleStandIn.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>

using testhost::Instance;

namespace {

// A small effect with a configurable channel count; counts its resumes.
class ChannelEffect : public AudioEffectX {
public:
  // Each constructor reads this count, so a test sets it before opening an instance. The channel
  // test puts it back to 2 afterwards so that later instances start from the default.
  static SInt32 sInputs;
  // The two counts passed to the base show up in the parameter-store test below: four parameter
  // IDs, 0 to 3, and three factory presets.
  explicit ChannelEffect(ComponentInstance ci) : AudioEffectX(ci, 3, 4) {
    setNumInputs(sInputs);
    setNumOutputs(2);
  }
  // Renders nothing, since no test here renders through this effect.
  void processReplacing(float **, float **, SInt32) override {}
  // Counted so the initialisation test can tell when the wrapper prepares the effect. It happens
  // once per successful Initialize and once per Reset, but not on a refused Initialize or on
  // Uninitialize.
  void resume() override { ++resumes; }
  // Passes the size on so that getBlockSize still answers, and records the size the wrapper hands
  // over. The initialisation test expects 4096, the same value as the maximum frames per slice.
  void setBlockSize(SInt32 frames) override {
    AudioEffectX::setBlockSize(frames);
    lastBlockSize = frames;
  }
  int resumes = 0;
  SInt32 lastBlockSize = 0;
};
SInt32 ChannelEffect::sInputs = 2;

// The entry point the test registry calls for this component. Every selector goes through the
// wrapper's dispatcher, with the storage handle treated as the effect object.
ComponentResult ChannelEntry(ComponentParameters *p, Handle storage) {
  return ComponentEntryPoint<ChannelEffect>::Dispatch(p,
                                                      reinterpret_cast<ChannelEffect *>(storage));
}

// An effect whose construction runs out of memory.
class StarvedEffect : public AudioEffectX {
public:
  // Throwing std::bad_alloc from the constructor lets the open test check that the dispatcher
  // answers memFullErr and sets the caller's unit to null.
  explicit StarvedEffect(ComponentInstance ci) : AudioEffectX(ci, 1, 8) { throw std::bad_alloc(); }
  void processReplacing(float **, float **, SInt32) override {}
};

// The entry point for the effect that cannot be constructed, dispatched the same way as
// ChannelEntry.
ComponentResult StarvedEntry(ComponentParameters *p, Handle storage) {
  return ComponentEntryPoint<StarvedEffect>::Dispatch(p,
                                                      reinterpret_cast<StarvedEffect *>(storage));
}

// Registers an entry point under a four-character subtype, so each test gets its own component.
// The characters are packed with the first one in the top byte: "Chan" gives 'C'<<24 | 'h'<<16 |
// 'a'<<8 | 'n'. Each caller unregisters the component at the end of its test.
Component RegisterTest(ComponentRoutineProcPtr entry, const char *subtype) {
  ComponentDescription d{kAudioUnitType_MusicEffect, MakeFourCC("Test"), kVorlenManufacturer, 0, 0};
  d.componentSubType = (OSType(subtype[0]) << 24) | (OSType(subtype[1]) << 16) |
                       (OSType(subtype[2]) << 8) | OSType(subtype[3]);
  return RegisterComponentEntry(&d, subtype, 0x10000, entry);
}

// Asks for the byte size first and returns an empty table when the property is refused. A unit
// that lists no configurations therefore compares equal to an empty expectation. The entry count
// is the byte size divided by the size of one entry.
std::vector<AUChannelInfo> ChannelTable(AudioUnit unit) {
  UInt32 size = 0;
  if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_SupportedNumChannels,
                               kAudioUnitScope_Global, 0, &size, nullptr) != noErr)
    return {};
  std::vector<AUChannelInfo> t(size / sizeof(AUChannelInfo));
  AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0,
                       t.data(), &size);
  return t;
}

// Returns the factory preset names in order, or an empty list when the property is refused. Under
// the Core Audio convention the caller owns the returned array, so it is released after reading.
std::vector<std::string> PresetNames(AudioUnit unit) {
  CFArrayRef presets = nullptr;
  UInt32 size = sizeof(presets);
  std::vector<std::string> names;
  if (AudioUnitGetProperty(unit, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0,
                           &presets, &size) != noErr)
    return names;
  for (CFIndex i = 0; i < CFArrayGetCount(presets); ++i) {
    auto *p = static_cast<const AUPreset *>(CFArrayGetValueAtIndex(presets, i));
    // Each name is converted into this 64-byte buffer, so the name the test compares is limited to
    // what fits there.
    char buf[64] = {};
    CFStringGetCString(p->presetName, buf, sizeof(buf), kCFStringEncodingMacRoman);
    names.push_back(buf);
  }
  CFRelease(presets);
  return names;
}

} // namespace

// Registers the built bundle from its configured path and finds the component by type, subtype and
// manufacturer. The returned count is the number of components registered, so at least one is
// required.
TEST(Foundation, OpensThroughTheBundleAndReportsIdentity) {
  long n = RegisterComponentBundleAtPath(VORLEN_BUNDLE_PATH);
  ASSERT_GE(n, 1) << ComponentRegistrationError();
  ComponentDescription want{kVorlenType, kVorlenSubType, kVorlenManufacturer, 0, 0};
  Component c = FindNextComponent(nullptr, &want);
  ASSERT_NE(c, nullptr);
  char nameBuf[256] = {};
  char *name = nameBuf;
  ComponentDescription got{};
  ASSERT_EQ(GetComponentInfo(c, &got, &name, nullptr, nullptr), noErr);
  EXPECT_STREQ(nameBuf, kVorlenComponentName);

  Instance inst(c);
  ASSERT_EQ(inst.status, noErr);
  EXPECT_EQ(GetComponentVersion(inst.unit), 0x00010000);
  Float32 v = -1;
  // Head 3 reads 1 straight after opening because the factory program turns it on.
  ASSERT_EQ(AudioUnitGetParameter(inst.unit, kHead3, kAudioUnitScope_Global, 0, &v), noErr);
  EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(PresetNames(inst.unit), std::vector<std::string>{"Orv Vorlen"});
  // A path with no bundle behind it is refused with an error code instead of a count.
  EXPECT_EQ(RegisterComponentBundleAtPath("/nonexistent/Vorlen.component"), -43);
}

TEST(Foundation, IdentityAnswers) {
  auto p = std::make_unique<CPlugin>(nullptr);
  char text[128] = {};
  EXPECT_TRUE(p->getEffectName(text));
  EXPECT_STREQ(text, "Vorlen");
  EXPECT_TRUE(p->getProductString(text));
  EXPECT_STREQ(text, "Vorlen");
  EXPECT_TRUE(p->getVendorString(text));
  // Only the vendor string's length is checked, not its text.
  EXPECT_EQ(std::strlen(text), 38u);
  EXPECT_EQ(p->getVendorVersion(), 1000);
  EXPECT_EQ(p->getPlugCategory(), 1);
  EXPECT_EQ(p->getNumMidiInputChannels(), 1);
  EXPECT_EQ(p->getNumMidiOutputChannels(), 0);

  struct {
    const char *text;
    SInt32 answer;
  } canDo[] = {{"receiveVstEvents", 1},
               {"receiveVstMidiEvent", 1},
               {"receiveVstTimeInfo", 1},
               {"ReceiveVstTimeInfo", -1},
               {"receiveVstTime", -1},
               {"receiveVstEventsX", -1},
               {"", -1},
               {"sendVstEvents", -1}};
  // Matching is exact. A different case, a prefix, an extra suffix or the empty string all answer
  // -1. Each text is copied into a std::string so that canDo receives a writable char pointer.
  for (auto &c : canDo) {
    std::string t = c.text;
    EXPECT_EQ(p->canDo(t.data()), c.answer) << c.text;
  }

  VstPinProperties pin;
  // Filling the struct with a known byte pattern shows which fields the call leaves alone.
  // arrangementType still holds the pattern afterwards.
  std::memset(&pin, 0x5A, sizeof(pin));
  EXPECT_TRUE(p->getInputProperties(1, &pin));
  EXPECT_STREQ(pin.label, "Vorlen");
  EXPECT_STREQ(pin.shortLabel, "Vorlen");
  EXPECT_EQ(pin.flags, 3);
  EXPECT_EQ(pin.arrangementType, 0x5A5A5A5A); // untouched
  // Output pin 2 is out of range. The call is refused, and the copy taken beforehand proves that
  // the struct is byte for byte unchanged.
  VstPinProperties untouched, before;
  std::memset(&untouched, 0x11, sizeof(untouched));
  before = untouched;
  EXPECT_FALSE(p->getOutputProperties(2, &untouched));
  EXPECT_EQ(std::memcmp(&untouched, &before, sizeof(before)), 0);
}

TEST(Foundation, FactoryProgramAndHeadWeights) {
  auto p = std::make_unique<CPlugin>(nullptr);
  // Indexed by parameter number. In the factory program only Head 3 is on and Hack is off.
  const float factory[8] = {0.5f, 0.5f, 1, 1, 0, 0, 1, 0};
  char text[CPlugin::kParamDisplayBytes];
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(p->getParameter(i), factory[i]) << i;
    p->getParameterName(i, text);
    EXPECT_STREQ(text, ParamInfo[i].name);
    p->getParameterLabel(i, text);
    EXPECT_STREQ(text, "");
  }
  p->getParameterDisplay(kHead3, text);
  EXPECT_STREQ(text, "1.000000");
  p->getParameterDisplay(kSwell, text);
  EXPECT_STREQ(text, "0.500000");
  // The swell and sustain members hold values derived from their parameters: both parameters read
  // 0.5, yet the members hold 0.65 and 0.75.
  EXPECT_FLOAT_EQ(p->swell, 0.65f);
  EXPECT_FLOAT_EQ(p->sustain, 0.75f);
  // Reading an index past either end answers 0 instead of failing.
  EXPECT_EQ(p->getParameter(kNumParams), 0.0f);
  EXPECT_EQ(p->getParameter(-1), 0.0f);

  struct {
    float h1, h2, h3;
    float w1, w2, w3;
  } heads[] = {
      {0, 0, 1, 0, 0, 1}, {0.2f, 0, 1, 0.5f, 0, 0.5f}, {1, 1, 1, 1 / 3.f, 1 / 3.f, 1 / 3.f},
      {0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 1, 0},          {-1, 0, 1, 0, 0, 1}};
  // The table shows that a head counts as on for any value above 0, and each head that is on gets
  // an equal share. For example, 0.2, 0, 1 gives 0.5, 0, 0.5 rather than shares in proportion to
  // the values. -1 counts as off, and with no head on every weight is 0.
  for (auto &h : heads) {
    p->setParameter(kHead1, h.h1);
    p->setParameter(kHead2, h.h2);
    p->setParameter(kHead3, h.h3);
    EXPECT_FLOAT_EQ(p->headWeight1, h.w1);
    EXPECT_FLOAT_EQ(p->headWeight2, h.w2);
    EXPECT_FLOAT_EQ(p->headWeight3, h.w3);
  }
  // Hack works as a switch: any nonzero value, even 0.01, stores 1. NaN, set after 0, still reads
  // as off.
  p->setParameter(kHack, 0.01f);
  EXPECT_EQ(p->hack, 1.0f);
  p->setParameter(kHack, 0.0f);
  EXPECT_EQ(p->hack, 0.0f);
  p->setParameter(kHack, std::nanf(""));
  EXPECT_EQ(p->hack, 0.0f);
  // Setting an out-of-range index is ignored in both directions.
  p->setParameter(kNumParams, 0.3f); // ignored, no crash
  p->setParameter(-3, 0.3f);
}

TEST(Foundation, ProgramNamesAndSelection) {
  auto p = std::make_unique<CPlugin>(nullptr);
  char name[64];
  p->getProgramName(name);
  EXPECT_STREQ(name, "Orv Vorlen");
  char init[] = "Init";
  p->setProgramName(init);
  p->getProgramName(name);
  // The same stored name reads back numbered from getProgramName but bare from the indexed call.
  EXPECT_STREQ(name, "Init 1");
  EXPECT_TRUE(p->getProgramNameIndexed(0, 0, name));
  EXPECT_STREQ(name, "Init");
  std::strcpy(name, "unchanged");
  // The effect has only one program in category 0, so index 1 is refused and the buffer is left as
  // it was.
  EXPECT_FALSE(p->getProgramNameIndexed(0, 1, name));
  EXPECT_STREQ(name, "unchanged");
  char longName[] = "A name far longer than twenty-three characters";
  p->setProgramName(longName);
  p->getProgramName(name);
  // Program names are cut to 23 characters.
  EXPECT_EQ(std::strlen(name), 23u);

  p->setParameter(kSwell, 0.2f);
  // Selecting a program that does not exist changes neither the current program nor the
  // parameters.
  p->setProgram(1);
  EXPECT_EQ(p->getProgram(), 0);
  EXPECT_EQ(p->getParameter(kSwell), 0.2f);
}

// What a parameter shows for each kind of value a host, the panel, the MIDI
// map or a bank can hand setParameter: six decimals of the stored value, which
// is held in 0 to 1.
TEST(Foundation, ParameterDisplayTable) {
  // The expected table shows that values are held in 0 to 1: anything above 1, including infinity,
  // shows as 1, and anything below 0 shows as 0. Negative zero shows without a sign.
  auto p = std::make_unique<CPlugin>(nullptr);
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    const char *text;
  } cases[] = {
      {0.5f, "0.500000"},       {1.0f, "1.000000"},          {0.0f, "0.000000"},
      {0.7f, "0.700000"}, // rounded, not cut to 0.699999
      {0.9999999f, "1.000000"}, {1e-7f, "0.000000"},         {-0.0f, "0.000000"}, // no sign
      {1e30f, "1.000000"},      {-1e30f, "0.000000"},        {inf, "1.000000"},
      {-inf, "0.000000"},       {std::nanf(""), "0.250000"}, // ignored: the value before stays
  };
  for (const auto &c : cases) {
    // Setting 0.25 before each case gives the NaN row a known earlier value to check for, since
    // NaN is ignored.
    p->setParameter(kGain1, 0.25f);
    p->setParameter(kGain1, c.value);
    // A fresh buffer of exactly the display size for each case, with a guard behind it.
    // GuardIntact proves that the six-decimal text and its terminator fit.
    testhost::GuardedText text(CPlugin::kParamDisplayBytes);
    p->getParameterDisplay(kGain1, text.data());
    EXPECT_EQ(text.Text(), c.text) << "value " << c.value;
    EXPECT_TRUE(text.GuardIntact()) << "value " << c.value;
  }
}

// Every text the effect writes, into a buffer of exactly the size that kind of
// buffer has (canaries behind it), and into no buffer at all.
TEST(Foundation, TextsStayInsideTheCallersBuffer) {
  auto p = std::make_unique<CPlugin>(nullptr);
  // A 27-character name has to come back cut to the 23 characters of the program-name buffer.
  char bankName[] = "A program name from a bank!"; // 27 characters, the most a bank holds
  char init[] = "Init";
  const struct {
    const char *what;
    size_t size;
    std::function<void(char *)> write;
    const char *text; // nullptr: any text that fits
  } cases[] = {
      {"effect name", CPlugin::kEffectNameBytes, [&](char *t) { p->getEffectName(t); }, "Vorlen"},
      {"product", CPlugin::kProductStringBytes, [&](char *t) { p->getProductString(t); }, "Vorlen"},
      {"vendor", CPlugin::kVendorStringBytes, [&](char *t) { p->getVendorString(t); }, nullptr},
      {"name", CPlugin::kParamNameBytes, [&](char *t) { p->getParameterName(kSustain, t); },
       "Sustain"},
      {"name of -1", CPlugin::kParamNameBytes, [&](char *t) { p->getParameterName(-1, t); }, ""},
      {"label", CPlugin::kParamLabelBytes, [&](char *t) { p->getParameterLabel(kHack, t); }, ""},
      {"label past the last", CPlugin::kParamLabelBytes,
       [&](char *t) { p->getParameterLabel(kNumParams, t); }, ""},
      {"display past the last", CPlugin::kParamDisplayBytes,
       [&](char *t) { p->getParameterDisplay(kNumParams, t); }, ""},
      {"bank's program name", CPlugin::kProgramNameBytes,
       [&](char *t) {
         // The cases run in order and share one effect. The indexed case below reads the name
         // stored here, and the numbered case then replaces it.
         p->setProgramName(bankName);
         p->getProgramName(t);
       },
       "A program name from a b"},
      {"indexed program name", CPlugin::kProgramNameBytes,
       [&](char *t) { p->getProgramNameIndexed(0, 0, t); }, "A program name from a b"},
      {"numbered program name", CPlugin::kProgramNameBytes,
       [&](char *t) {
         p->setProgramName(init);
         p->getProgramName(t);
       },
       "Init 1"},
  };
  // Each case writes into a guarded buffer sized for its kind of text. Where no expected text is
  // given, any properly terminated text passes, and anything unterminated fails.
  for (const auto &c : cases) {
    testhost::GuardedText text(c.size);
    c.write(text.data());
    EXPECT_TRUE(text.GuardIntact()) << c.what;
    if (c.text)
      EXPECT_EQ(text.Text(), c.text) << c.what;
    else
      EXPECT_NE(text.Text(), "<unterminated>") << c.what;
    c.write(nullptr); // no buffer: nothing written, no crash
  }
}

// The expected tables show which input/output configurations the wrapper lists for each declared
// input count with two outputs. Three inputs list none at all.
TEST(Foundation, ChannelConfigurationsFollowTheDeclaredCounts) {
  struct {
    SInt32 inputs;
    std::vector<std::pair<int, int>> table;
  } cases[] = {{2, {{2, 2}}}, {4, {{1, 1}, {1, 2}, {2, 2}}}, {1, {{1, 2}}}, {3, {}}};
  // Registered once. Each case opens a new instance after changing the count, because only the
  // constructor reads it.
  Component c = RegisterTest(ChannelEntry, "Chan");
  for (auto &k : cases) {
    ChannelEffect::sInputs = k.inputs;
    Instance inst(c);
    ASSERT_EQ(inst.status, noErr);
    std::vector<std::pair<int, int>> got;
    for (auto &e : ChannelTable(inst.unit))
      got.emplace_back(e.inChannels, e.outChannels);
    EXPECT_EQ(got, k.table) << k.inputs << " inputs";
  }
  ChannelEffect::sInputs = 2;
  UnregisterComponent(c);
}

TEST(Foundation, InitializeChecksChannelsAndPrepares) {
  Component c = RegisterTest(ChannelEntry, "Chn2");
  Instance inst(c);
  ASSERT_EQ(inst.status, noErr);
  auto *fx = inst.Object<ChannelEffect>();
  int resumesBefore = fx->resumes;
  // A one-channel input format is accepted as a property, but Initialize then refuses it. The
  // effect is not prepared and stays uninitialised.
  ASSERT_EQ(testhost::SetFormat(inst.unit, kAudioUnitScope_Input, 48000, 1), noErr);
  EXPECT_EQ(AudioUnitInitialize(inst.unit), kAudioUnitErr_FormatNotSupported);
  EXPECT_EQ(fx->resumes, resumesBefore);
  EXPECT_FALSE(fx->IsInitialized());

  ASSERT_EQ(testhost::SetFormat(inst.unit, kAudioUnitScope_Input, 48000, 2), noErr);
  ASSERT_EQ(testhost::SetFormat(inst.unit, kAudioUnitScope_Output, 48000, 2), noErr);
  // With two channels on both sides, Initialize succeeds and prepares the effect exactly once.
  ASSERT_EQ(AudioUnitInitialize(inst.unit), noErr);
  EXPECT_EQ(fx->resumes, resumesBefore + 1);
  // Prepared for the largest slice the host may render.
  EXPECT_EQ(fx->lastBlockSize, 4096);
  EXPECT_EQ(fx->getBlockSize(), 4096);
  // Formats are frozen while initialised.
  EXPECT_NE(testhost::SetFormat(inst.unit, kAudioUnitScope_Input, 44100, 2), noErr);
  // Changing the bus count is refused too while the unit is initialised.
  UInt32 buses = 3;
  EXPECT_NE(AudioUnitSetProperty(inst.unit, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input,
                                 0, &buses, sizeof(buses)),
            noErr);
  // Reset re-prepares in either state.
  EXPECT_EQ(AudioUnitReset(inst.unit, kAudioUnitScope_Global, 0), noErr);
  // Reset calls resume again, so the count rises by one.
  EXPECT_EQ(fx->resumes, resumesBefore + 2);
  EXPECT_EQ(AudioUnitUninitialize(inst.unit), noErr);
  EXPECT_EQ(fx->resumes, resumesBefore + 2); // Cleanup does nothing
  UnregisterComponent(c);
}

TEST(Foundation, TailAndLatency) {
  Instance inst;
  ASSERT_EQ(inst.status, noErr);
  ASSERT_EQ(testhost::SetFormat(inst.unit, kAudioUnitScope_Output, 48000, 2), noErr);
  Float64 tail = 0, latency = -1;
  UInt32 size = sizeof(tail);
  ASSERT_EQ(AudioUnitGetProperty(inst.unit, kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0,
                                 &tail, &size),
            noErr);
  // The factory settings (one head, Sustain 0.5) can sustain the echo: the longest tail.
  EXPECT_DOUBLE_EQ(tail, 30.0);
  size = sizeof(latency);
  ASSERT_EQ(AudioUnitGetProperty(inst.unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0,
                                 &latency, &size),
            noErr);
  EXPECT_EQ(latency, 0.0);
  auto *fx = inst.Object<CPlugin>();
  EXPECT_TRUE(fx->SupportsTail());
  EXPECT_TRUE(fx->SupportsRampAndTail());
  UInt32 maxFrames = 0;
  size = sizeof(maxFrames);
  ASSERT_EQ(AudioUnitGetProperty(inst.unit, kAudioUnitProperty_MaximumFramesPerSlice,
                                 kAudioUnitScope_Global, 0, &maxFrames, &size),
            noErr);
  // The same value the initialisation test expects the effect to be prepared with.
  EXPECT_EQ(maxFrames, 4096u);
}

TEST(Foundation, OpenThatRunsOutOfMemoryRegistersNothing) {
  Component c = RegisterTest(StarvedEntry, "Oom!");
  // Starts non-null so the test can see that the failed open clears the caller's unit.
  AudioUnit unit = reinterpret_cast<AudioUnit>(0x1);
  EXPECT_EQ(OpenAComponent(c, &unit), memFullErr);
  EXPECT_EQ(unit, nullptr);
  UnregisterComponent(c);
}

TEST(Foundation, HostFlagsFromTheHostBundle) {
  using F = AudioEffectX::HostFlags;
  struct {
    const char *id, *version;
    F flags;
  } cases[] = {
      {"de.emagic.Logic", "6.4.1", {true, true, false, false, false, false}},
      {"de.emagic.Logic", "7.0", {false, true, false, false, false, false}},
      {"com.apple.logic.pro", "8.0", {false, true, false, false, false, false}},
      {"com.apple.garageband", nullptr, {false, true, false, false, false, false}},
      {"com.motu.DigitalPerformer", "4.12", {false, false, false, false, true, true}},
      {"com.motu.DigitalPerformer", "5.0", {false, false, false, false, true, false}},
      {"com.motu.DigitalPerformer", nullptr, {false, false, false, false, false, false}},
      {"de.TCWorks.SparkXL", "2.0", {false, false, false, true, false, false}},
      {"de.TCWorks.SparkXL2", "2.0", {false, false, false, false, false, false}},
      {"com.ableton.live", "8", {false, false, false, false, false, false}},
      {"com.apple.audio.aulab", "2.2", {false, false, true, false, false, false}},
      {nullptr, "6.0", {false, false, false, false, false, false}},
  };
  for (auto &k : cases) {
    CFBundleStandInSetMainBundleInfo(k.id, k.version);
    Instance inst;
    ASSERT_EQ(inst.status, noErr);
    EXPECT_TRUE(inst.Object<CPlugin>()->getHostFlags() == k.flags)
        << (k.id ? k.id : "(none)") << " " << (k.version ? k.version : "(none)");
  }
  CFBundleStandInSetMainBundleInfo(nullptr, nullptr);
}

TEST(Foundation, StoreSeededAndPresetsNamedDefaultBeforeTheEffectNamesThem) {
  Component c = RegisterTest(ChannelEntry, "Chn3");
  Instance inst(c);
  ASSERT_EQ(inst.status, noErr);
  UInt32 size = 0;
  ASSERT_EQ(AudioUnitGetPropertyInfo(inst.unit, kAudioUnitProperty_ParameterList,
                                     kAudioUnitScope_Global, 0, &size, nullptr),
            noErr);
  std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
  ASSERT_EQ(AudioUnitGetProperty(inst.unit, kAudioUnitProperty_ParameterList,
                                 kAudioUnitScope_Global, 0, ids.data(), &size),
            noErr);
  // The store is seeded with one entry per declared parameter, in index order.
  EXPECT_EQ(ids, (std::vector<AudioUnitParameterID>{0, 1, 2, 3}));
  auto *fx = inst.Object<ChannelEffect>();
  for (UInt32 id : ids) {
    Float32 v = -1;
    // Reads the base class's parameter store directly, not the effect's own getter, to show each
    // seeded value is 0.
    EXPECT_EQ(fx->AUBase::GetParameter(id, kAudioUnitScope_Global, 0, v), noErr);
    EXPECT_EQ(v, 0.0f);
  }
  // This effect never fetches its program names: all three stay "Default".
  EXPECT_EQ(PresetNames(inst.unit), (std::vector<std::string>{"Default", "Default", "Default"}));
  UnregisterComponent(c);
}

TEST(Foundation, BadHostCallsAnswerErrorCodes) {
  Instance inst;
  ASSERT_EQ(inst.status, noErr);
  AudioUnit u = inst.unit;
  UInt32 size = 0;
  Boolean writable = false;
  Float64 d = 0;
  Float32 f = 0;
  AudioStreamBasicDescription fmt{};
  // Bad scopes and elements.
  EXPECT_EQ(AudioUnitGetPropertyInfo(u, kAudioUnitProperty_StreamFormat, 7, 0, &size, &writable),
            kAudioUnitErr_InvalidScope);
  // The input scope has a single element, so element 3 is refused.
  EXPECT_EQ(AudioUnitGetPropertyInfo(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 3,
                                     &size, &writable),
            kAudioUnitErr_InvalidElement);
  EXPECT_EQ(AudioUnitGetParameter(u, 0, 9, 0, &f), kAudioUnitErr_InvalidScope);
  EXPECT_EQ(AudioUnitGetParameter(u, 0, kAudioUnitScope_Input, 4, &f),
            kAudioUnitErr_InvalidElement);
  // Parameters live only in the global scope, so a valid element in the input scope still answers
  // invalid parameter.
  EXPECT_EQ(AudioUnitGetParameter(u, 0, kAudioUnitScope_Input, 0, &f),
            kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(AudioUnitGetParameter(u, 0, kAudioUnitScope_Global, 0, nullptr), paramErr);
  // Sizes: short buffers never overrun, null size pointers are refused.
  size = 4;
  EXPECT_EQ(
      AudioUnitGetProperty(u, kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, &f, &size),
      noErr);
  EXPECT_EQ(
      AudioUnitGetProperty(u, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &d, nullptr),
      paramErr);
  // A size too short for a stream format is refused as an invalid value. A full-size all-zero
  // format is then refused as unsupported instead, and a null value with size 0 as invalid.
  EXPECT_EQ(
      AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &fmt, 4),
      kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &fmt,
                                 sizeof(fmt)),
            kAudioUnitErr_FormatNotSupported);
  EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                 nullptr, 0),
            kAudioUnitErr_InvalidPropertyValue);
  UInt32 bypass = 1;
  // The bypass property is refused when the size given is shorter than a UInt32.
  EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0,
                                 &bypass, 2),
            kAudioUnitErr_InvalidPropertyValue);
  // Rendering before initialisation, and with a null buffer list.
  AudioUnitRenderActionFlags flags = 0;
  AudioTimeStamp ts{};
  // A null buffer list is refused before the initialisation check, which only the next call
  // reaches.
  EXPECT_EQ(AudioUnitRender(u, &flags, &ts, 0, 64, nullptr), paramErr);
  AudioBufferList abl{};
  EXPECT_EQ(AudioUnitRender(u, &flags, &ts, 0, 64, &abl), kAudioUnitErr_Uninitialized);
  // Unknown selectors and dead instances.
  ComponentParameters cp{};
  // A selector the dispatcher does not know is answered with badComponentSelector, and a null
  // instance with badComponentInstance.
  cp.what = 0x7777;
  EXPECT_EQ(CallComponentDispatch(u, &cp), badComponentSelector);
  EXPECT_EQ(AudioUnitInitialize(nullptr), badComponentInstance);
}
