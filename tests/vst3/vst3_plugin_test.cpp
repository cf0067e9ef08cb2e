// vorlen.vst3 as a VST3 host drives it (our small host, tests/vst3/vst3_host.h):
// the factory and its one class, the parameters as the host lists them and
// their texts both ways, automation points reaching the unit at their
// offsets (the same output, bit for bit, as the unit given the same values
// at the same frames), the bypass crossfade, control changes through
// IMidiMapping driving a learnt parameter, and the state: round trip,
// learnt values kept through a host's stale values, garbage refused.
// The reference is the effect of the bundle's own Vorlen.component, opened
// through the unit client in this process.
#include "vst3_host.h"

#include "support/config_folder.h"

#include "FaceRunner.h"
#include "UnitClient.h"

#include <VorlenIdentity.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace vst3host;
using vorlen_vst3::FromUtf16;
using vorlen_vst3::kBypassId;
using vorlen_vst3::kControllerId;
using vorlen_vst3::kDryId;
using vorlen_vst3::kNumVst3Params;
using vorlen_vst3::ToUtf16;

constexpr double kRate = 48000;
constexpr int32 kBlock = 512;
// The unit's reading of a 7-bit controller value: v * (nearest float to 1/127).
constexpr float kControllerScale = 0.007874016f;

// A test signal: a decaying tone with a click every 4000 frames, both channels.
float Signal(size_t i) {
  const double t = double(i) / kRate;
  return float(0.4 * std::sin(2 * M_PI * 330 * t) * std::exp(-double(i % 9000) / 6000.0) +
               (i % 4000 == 0 ? 0.8 : 0.0));
}
std::vector<float> Input(size_t n, size_t from = 0) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = Signal(from + i);
  return v;
}

// Every test owns the controller map the effect reads.
class Vst3 : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NE(Module::Get().factory, nullptr) << Module::Get().error; }
  testhost::ConfigFolder config;
};

// The unit of the bundle's component, prepared as the plug-in prepares its
// own: the reference output.
struct Reference {
  vorlen::UnitClient client;
  bool ok = false;
  explicit Reference(unsigned seed, UInt32 maxFrames = kBlock) {
    const ComponentDescription desc{kVorlenType, kVorlenSubType, kVorlenManufacturer, 0, 0};
    const std::string path =
        std::string(VORLEN_VST3_BUNDLE_PATH) + "/Contents/Resources/Vorlen.component";
    vorlen::UnitStatus s = client.Open(path, desc);
    if (s.Ok())
      s = client.SetStereoFormat(kRate);
    if (s.Ok())
      s = client.SetMaximumFrames(maxFrames);
    if (s.Ok())
      s = client.Initialize();
    std::srand(seed);
    if (s.Ok())
      s = client.Reset();
    EXPECT_TRUE(s.Ok()) << s.Message();
    ok = s.Ok();
  }
  // Renders in[from, to) into out, both channels fed the same, in calls of
  // at most a host block.
  void Render(const std::vector<float> &in, std::vector<float> &outL, std::vector<float> &outR,
              size_t from, size_t to) {
    for (size_t at = from; at < to; at += kBlock) {
      const size_t n = std::min(to - at, size_t(kBlock));
      const float *ins[2] = {in.data() + at, in.data() + at};
      float *outs[2] = {outL.data() + at, outR.data() + at};
      ASSERT_EQ(client.Render(ins, outs, UInt32(n)), noErr);
    }
  }
};

// ---------------------------------------------------------------- factory

