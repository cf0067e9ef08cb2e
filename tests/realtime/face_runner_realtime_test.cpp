// Real-time safety of the face kit's block calls: the parameter values, points
// and MIDI of a block, the pieces beyond the largest block, the dry glide and
// the bypass crossfade, with no allocation, free, lock, sleep or write on the
// render thread.
#include "interposer.h"

#include "FaceRunner.h"
#include "PluginEntry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(RealtimeFaceRunner, BlockCallsNeitherAllocateLockSleepNorWrite) {
  vorlen_hosts::FaceRunner runner;
  ASSERT_TRUE(runner.Open(RegisterVorlenInProcess()).Ok());
  ASSERT_TRUE(runner.Prepare(48000.0, 256).Ok());
  constexpr uint32_t kBlock = 1000; // four pieces of the unit's largest block
  std::vector<float> in(kBlock), outL(kBlock), outR(kBlock);
  for (uint32_t k = 0; k < kBlock; ++k)
    in[k] = 0.5f * std::sin(0.01f * float(k));
  const float *const ins[2] = {in.data(), in.data()};
  float *const outs[2] = {outL.data(), outR.data()};
  runner.Process(ins, outs, kBlock); // warm-up outside the watch

  rtwatch::Counts total;
  for (int b = 0; b < 24; ++b) {
    rtwatch::RealtimeWatch watch;
    for (AudioUnitParameterID id = 0; id < 8; ++id)
      runner.HostValue(id, float((b + int(id)) % 5) * 0.25f);
    for (uint32_t k = 0; k < kBlock; ++k) // more points than a piece's list holds
      runner.ParameterAt(0, float(k % 7) / 7.0f, k);
    for (uint32_t cc = 1; cc < 128; cc += 3)
      runner.MidiAt(cc * 7, uint8_t(0xB0 | (cc & 15)), uint8_t(cc), uint8_t((cc * 5 + b) & 127));
    runner.SetDry(b % 3 == 0 ? 0.0f : 0.7f);
    runner.SetBypass(b % 8 >= 4);
    runner.Process(ins, outs, kBlock);
    const rtwatch::Counts c = watch.Stop();
    total += c;
  }
  EXPECT_EQ(total.Total(), 0) << total.Describe();
  EXPECT_EQ(runner.FailedRenders(), 0u);
}

} // namespace
