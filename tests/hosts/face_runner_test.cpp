// The face kit's runner, driven as a plug-in face drives it, against the unit
// client rendering the same input with the same values at the same frames:
// pieces beyond the largest block, parameter points at their offsets, the
// MIDI cap, the ports-seen rule (also after a restore), the bypass crossfade
// and the dry glide, the vectorised dry mix against its scalar rule, and the
// state blob. The echo linked into this program is the unit.
#include "DryLevel.h"
#include "FaceRunner.h"
#include "UnitClient.h"

#include "PluginParams.h"
#include "support/config_folder.h"
#include "support/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using vorlen::UnitClient;
using vorlen_hosts::FaceExtras;
using vorlen_hosts::FaceRunner;

constexpr double kRate = 44100.0;
constexpr unsigned kSeed = 11;

// A stereo signal: two sines and a little noise, moderate level.
struct Stereo {
  std::vector<float> l, r;
  explicit Stereo(size_t n, unsigned seed = 3) : l(n), r(n) {
    uint32_t x = seed;
    for (size_t k = 0; k < n; ++k) {
      x = x * 1664525u + 1013904223u;
      const float noise = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 23);
      l[k] = 0.4f * std::sin(0.031f * float(k)) + 0.005f * noise;
      r[k] = 0.3f * std::sin(0.047f * float(k) + 1.0f) - 0.005f * noise;
    }
  }
  size_t size() const { return l.size(); }
};

// A change of one parameter at a frame of the whole run.
struct Change {
  uint32_t frame;
  AudioUnitParameterID id;
  float value;
};

void Prepare(FaceRunner &runner, uint32_t maxFrames) {
  ASSERT_TRUE(runner.Open(testhost::VorlenComponent()).Ok());
  std::srand(kSeed); // the tape model draws from rand() when it is built
  ASSERT_TRUE(runner.Prepare(kRate, maxFrames).Ok());
}

// The unit alone: cut at every change, each value set before the piece
// that starts at its frame, in pieces of at most `piece` frames.
Stereo Reference(const Stereo &in, std::vector<Change> changes, uint32_t piece = 512) {
  UnitClient client;
  Stereo out(in.size());
  EXPECT_TRUE(client.Open(testhost::VorlenComponent()).Ok());
  EXPECT_TRUE(client.SetStereoFormat(kRate).Ok());
  EXPECT_TRUE(client.SetMaximumFrames(piece).Ok());
  std::srand(kSeed);
  EXPECT_TRUE(client.Initialize().Ok());
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change &a, const Change &b) { return a.frame < b.frame; });
  size_t next = 0;
  for (uint32_t start = 0; start < in.size();) {
    for (; next < changes.size() && changes[next].frame <= start; ++next)
      EXPECT_EQ(client.SetParameter(changes[next].id, changes[next].value), noErr);
    uint32_t end = std::min<uint32_t>(uint32_t(in.size()), start + piece);
    if (next < changes.size())
      end = std::min(end, changes[next].frame);
    const float *const i[2] = {in.l.data() + start, in.r.data() + start};
    float *const o[2] = {out.l.data() + start, out.r.data() + start};
    EXPECT_EQ(client.Render(i, o, end - start), noErr);
    start = end;
  }
  return out;
}

// Runs the runner over `in` in host blocks of `block` frames; `each` adds the
// block's values and events (first frame of the block given).
template <class Each>
Stereo RunBlocks(FaceRunner &runner, const Stereo &in, uint32_t block, Each each) {
  Stereo out(in.size());
  for (uint32_t start = 0; start < in.size(); start += block) {
    const uint32_t n = std::min<uint32_t>(block, uint32_t(in.size()) - start);
    each(start, n);
    const float *const i[2] = {in.l.data() + start, in.r.data() + start};
    float *const o[2] = {out.l.data() + start, out.r.data() + start};
    runner.Process(i, o, n);
  }
  return out;
}

bool Same(const Stereo &a, const Stereo &b) {
  return std::memcmp(a.l.data(), b.l.data(), a.size() * sizeof(float)) == 0 &&
         std::memcmp(a.r.data(), b.r.data(), a.size() * sizeof(float)) == 0;
}

