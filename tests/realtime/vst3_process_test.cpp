// Real-time safety of the VST3 plug-in's process(), as a host calls it: no
// allocation, free, blocking lock, sleep or file write on the audio thread,
// with automation points at offsets, control changes through the MIDI
// mapping's hidden parameters, dry level and bypass rides, and the values
// the unit changed going back to the host. The plug-in is loaded from
// vorlen.vst3 by the small test host of tests/vst3.
#include "interposer.h"

#include "vst3/vst3_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rtwatch::Counts;
using rtwatch::RealtimeWatch;

namespace {

using namespace vst3host;
using vorlen_vst3::kBypassId;
using vorlen_vst3::kControllerId;
using vorlen_vst3::kDryId;

struct Scenario {
  const char *name;
  double rate;
  int32 maxBlock, block;
  bool automate;    // every parameter, several points per block
  bool controllers; // control changes through the mapping
  bool mixer;       // dry level and bypass switched back and forth
};

const Scenario kScenarios[] = {
    {"48k block 512", 48000, 512, 512, false, false, false},
    {"44k1 block 1 of 64", 44100, 64, 1, true, true, true},
    {"96k block 333 of 1024 automated", 96000, 1024, 333, true, false, false},
    {"48k block 4096 everything", 48000, 4096, 4096, true, true, true},
};

class Vst3Realtime : public ::testing::TestWithParam<Scenario> {};

TEST_P(Vst3Realtime, ProcessNeitherAllocatesLocksSleepsNorWrites) {
  const Scenario &s = GetParam();
  ASSERT_NE(Module::Get().factory, nullptr) << Module::Get().error;
  Instance vst(s.rate, s.maxBlock);
  ASSERT_TRUE(vst);
  vst.Activate(1);
  std::vector<float> in(size_t(s.block)), outL(size_t(s.block)), outR(size_t(s.block));
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = float((i * 7919) % 1000) / 1250.0f - 0.4f;
  ParamChanges changes, reported;
  // Warm-up block outside the watch, as the render test has it.
  ASSERT_EQ(
      vst.Process(in.data(), in.data(), outL.data(), outR.data(), s.block, &changes, &reported),
      kResultOk);

  const int blocks = std::max(8, 8192 / s.block);
  Counts total;
  for (int b = 0; b < blocks; ++b) {
    changes.Clear();
    reported.Clear();
    if (s.automate)
      for (ParamID id = 0; id < ParamID(kNumParams); ++id)
        for (int32 k = 0; k < 3; ++k)
          changes.Add(id, (k * s.block) / 3, double((b + int(id) + k) % 5) * 0.25);
    if (s.controllers)
      for (int32 cc = 1; cc < 128; cc += 9)
        changes.Add(kControllerId + ParamID(cc), cc % s.block, double((cc + b) % 128) / 127.0);
    if (s.mixer) {
      changes.Add(kDryId, 0, b % 2 ? 0.3 : 1.0);
      changes.Add(kBypassId, 0, b % 3 == 1 ? 1.0 : 0.0);
    }
    RealtimeWatch watch;
    const tresult r =
        vst.Process(in.data(), in.data(), outL.data(), outR.data(), s.block, &changes, &reported);
    const Counts c = watch.Stop();
    ASSERT_EQ(r, kResultOk) << "block " << b;
    total += c;
  }
  EXPECT_EQ(total.Total(), 0) << s.name << ": " << total.Describe();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Vst3Realtime, ::testing::ValuesIn(kScenarios),
                         [](const auto &info) { return rtwatch::TestName(info.param.name); });

} // namespace