TEST_F(Vst3, FactoryListsOneAudioEffectClassAndItsInterfaces) {
  IPluginFactory *factory = Module::Get().factory;
  PFactoryInfo info;
  ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Orv");
  EXPECT_TRUE(info.flags & PFactoryInfo::kUnicode);
  ASSERT_EQ(factory->countClasses(), 1);
  PClassInfo ci;
  ASSERT_EQ(factory->getClassInfo(0, &ci), kResultOk);
  EXPECT_STREQ(ci.category, kVstAudioEffectClass);
  EXPECT_STREQ(ci.name, kVorlenProductName);
  EXPECT_EQ(ci.cardinality, PClassInfo::kManyInstances);
  EXPECT_NE(factory->getClassInfo(1, &ci), kResultOk);

  auto f2 = Ptr<IPluginFactory2>::Query(factory);
  ASSERT_TRUE(f2);
  PClassInfo2 ci2;
  ASSERT_EQ(f2->getClassInfo2(0, &ci2), kResultOk);
  EXPECT_STREQ(ci2.subCategories, "Fx|Delay");
  EXPECT_STREQ(ci2.version, VORLEN_VERSION_TEXT);
  EXPECT_EQ(ci2.classFlags & kDistributable, 0u) << "the panel shares the processor's unit";
  auto f3 = Ptr<IPluginFactory3>::Query(factory);
  ASSERT_TRUE(f3);
  PClassInfoW ciw;
  ASSERT_EQ(f3->getClassInfoUnicode(0, &ciw), kResultOk);
  EXPECT_EQ(FromUtf16(ciw.name), kVorlenProductName);
  EXPECT_EQ(std::memcmp(ciw.cid, ci.cid, sizeof(TUID)), 0);

  // Another class id, or an interface the class does not have: nothing made.
  TUID other = {1, 2, 3};
  void *obj = reinterpret_cast<void *>(1);
  EXPECT_NE(factory->createInstance(other, IComponent::iid.toTUID(), &obj), kResultOk);
  EXPECT_EQ(obj, nullptr);
  obj = reinterpret_cast<void *>(1);
  EXPECT_EQ(factory->createInstance(ci.cid, IPlugView::iid.toTUID(), &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);

  // One component: the controller, the MIDI mapping and the processor are its own.
  Instance vst;
  ASSERT_TRUE(vst);
  EXPECT_TRUE(Ptr<IMidiMapping>::Query(vst.component.get()));
  TUID controllerClass;
  EXPECT_NE(vst.component->getControllerClassId(controllerClass), kResultOk);
  EXPECT_EQ(vst.component->getBusCount(kAudio, kInput), 1);
  EXPECT_EQ(vst.component->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(vst.component->getBusCount(kEvent, kInput), 1);
  EXPECT_EQ(vst.component->getBusCount(kEvent, kOutput), 0);
  BusInfo bus;
  ASSERT_EQ(vst.component->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
  EXPECT_EQ(bus.channelCount, 2);
  ASSERT_EQ(vst.component->getBusInfo(kEvent, kInput, 0, bus), kResultOk);
  EXPECT_EQ(bus.channelCount, 16);
  SpeakerArrangement mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo;
  EXPECT_NE(vst.processor->setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
  EXPECT_EQ(vst.processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
  EXPECT_EQ(vst.processor->canProcessSampleSize(kSample64), kResultFalse);
}

// -------------------------------------------------------------- parameters

TEST_F(Vst3, ParametersAreTheUnitsWithDryBypassAndHiddenControllers) {
  Instance vst;
  ASSERT_TRUE(vst);
  ASSERT_EQ(vst.controller->getParameterCount(), kNumVst3Params);
  int bypasses = 0;
  for (int32 i = 0; i < kNumVst3Params; ++i) {
    ParameterInfo p;
    ASSERT_EQ(vst.controller->getParameterInfo(i, p), kResultOk);
    SCOPED_TRACE("parameter " + FromUtf16(p.title));
    bypasses += (p.flags & ParameterInfo::kIsBypass) != 0;
    if (i < kNumParams) {
      EXPECT_EQ(p.id, ParamID(i)) << "a unit parameter's id is the unit's";
      EXPECT_EQ(FromUtf16(p.title), ParamInfo[i].name);
      EXPECT_EQ(p.stepCount, ParamInfo[i].isSwitch ? 1 : 0);
      EXPECT_EQ(p.defaultNormalizedValue, double(ParamInfo[i].factoryValue));
      EXPECT_EQ(p.flags, ParameterInfo::kCanAutomate);
    } else if (i == kNumParams) {
      EXPECT_EQ(p.id, kDryId);
      EXPECT_EQ(p.defaultNormalizedValue, 1.0);
      EXPECT_EQ(p.flags, ParameterInfo::kCanAutomate);
    } else if (i == kNumParams + 1) {
      EXPECT_EQ(p.id, kBypassId);
      EXPECT_EQ(p.stepCount, 1);
      EXPECT_EQ(p.flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass);
    } else {
      EXPECT_EQ(p.id, kControllerId + ParamID(i - kNumParams - 2));
      EXPECT_EQ(p.flags, ParameterInfo::kIsHidden) << "MIDI alone moves a controller";
    }
  }
  EXPECT_EQ(bypasses, 1);
  ParameterInfo p;
  EXPECT_NE(vst.controller->getParameterInfo(kNumVst3Params, p), kResultOk);
}

// The ids of the first release, as hosts have stored them in sessions and
// automation: written out here, never derived, so that a change that moves
// one fails. A parameter added later takes the unit's next id.
TEST_F(Vst3, ParameterIdsNeverMove) {
  struct Pinned {
    ParamID id;
    const char *title;
  };
  const Pinned pinned[] = {{0, "Swell"},     {1, "Sustain"},      {2, "Gain 1"},
                           {3, "Gain 2"},    {4, "Head 1"},       {5, "Head 2"},
                           {6, "Head 3"},    {7, "Hack"},         {1000, "Dry Level"},
                           {1001, "Bypass"}, {2000, "MIDI CC 0"}, {2127, "MIDI CC 127"}};
  Instance vst;
  ASSERT_TRUE(vst);
  std::map<ParamID, std::string> titles;
  for (int32 i = 0; i < vst.controller->getParameterCount(); ++i) {
    ParameterInfo p;
    ASSERT_EQ(vst.controller->getParameterInfo(i, p), kResultOk);
    EXPECT_TRUE(titles.emplace(p.id, FromUtf16(p.title)).second) << "id " << p.id << " twice";
  }
  for (const Pinned &pin : pinned) {
    ASSERT_TRUE(titles.count(pin.id)) << "id " << pin.id << " (" << pin.title << ") is gone";
    EXPECT_EQ(titles[pin.id], pin.title) << "id " << pin.id;
  }
  for (int32 i = kNumFirstReleaseParams; i < kNumParams; ++i)
    EXPECT_EQ(titles[ParamID(i)], ParamInfo[i].name) << "a later parameter's id is the unit's";
}

// The unit's own text of a value, read back to the value; words nobody
// writes are refused.
TEST_F(Vst3, ValueTextsGoBothWays) {
  Instance vst;
  ASSERT_TRUE(vst);
  struct Row {
    ParamID id;
    double value;
    const char *text;
    double back;
  };
  const Row rows[] = {
      {kSwell, 0.25, "0.250000", 0.25},
      {kSustain, 1.0, "1.000000", 1.0},
      {kHead1, 0.3, "0.000000", 0.0}, // a switch: off below 0.5
      {kHead2, 0.5, "1.000000", 1.0},
      {kDryId, 0.75, "0.750", 0.75},
      {kBypassId, 1.0, "On", 1.0},
      {kBypassId, 0.2, "Off", 0.0},
      {kControllerId + 7, 64 / 127.0, "64", 64 / 127.0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    String128 s{};
    ASSERT_EQ(vst.controller->getParamStringByValue(r.id, r.value, s), kResultOk);
    EXPECT_EQ(FromUtf16(s), r.text);
    ParamValue back = -1;
    ASSERT_EQ(vst.controller->getParamValueByString(r.id, s, back), kResultOk);
    EXPECT_NEAR(back, r.back, 1e-9);
  }
  struct Bad {
    ParamID id;
    const char *text;
  };
  for (const Bad &b :
       {Bad{kSwell, "loud"}, Bad{kSwell, "0.5x"}, Bad{kSwell, "1.5"}, Bad{kSwell, ""},
        Bad{kDryId, "-0.1"}, Bad{kHead1, "maybe"}, Bad{9999, "0.5"}}) {
    SCOPED_TRACE(b.text);
    String128 s{};
    ToUtf16(b.text, s, 128);
    ParamValue v = 0;
    EXPECT_NE(vst.controller->getParamValueByString(b.id, s, v), kResultOk);
  }
  String128 s{};
  EXPECT_NE(vst.controller->getParamStringByValue(9999, 0.5, s), kResultOk);
}

// -------------------------------------------------------------- automation

// Host blocks of the plug-in against the reference split at every point:
// each point's value reaches the unit at its frame, bit for bit. Asking
// value texts between blocks (hosts do, to draw automation) changes nothing.
TEST_F(Vst3, AutomationPointsReachTheUnitAtTheirOffsets) {
  struct Point {
    int block;
    ParamID id;
    int32 offset;
    double value;
  };
  struct Scenario {
    const char *name;
    std::vector<Point> points;
  };
  const Scenario scenarios[] = {
      {"one point mid-block", {{1, kSwell, 100, 0.9}}},
      {"first and last frame", {{0, kSustain, 0, 0.95}, {2, kGain1, kBlock - 1, 0.2}}},
      {"a ride: several points in one queue",
       {{1, kSwell, 10, 0.6}, {1, kSwell, 200, 0.7}, {1, kSwell, 400, 0.8}}},
      {"switches at offsets", {{1, kHead1, 300, 1.0}, {1, kHead3, 301, 0.0}, {3, kHack, 7, 1.0}}},
      {"many parameters in one block",
       {{2, kSwell, 5, 0.1}, {2, kSustain, 50, 0.99}, {2, kGain2, 60, 0.5}, {2, kHead2, 61, 1.0}}},
  };
  const int blocks = 6;
  const std::vector<float> in = Input(size_t(blocks) * kBlock);
  for (const Scenario &sc : scenarios) {
    SCOPED_TRACE(sc.name);
    Reference ref(7);
    ASSERT_TRUE(ref.ok);
    std::vector<float> wantL(in.size()), wantR(in.size());
    // The reference: rendered up to each point's frame, then the value set.
    std::vector<Point> sorted = sc.points;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Point &a, const Point &b) {
      return a.block * kBlock + a.offset < b.block * kBlock + b.offset;
    });
    size_t at = 0;
    for (const Point &p : sorted) {
      const size_t frame = size_t(p.block) * kBlock + size_t(p.offset);
      ref.Render(in, wantL, wantR, at, frame);
      at = std::max(at, frame);
      const float v = ParamInfo[p.id].isSwitch ? (p.value >= 0.5 ? 1.0f : 0.0f) : float(p.value);
      ASSERT_EQ(ref.client.SetParameter(p.id, v), noErr);
    }
    ref.Render(in, wantL, wantR, at, in.size());

    Instance vst(kRate, kBlock);
    ASSERT_TRUE(vst);
    vst.Activate(7);
    std::vector<float> gotL(in.size()), gotR(in.size());
    for (int b = 0; b < blocks; ++b) {
      ParamChanges changes;
      for (const Point &p : sc.points)
        if (p.block == b)
          changes.Add(p.id, p.offset, p.value);
      String128 text;
      vst.controller->getParamStringByValue(kSwell, 0.123, text);
      vst.controller->getParamStringByValue(kHead1, 1.0, text);
      const size_t o = size_t(b) * kBlock;
      ASSERT_EQ(vst.Process(in.data() + o, in.data() + o, gotL.data() + o, gotR.data() + o, kBlock,
                            &changes),
                kResultOk);
    }
    EXPECT_EQ(gotL, wantL);
    EXPECT_EQ(gotR, wantR);
  }
}

// The host's bypass: the processed output until the block that brings it,
// then a 15 ms crossfade (720 frames at 48 kHz) with no step, then the input
// bit for bit; and back the same way. The unit keeps running meanwhile.
TEST_F(Vst3, BypassCrossfadesToTheInputAndBack) {
  const int32 blocks = 12, fade = 720;
  const std::vector<float> in = Input(size_t(blocks) * kBlock);
  Reference ref(5);
  ASSERT_TRUE(ref.ok);
  std::vector<float> wetL(in.size()), wetR(in.size());
  ref.Render(in, wetL, wetR, 0, in.size());

  Instance vst;
  ASSERT_TRUE(vst);
  vst.Activate(5);
  std::vector<float> outL(in.size()), outR(in.size());
  const int on = 2, off = 7; // bypassed from block 2, enabled again from block 7
  for (int b = 0; b < blocks; ++b) {
    ParamChanges changes;
    if (b == on)
      changes.Add(kBypassId, 0, 1.0);
    if (b == off)
      changes.Add(kBypassId, 0, 0.0);
    const size_t o = size_t(b) * kBlock;
    ASSERT_EQ(vst.Process(in.data() + o, in.data() + o, outL.data() + o, outR.data() + o, kBlock,
                          &changes),
              kResultOk);
  }
  const size_t start = size_t(on) * kBlock, back = size_t(off) * kBlock;
  for (size_t i = 0; i < start; ++i)
    ASSERT_EQ(outL[i], wetL[i]) << "frame " << i;
  // In the fade the output is in + g (wet - in), g falling from 1 to 0.
  double lastGain = 1.0;
  for (size_t i = start; i < start + fade; ++i) {
    const double span = double(wetL[i]) - double(in[i]);
    if (std::fabs(span) < 1e-3)
      continue;
    const double g = (double(outL[i]) - double(in[i])) / span;
    ASSERT_LE(g, lastGain + 1e-3) << "frame " << i;
    ASSERT_GE(g, -1e-3) << "frame " << i;
    EXPECT_NEAR(g, 1.0 - double(i - start + 1) / fade, 2e-3) << "frame " << i;
    lastGain = g;
  }
  for (size_t i = start + fade; i < back; ++i)
    ASSERT_EQ(outL[i], in[i]) << "bypassed: the input, frame " << i;
  for (size_t i = back + fade; i < in.size(); ++i)
    ASSERT_EQ(outL[i], wetL[i]) << "enabled again: the unit's output, frame " << i;
  EXPECT_EQ(outL, outR);
}

// --------------------------------------------------------------------- MIDI

// The map file assigns controller 21 to "Sustain", as a learn leaves it. A
// control change on any channel reaches the plug-in as the hidden parameter
// IMidiMapping names, and the unit as a control change at its frame: the
// same output as the unit given it there, the parameter moved, and the new
// value reported to the host.
TEST_F(Vst3, ControlChangesThroughMidiMappingDriveALearntParameter) {
  std::string map;
  for (int i = 0; i < kNumParams; ++i)
    map += std::string(ParamInfo[i].name) + "=" + (i == kSustain ? "21" : "-1") + "\n";
  config.WriteMap(map);

  Instance vst;
  ASSERT_TRUE(vst);
  auto mapping = Ptr<IMidiMapping>::Query(vst.controller.get());
  ASSERT_TRUE(mapping);
  for (int16 channel : {0, 9, 15}) {
    ParamID id = 0;
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, channel, 21, id), kResultTrue);
    EXPECT_EQ(id, kControllerId + 21);
  }
  ParamID id = 0;
  EXPECT_NE(mapping->getMidiControllerAssignment(1, 0, 21, id), kResultTrue);
  EXPECT_NE(mapping->getMidiControllerAssignment(0, 16, 21, id), kResultTrue);
  EXPECT_NE(mapping->getMidiControllerAssignment(0, 0, kPitchBend, id), kResultTrue);

  const std::vector<float> in = Input(3 * kBlock);
  Reference ref(9);
  ASSERT_TRUE(ref.ok);
  std::vector<float> wantL(in.size()), wantR(in.size());
  ref.Render(in, wantL, wantR, 0, kBlock);
  ASSERT_EQ(ref.client.MidiEvent(0xB0, 21, 10, 200), noErr);
  ref.Render(in, wantL, wantR, kBlock, in.size());

  vst.Activate(9);
  std::vector<float> gotL(in.size()), gotR(in.size());
  ParamChanges out;
  for (int b = 0; b < 3; ++b) {
    ParamChanges changes;
    if (b == 1)
      changes.Add(kControllerId + 21, 200, 10 / 127.0);
    out.Clear();
    const size_t o = size_t(b) * kBlock;
    ASSERT_EQ(vst.Process(in.data() + o, in.data() + o, gotL.data() + o, gotR.data() + o, kBlock,
                          &changes, &out),
              kResultOk);
    int32 offset = -1;
    ParamValue value = -1;
    if (b == 1) {
      ASSERT_TRUE(out.Last(kSustain, offset, value)) << "the learnt value goes to the host";
      EXPECT_EQ(float(value), 10 * kControllerScale);
    } else {
      EXPECT_FALSE(out.Last(kSustain, offset, value)) << "reported once, in block " << b;
    }
  }
  EXPECT_EQ(gotL, wantL);
}

// ------------------------------------------------------------------- state

// A learnt controller moves Sustain while the host's Sustain stays where it
// was. The state round trip gives identical bytes; restored as Ardour does
// (the host's stale values first, sent with the next block, then the state),
// the learnt value survives, and a value the host really changed applies.
TEST_F(Vst3, StateRoundTripKeepsALearntValue) {
  std::string map;
  for (int i = 0; i < kNumParams; ++i)
    map += std::string(ParamInfo[i].name) + "=" + (i == kSustain ? "21" : "-1") + "\n";
  config.WriteMap(map);
  const std::vector<float> in = Input(kBlock);
  std::vector<float> outL(kBlock), outR(kBlock);
  const float learnt = 10 * kControllerScale;

  Instance a;
  ASSERT_TRUE(a);
  a.Activate(1);
  ParamChanges host;
  host.Add(kSustain, 0, 0.3); // the host's Sustain
  host.Add(kSwell, 0, 0.2);
  host.Add(kDryId, 0, 0.4);
  a.Process(in.data(), in.data(), outL.data(), outR.data(), kBlock, &host);
  ParamChanges cc;
  cc.Add(kControllerId + 21, 0, 10 / 127.0);
  ParamChanges reported;
  a.Process(in.data(), in.data(), outL.data(), outR.data(), kBlock, &cc, &reported);
  int32 offset = 0;
  ParamValue value = 0;
  ASSERT_TRUE(reported.Last(kSustain, offset, value));
  ASSERT_EQ(float(value), learnt);
  const std::vector<uint8_t> saved = a.State();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(a.State(), saved) << "the same instance saves the same bytes";

  Instance b;
  ASSERT_TRUE(b);
  b.Activate(1);
  MemoryStream stream(saved);
  ASSERT_EQ(b.component->setState(&stream), kResultOk);
  stream.Rewind();
  EXPECT_EQ(b.controller->setComponentState(&stream), kResultOk);
  EXPECT_EQ(b.State(), saved) << "a restored state saves the same bytes";
  EXPECT_EQ(float(b.controller->getParamNormalized(kSustain)), learnt);
  EXPECT_EQ(float(b.controller->getParamNormalized(kDryId)), 0.4f);
  EXPECT_NE(b.handler.trace.find("R" + std::to_string(kParamValuesChanged)), std::string::npos)
      << "the host is told the values changed: " << b.handler.trace;

  ParamChanges stale; // what the host held: Sustain 0.3, Swell 0.2, and one real change
  stale.Add(kSustain, 0, 0.3);
  stale.Add(kSwell, 0, 0.2);
  stale.Add(kGain1, 0, 0.6);
  ParamChanges echoed;
  b.Process(in.data(), in.data(), outL.data(), outR.data(), kBlock, &stale, &echoed);
  MemoryStream after;
  ASSERT_EQ(b.component->getState(&after), kResultOk);
  Instance c; // reads the unit's values back through a third restore
  ASSERT_TRUE(c);
  after.Rewind();
  ASSERT_EQ(c.component->setState(&after), kResultOk);
  EXPECT_EQ(float(c.controller->getParamNormalized(kSustain)), learnt)
      << "the host's stale value overwrote the learnt one";
  EXPECT_EQ(float(c.controller->getParamNormalized(kGain1)), 0.6f)
      << "a value the host changed applies";
  EXPECT_EQ(float(c.controller->getParamNormalized(kSwell)), 0.2f);
}

// Garbage, a truncated state, another plug-in's or another unit's state:
// refused, and the plug-in's state is what it was, byte for byte.
TEST_F(Vst3, ForeignOrBrokenStateIsRefusedAndChangesNothing) {
  Instance vst;
  ASSERT_TRUE(vst);
  vst.Activate(2);
  ParamChanges host;
  host.Add(kSwell, 0, 0.8);
  const std::vector<float> in = Input(kBlock);
  std::vector<float> outL(kBlock), outR(kBlock);
  vst.Process(in.data(), in.data(), outL.data(), outR.data(), kBlock, &host);
  const std::vector<uint8_t> before = vst.State();
  ASSERT_GT(before.size(), 64u);

  // The unit's XML alone (what the LV2 plug-in keeps), and with another subtype.
  vorlen::CFHolder<CFDataRef> xml;
  {
    Reference ref(1);
    ASSERT_TRUE(ref.ok);
    ASSERT_TRUE(ref.client.SaveStateXml(xml).Ok());
  }
  const std::string unitXml(reinterpret_cast<const char *>(CFDataGetBytePtr(xml.get())),
                            size_t(CFDataGetLength(xml.get())));
  std::string otherUnit = unitXml;
  const size_t at = otherUnit.find("<integer>" + std::to_string(kVorlenSubType) + "</integer>");
  ASSERT_NE(at, std::string::npos);
  otherUnit.replace(at, 9 + std::to_string(kVorlenSubType).size(), "<integer>1234");
  // Our own framing around another unit's dictionary.
  vorlen_hosts::FaceExtras extras;
  const std::vector<uint8_t> framedOther = vorlen_hosts::FaceRunner::EncodeState(
      reinterpret_cast<const uint8_t *>(otherUnit.data()), otherUnit.size(), extras);

  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"garbage", std::vector<uint8_t>(300, 0x5A)},
      {"the unit's XML alone", std::vector<uint8_t>(unitXml.begin(), unitXml.end())},
      {"another unit's XML", std::vector<uint8_t>(otherUnit.begin(), otherUnit.end())},
      {"another unit's XML in our framing", framedOther},
      {"one byte more",
       [&] {
         auto b = before;
         b.push_back(0);
         return b;
       }()},
      {"tag changed",
       [&] {
         auto b = before;
         b[0] ^= 0x20;
         return b;
       }()},
  };
  for (size_t n = 0; n < before.size(); n += std::max<size_t>(1, before.size() / 97))
    cases.push_back({"truncated", std::vector<uint8_t>(before.begin(), before.begin() + long(n))});
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
    MemoryStream s(c.bytes);
    EXPECT_NE(vst.component->setState(&s), kResultOk);
    EXPECT_EQ(vst.State(), before);
  }
  EXPECT_NE(vst.component->setState(nullptr), kResultOk);
}

} // namespace