float Param(FaceRunner &runner, AudioUnitParameterID id) {
  AudioUnitParameterValue v = -1;
  EXPECT_EQ(runner.Client().GetParameter(id, v), noErr);
  return v;
}

// ----------------------------------------------------- pieces and offsets

// Each row: the unit's largest block, the host's block, the points (frames
// of the whole run) given to the runner in the row's order. The output must
// be the unit's given the same values at the same frames.
struct OffsetRow {
  const char *name;
  uint32_t maxFrames, block;
  std::vector<Change> points;
};

TEST(FaceRunner, PointsReachTheUnitAtTheirFramesInPiecesItAccepts) {
  std::vector<Change> dense; // a point on every frame: more than a piece's list holds
  for (uint32_t k = 0; k < 700; ++k)
    dense.push_back({k, kSwell, float(k % 100) / 100.0f});
  const OffsetRow rows[] = {
      {"blocks beyond the largest, no points", 256, 1000, {}},
      {"odd sizes", 100, 333, {{5, kSustain, 0.8f}}},
      {"points inside and across pieces",
       512,
       2048,
       {{100, kSwell, 0.2f},
        {100, kSustain, 0.9f},
        {613, kSwell, 0.7f},
        {700, kHead2, 1.0f},
        {1023, kSustain, 0.3f},
        {2047, kGain1, 0.1f}}},
      {"parameter-major order, as VST3 hosts list them",
       512,
       1024,
       {{900, kSwell, 0.9f}, {30, kSwell, 0.1f}, {400, kSustain, 0.6f}, {10, kSustain, 0.2f}}},
      {"one frame, two values: the later wins",
       512,
       1024,
       {{64, kSwell, 0.1f}, {64, kSwell, 0.6f}}},
      {"a point on every frame", 512, 1024, dense},
  };
  const Stereo in(4096);
  for (const OffsetRow &row : rows) {
    SCOPED_TRACE(row.name);
    FaceRunner runner;
    Prepare(runner, row.maxFrames);
    const Stereo out = RunBlocks(runner, in, row.block, [&](uint32_t start, uint32_t n) {
      for (const Change &c : row.points)
        if (c.frame >= start && c.frame < start + n)
          runner.ParameterAt(c.id, c.value, c.frame - start);
    });
    // The same frames, each value where the runner put it (the last of a frame wins).
    EXPECT_TRUE(Same(out, Reference(in, row.points, row.maxFrames)));
    EXPECT_EQ(runner.FailedRenders(), 0u);
    EXPECT_EQ(runner.DroppedPoints(), 0u);
  }
}

TEST(FaceRunner, APointPastTheBlockCountsAtItsLastFrame) {
  const Stereo in(1024);
  FaceRunner runner;
  Prepare(runner, 512);
  const Stereo out = RunBlocks(
      runner, in, 1024, [&](uint32_t, uint32_t) { runner.ParameterAt(kSustain, 0.9f, 5000); });
  EXPECT_TRUE(Same(out, Reference(in, {{1023, kSustain, 0.9f}})));
  EXPECT_EQ(Param(runner, kSustain), 0.9f);
}

// --------------------------------------------------------- MIDI and ports

// The map file assigns controller 21 to Sustain, as a learn would leave it.
class FaceRunnerMidi : public ::testing::Test {
protected:
  void SetUp() override {
    std::string map;
    for (uint32_t i = 0; i < kNumParams; ++i)
      map += std::string(ParamInfo[i].name) + "=" + (i == kSustain ? "21" : "0") + "\n";
    config_.WriteMap(map);
  }
  testhost::ConfigFolder config_;
};

