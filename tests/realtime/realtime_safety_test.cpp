// Real-time safety of the render path, through the host API: no allocation,
// free, blocking lock, sleep or file write on the calling thread inside
// AudioUnitRender or MusicDeviceMIDIEvent, in any of the ways a host renders
// (rates, block sizes, in place, bypass, MIDI, scheduled and automated
// parameters, the extreme settings). The one allowed exception is the
// re-preparation on a block above the prepared size, which is triggered once
// and must show up.
#include "interposer.h"

#include "audioeffectx.h"
#include "support/echo_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using rtwatch::Counts;
using rtwatch::RealtimeWatch;
using testhost::EchoHost;

namespace {

// The apparatus sees each kind of call it watches, and nothing outside a watch.
TEST(RealtimeWatchApparatus, SeesEveryKindOfCallInsideAndNoneOutside) {
  std::mutex m;
  FILE *sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  RealtimeWatch watch;
  void *volatile p = std::malloc(64);
  std::free(p);
  m.lock();
  m.unlock();
  std::this_thread::sleep_for(std::chrono::nanoseconds(1));
  std::fputs("x", sink);
  const Counts c = watch.Stop();
  EXPECT_GE(c.allocations, 1);
  EXPECT_GE(c.frees, 1);
  EXPECT_GE(c.locks, 1);
  EXPECT_GE(c.sleeps, 1);
  EXPECT_GE(c.writes, 1);

  void *volatile q = std::malloc(64); // after Stop: not counted
  std::free(q);
  EXPECT_EQ(c.allocations, watch.Stop().allocations);
  std::fclose(sink);
}

// One way of driving the unit from the render thread.
struct Scenario {
  const char *name;
  double rate;
  UInt32 block;
  bool inPlace;  // the unit renders into its own buffers
  bool bypass;   // bypass switched on half-way
  bool midi;     // control changes on all controllers before each block
  bool automate; // every parameter set between blocks (the host's automation)
  bool extremes; // every head on, full sustain, swell and gains, Hack on
};

const Scenario kScenarios[] = {
    {"44k1 block 512", 44100, 512, false, false, false, false, false},
    {"48k block 1", 48000, 1, false, false, false, false, false},
    {"22k05 block 17", 22050, 17, false, false, true, false, false},
    {"96k block 137 in place", 96000, 137, true, false, false, true, false},
    {"192k block 1024 extremes", 192000, 1024, false, false, true, true, true},
    {"11k025 block 64 bypass", 11025, 64, false, true, true, false, true},
    {"44k1 block 1024 in place, MIDI, automation", 44100, 1024, true, false, true, true, true},
};

class RealtimeRender : public ::testing::TestWithParam<Scenario> {};

TEST_P(RealtimeRender, RenderAndMidiDeliveryNeitherAllocateLockSleepNorWrite) {
  const Scenario &s = GetParam();
  EchoHost host(s.rate, 1024);
  ASSERT_EQ(host.Initialize(), noErr);
  host.Noise(0.8f);
  if (s.inPlace) {
    ASSERT_EQ(host.SetGlobal(kAudioUnitProperty_InPlaceProcessing, 1), noErr);
  }
  if (s.extremes) {
    for (AudioUnitParameterID id = 0; id < 8; ++id)
      ASSERT_EQ(host.SetParameter(id, 1.0f), noErr);
  }
  // Warm-up block outside the watch: nothing in the host's hands allocates later.
  ASSERT_EQ(host.Render(s.block, s.inPlace), noErr);

  const int blocks = int(std::max<UInt32>(8, 8192 / s.block));
  Counts total;
  for (int b = 0; b < blocks; ++b) {
    if (s.bypass && b == blocks / 2) {
      ASSERT_EQ(host.SetGlobal(kAudioUnitProperty_BypassEffect, 1), noErr);
    }
    if (s.automate) {
      for (AudioUnitParameterID id = 0; id < 8; ++id)
        ASSERT_EQ(host.SetParameter(id, float((b + id) % 5) * 0.25f), noErr);
    }
    RealtimeWatch watch;
    if (s.midi)
      for (UInt32 cc = 1; cc < 128; cc += 3)
        MusicDeviceMIDIEvent(host.unit, 0xB0 | (cc & 15), cc, (cc * 5 + UInt32(b)) & 127,
                             cc % s.block);
    const OSStatus r = host.Render(s.block, s.inPlace);
    const Counts c = watch.Stop();
    ASSERT_EQ(r, noErr) << "block " << b;
    total += c;
  }
  EXPECT_EQ(total.Total(), 0) << s.name << ": " << total.Describe();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RealtimeRender, ::testing::ValuesIn(kScenarios),
                         [](const auto &info) { return rtwatch::TestName(info.param.name); });

// A block above the size the effect is prepared for re-prepares it on the
// render thread (the tape model is rebuilt): that render, and only that one,
// allocates and frees; the blocks before and after are clean.
TEST(RealtimeGrowth, OnlyTheBlockAbovePreparedSizeRePrepares) {
  EchoHost host(44100.0, 4096);
  ASSERT_EQ(host.Initialize(), noErr);
  host.Noise(0.5f);
  // The effect asks for a smaller preparation, as a VST-style effect may:
  // blocks up to 256 frames fit it, larger ones do not.
  auto *effect = host.Object<AudioEffectX>();
  effect->setBlockSize(256);
  ASSERT_EQ(host.Render(256), noErr);

  std::vector<Counts> counts;
  for (UInt32 frames : {256u, 200u, 1024u, 1024u, 512u, 1024u}) {
    RealtimeWatch watch;
    ASSERT_EQ(host.Render(frames), noErr);
    counts.push_back(watch.Stop());
  }
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i == 2) {
      EXPECT_GT(counts[i].allocations, 0) << "the re-preparation builds the tape model";
      EXPECT_GT(counts[i].frees, 0) << "and releases the old one";
      EXPECT_EQ(counts[i].locks + counts[i].sleeps + counts[i].writes, 0) << counts[i].Describe();
    } else {
      EXPECT_EQ(counts[i].Total(), 0) << "render " << i << ": " << counts[i].Describe();
    }
  }
  EXPECT_GE(effect->getBlockSize(), 1024);
}

} // namespace