TEST_F(FaceRunnerMidi, APieceTakesAtMostItsCapAndLaterEventsAreCounted) {
  struct Row {
    const char *name;
    uint32_t maxFrames, block;
    std::vector<uint32_t> frames; // one controller event at each, values 0, 1, ... 127, 0, ...
    uint32_t dropped;
    float sustain; // the value the last event that got through left
  };
  std::vector<uint32_t> crowd(600, 0), split(600, 0);
  std::fill(split.begin() + 300, split.end(), 100u);
  const Row rows[] = {
      // Events 512 ... 599 of one piece are dropped: event 511 (value 127) is the last heard.
      {"600 in one piece", 512, 64, crowd, 88, 1.0f},
      // The second half is in the next piece (of 64 frames): none is dropped,
      // and event 599 (value 87) is the last.
      {"600 over two pieces", 64, 128, split, 0, 87.0f / 127.0f},
  };
  const Stereo in(256);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    FaceRunner runner;
    Prepare(runner, row.maxFrames);
    RunBlocks(runner, in, row.block, [&](uint32_t start, uint32_t n) {
      for (size_t e = 0; e < row.frames.size(); ++e)
        if (row.frames[e] >= start && row.frames[e] < start + n)
          runner.MidiAt(row.frames[e] - start, 0xB0, 21, uint8_t(e % 128));
    });
    EXPECT_EQ(runner.DroppedMidi(), row.dropped);
    EXPECT_NEAR(Param(runner, kSustain), row.sustain, 1e-6f);
  }
}

// A learnt controller moves Sustain while the host's value stays where it
// was; the host goes on repeating its value. Across a save and a restore into
// a second runner the learnt value stays unless the host really changes its
// value.
TEST_F(FaceRunnerMidi, AHostRepeatingItsValueNeverUndoesALearntOne) {
  const float learnt = 10.0f / 127.0f;
  const Stereo in(64);
  FaceRunner a;
  Prepare(a, 512);
  RunBlocks(a, in, 64, [&](uint32_t, uint32_t) { a.HostValue(kSustain, 0.5f); });
  EXPECT_EQ(Param(a, kSustain), 0.5f);
  RunBlocks(a, in, 64, [&](uint32_t, uint32_t) {
    a.HostValue(kSustain, 0.5f);
    a.MidiAt(10, 0xB0, 21, 10);
  });
  RunBlocks(a, in, 64, [&](uint32_t, uint32_t) { a.HostValue(kSustain, 0.5f); });
  EXPECT_NEAR(Param(a, kSustain), learnt, 1e-6f);
  vorlen::CFHolder<CFDataRef> xml;
  FaceExtras extras;
  ASSERT_TRUE(a.SaveState(xml, extras).Ok());
  EXPECT_TRUE(extras.havePortsSeen);
  EXPECT_EQ(extras.portsSeen[kSustain], 0.5f);

  struct Row {
    const char *name;
    bool withExtras;
    std::vector<float> blocks; // the host's value in each block after the restore
    float sustain;
  };
  const Row rows[] = {
      {"the saved value repeated", true, {0.5f, 0.5f}, learnt},
      {"another value", true, {0.8f}, 0.8f},
      {"no ports seen saved: any value is a repeat", false, {0.8f}, learnt},
      {"the rule holds for the first block only", true, {0.5f, 0.3f}, 0.3f},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    FaceRunner b;
    Prepare(b, 512);
    ASSERT_TRUE(b.RestoreState(CFDataGetBytePtr(xml.get()), size_t(CFDataGetLength(xml.get())),
                               row.withExtras ? &extras : nullptr)
                    .Ok());
    EXPECT_NEAR(Param(b, kSustain), learnt, 1e-6f);
    for (float v : row.blocks)
      RunBlocks(b, in, 64, [&](uint32_t, uint32_t) { b.HostValue(kSustain, v); });
    EXPECT_NEAR(Param(b, kSustain), row.sustain, 1e-6f);
  }
}

TEST(FaceRunner, ARefusedStateChangesNothing) {
  FaceRunner runner;
  Prepare(runner, 512);
  ASSERT_EQ(runner.Client().SetParameter(kSwell, 0.3f), noErr);
  const std::string garbage = "<plist><dict><key>x</key>";
  const std::string array = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>";
  EXPECT_FALSE(runner.RestoreState(garbage.data(), garbage.size(), nullptr).Ok());
  EXPECT_EQ(runner.RestoreState(array.data(), array.size(), nullptr).Code(),
            vorlen::kStateNotDictionary);
  EXPECT_FALSE(runner.RestoreState(nullptr, 0, nullptr).Ok());
  EXPECT_EQ(Param(runner, kSwell), 0.3f);
  // No restore happened: a host value is applied as usual.
  const Stereo in(64);
  RunBlocks(runner, in, 64, [&](uint32_t, uint32_t) { runner.HostValue(kSwell, 0.6f); });
  EXPECT_EQ(Param(runner, kSwell), 0.6f);
}

// ---------------------------------------------------------- bypass and dry

// The largest step between neighbouring samples of one channel over [a, b).
float LargestStep(const std::vector<float> &x, size_t a, size_t b) {
  float step = 0;
  for (size_t k = std::max<size_t>(a, 1); k < b; ++k)
    step = std::max(step, std::fabs(x[k] - x[k - 1]));
  return step;
}

// The runner switches at frame kSwitch (head 3's echo has arrived by then);
// each row says what the output must be once the 15 ms fade is over. No step
// during the fade may be larger than the signals' own and the fade's share of
// the distance it covers; a switch without a fade would be.
TEST(FaceRunner, BypassAndDryGlideWithoutAStepAndSettleExactly) {
  constexpr uint32_t kFrames = 20480, kSwitch = 16384;
  const uint32_t fade = uint32_t(std::lround(vorlen_hosts::kFaceFadeSeconds * kRate));
  struct Row {
    const char *name;
    uint32_t block;
    bool bypass;
    float dry;
  };
  const Row rows[] = {
      {"bypass, small blocks", 64, true, 1.0f},
      {"bypass, blocks beyond the largest", 1024, true, 1.0f},
      {"dry to 0", 256, false, 0.0f},
      {"dry to 0.5", 1024, false, 0.5f},
  };
  const Stereo in(kFrames);
  const Stereo wet = Reference(in, {});
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    FaceRunner runner;
    Prepare(runner, 512);
    const Stereo out = RunBlocks(runner, in, row.block, [&](uint32_t start, uint32_t) {
      if (start == kSwitch) {
        runner.SetBypass(row.bypass);
        runner.SetDry(row.dry);
      }
    });
    const auto settled = [&](float w, float i) {
      return row.bypass ? i : vorlen_hosts::WithDryLevel(w, i, row.dry);
    };
    const std::vector<float> *channels[][3] = {{&out.l, &in.l, &wet.l}, {&out.r, &in.r, &wet.r}};
    for (auto &[o, i, w] : channels) {
      // Before the switch, the unit's output bit for bit; after the fade,
      // the input (bypassed) or the dry rule, bit for bit.
      EXPECT_TRUE(std::equal(o->begin(), o->begin() + kSwitch, w->begin()));
      for (size_t k = kSwitch + fade; k < kFrames; ++k)
        ASSERT_EQ((*o)[k], settled((*w)[k], (*i)[k])) << "frame " << k;
      float distance = 0;
      for (size_t k = kSwitch; k < kSwitch + fade; ++k)
        distance = std::max(distance, std::fabs(settled((*w)[k], (*i)[k]) - (*w)[k]));
      const size_t a = kSwitch - 1, b = kSwitch + fade + 1;
      const float allowed =
          LargestStep(*i, a, b) + LargestStep(*w, a, b) + 1.01f * distance / float(fade);
      EXPECT_LE(LargestStep(*o, a, b), allowed);
      // The check can fail: switching at once, somewhere in the window,
      // would step further.
      EXPECT_GT(distance, allowed);
    }
  }
}

// The dry mix over a buffer (four lanes where SSE2 is there) against the
// scalar rule, sample by sample and bit for bit: samples the unit holds or
// silences, odd lengths, every level kind.
TEST(FaceRunner, TheDryMixOverABufferIsTheScalarRuleBitForBit) {
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-40f,        -1e-40f, 999.9f, 1000.0f,
                            1e5f, -1e5f, inf,  -inf,  std::nanf(""), 0.3f,    -0.7f,  3e38f};
  const float levels[] = {0.0f, 0.25f, 0.5f, 0.999f, 1.0f};
  for (uint32_t n : {1u, 3u, 4u, 7u, 16u, 37u}) {
    std::vector<float> in(n), out(n), glide(n);
    for (uint32_t k = 0; k < n; ++k) {
      in[k] = specials[k % std::size(specials)];
      out[k] = 0.1f * float(k) - in[k] * 0.5f;
      glide[k] = float(k) / float(n);
    }
    for (float level : levels) {
      std::vector<float> got = out;
      vorlen_hosts::MixDryLevel(got.data(), in.data(), n, level);
      for (uint32_t k = 0; k < n; ++k) {
        const float want = vorlen_hosts::WithDryLevel(out[k], in[k], level);
        ASSERT_EQ(std::memcmp(&got[k], &want, sizeof want), 0)
            << "n " << n << " level " << level << " input " << in[k];
      }
    }
    std::vector<float> got = out;
    vorlen_hosts::MixDryLevels(got.data(), in.data(), glide.data(), n);
    for (uint32_t k = 0; k < n; ++k) {
      const float want = vorlen_hosts::WithDryLevel(out[k], in[k], glide[k]);
      ASSERT_EQ(std::memcmp(&got[k], &want, sizeof want), 0) << "glide, n " << n << " frame " << k;
    }
  }
}

// ------------------------------------------------------ state blob, timing

TEST(FaceRunner, TheStateBlobRoundTripsAndRefusesEveryDamagedForm) {
  const std::string xml = "<plist/>";
  FaceExtras extras;
  extras.dry = 0.25f;
  extras.bypassed = true;
  extras.havePortsSeen = true;
  for (uint32_t i = 0; i < kNumParams; ++i)
    extras.portsSeen[i] = 0.1f * float(i);
  const auto blob =
      FaceRunner::EncodeState(reinterpret_cast<const uint8_t *>(xml.data()), xml.size(), extras);
  const uint8_t *got = nullptr;
  size_t size = 0;
  FaceExtras back;
  ASSERT_TRUE(FaceRunner::DecodeState(blob.data(), blob.size(), got, size, back).Ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(got), size), xml);
  EXPECT_EQ(back.dry, 0.25f);
  EXPECT_TRUE(back.bypassed);
  EXPECT_TRUE(back.havePortsSeen);
  EXPECT_TRUE(std::equal(back.portsSeen, back.portsSeen + kNumParams, extras.portsSeen));
  // Every truncation, one byte too many, a changed tag, a dry level out of range.
  for (size_t cut = 0; cut < blob.size(); ++cut)
    EXPECT_FALSE(FaceRunner::DecodeState(blob.data(), cut, got, size, back).Ok()) << cut;
  auto longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(FaceRunner::DecodeState(longer.data(), longer.size(), got, size, back).Ok());
  auto tag = blob;
  tag[0] = 'X';
  EXPECT_FALSE(FaceRunner::DecodeState(tag.data(), tag.size(), got, size, back).Ok());
  auto dry = blob;
  const float two = 2.0f;
  std::memcpy(dry.data() + 12, &two, 4); // after the tag and the version
  EXPECT_FALSE(FaceRunner::DecodeState(dry.data(), dry.size(), got, size, back).Ok());
}

// The unit's tail follows its heads: none at all with every head off, the
// loop's rings with one on. It has no latency.
TEST(FaceRunner, LatencyAndTailAreTheUnits) {
  FaceRunner runner;
  Prepare(runner, 512);
  EXPECT_EQ(runner.LatencySeconds(), 0.0);
  ASSERT_EQ(runner.Client().SetParameter(kHead1, 0.0f), noErr);
  ASSERT_EQ(runner.Client().SetParameter(kHead2, 0.0f), noErr);
  ASSERT_EQ(runner.Client().SetParameter(kHead3, 0.0f), noErr);
  EXPECT_LE(runner.TailFrames(), 1u);
  ASSERT_EQ(runner.Client().SetParameter(kHead1, 1.0f), noErr);
  ASSERT_EQ(runner.Client().SetParameter(kSustain, 0.3f), noErr);
  EXPECT_GT(runner.TailSeconds(), 1.8);
  EXPECT_EQ(runner.TailFrames(), uint32_t(std::lround(runner.TailSeconds() * kRate)));
}

} // namespace
