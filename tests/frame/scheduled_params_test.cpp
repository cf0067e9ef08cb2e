// Sample-accurate automation: events scheduled with AudioUnitScheduleParameters
// cut the render into slices and reach the effect at the first frame of the
// slice they belong to; ramps arrive as 64-frame steps.
#include "render_fixture.h"

#include "PluginEntry.h"

#include <cmath>
#include <cstdlib>

using namespace rendertest;

namespace {

AudioUnitParameterEvent Immediate(AudioUnitParameterID id, UInt32 offset, float value,
                                  AudioUnitScope scope = kAudioUnitScope_Global) {
  AudioUnitParameterEvent e{};
  e.scope = scope;
  e.parameter = id;
  e.eventType = kParameterEvent_Immediate;
  e.eventValues.immediate.bufferOffset = offset;
  e.eventValues.immediate.value = value;
  return e;
}

AudioUnitParameterEvent Ramp(AudioUnitParameterID id, SInt32 start, UInt32 frames, float from,
                             float to) {
  AudioUnitParameterEvent e{};
  e.scope = kAudioUnitScope_Global;
  e.parameter = id;
  e.eventType = kParameterEvent_Ramped;
  e.eventValues.ramp.startBufferOffset = start;
  e.eventValues.ramp.durationInFrames = frames;
  e.eventValues.ramp.startValue = from;
  e.eventValues.ramp.endValue = to;
  return e;
}

struct SliceCase {
  const char *name;
  std::vector<AudioUnitParameterEvent> events;
  const char *trace; // the effect's calls for one 512-frame render
};

} // namespace

TEST(ScheduledParameters, SlicesAndValuesReachTheEffectInTimeOrder) {
  const SliceCase cases[] = {
      {"immediate at 100", {Immediate(0, 100, 0.75f)}, "E0 P100 V0=0.75 E0 P412"},
      {"immediate at 0", {Immediate(0, 0, 0.75f)}, "V0=0.75 E0 P512"},
      {"ramp 0 to 1 over 256 from 64",
       {Ramp(1, 64, 256, 0.0f, 1.0f)},
       "E0 P64 V1=0 E0 P64 V1=0.25 E0 P64 V1=0.5 E0 P64 V1=0.75 E0 P64 V1=1 E0 P192"},
      {"two events at one offset, in list order",
       {Immediate(0, 300, 0.2f), Immediate(1, 300, 0.4f)},
       "E0 P300 V0=0.2 V1=0.4 E0 P212"},
      {"events given out of time order",
       {Immediate(1, 400, 0.4f), Immediate(0, 50, 0.2f)},
       "E0 P50 V0=0.2 E0 P350 V1=0.4 E0 P112"},
      {"ramp running past the buffer", {Ramp(1, 448, 256, 0.0f, 1.0f)}, "E0 P448 V1=0 E0 P64"},
      {"ramp begun in an earlier buffer",
       {Ramp(1, -128, 256, 0.0f, 1.0f)},
       "V1=0.5 E0 P64 V1=0.75 E0 P64 V1=1 E0 P384"},
      {"immediate past the buffer's end, applied rather than lost",
       {Immediate(0, 600, 0.3f)},
       "V0=0.3 E0 P512"},
      {"past the end and at the last slice's start, both there in list order",
       {Immediate(0, 600, 0.3f), Immediate(1, 200, 0.1f), Immediate(0, 400, 0.6f)},
       "E0 P200 V1=0.1 E0 P200 V0=0.3 V0=0.6 E0 P112"},
      {"immediate and ramped events together",
       {Immediate(0, 100, 0.2f), Ramp(1, 128, 64, 0.0f, 1.0f), Immediate(0, 150, 0.4f)},
       "E0 P100 V0=0.2 E0 P28 V1=0 E0 P22 V1=0.34375 V0=0.4 E0 P42 V1=1 E0 P320"},
  };
  for (const SliceCase &c : cases) {
    SCOPED_TRACE(c.name);
    Host host(TestEffectComponent(), 2, 2);
    ASSERT_EQ(host.Initialize(), noErr);
    auto *effect = host.instance.Object<TestEffect>();
    effect->log.clear();
    ASSERT_EQ(AudioUnitScheduleParameters(host.unit, c.events.data(), UInt32(c.events.size())),
              noErr);
    ASSERT_EQ(host.Render(512), noErr);
    EXPECT_EQ(effect->Trace(), c.trace);

    // The host reads back the values the effect last received.
    for (AudioUnitParameterID id : {0u, 1u}) {
      AudioUnitParameterValue v = -1;
      ASSERT_EQ(AudioUnitGetParameter(host.unit, id, kAudioUnitScope_Global, 0, &v), noErr);
      EXPECT_EQ(v, effect->params[id]);
    }
    // The events belonged to that render call only.
    effect->log.clear();
    ASSERT_EQ(host.Render(512), noErr);
    EXPECT_EQ(effect->Trace(), "E0 P512");
  }
}

TEST(ScheduledParameters, OtherScopesAndUnknownIdsOnlyReachTheStore) {
  Host host(TestEffectComponent(), 2, 2);
  ASSERT_EQ(host.Initialize(), noErr);
  auto *effect = host.instance.Object<TestEffect>();
  effect->log.clear();
  const AudioUnitParameterEvent events[] = {Immediate(0, 100, 0.75f, kAudioUnitScope_Input),
                                            Immediate(99, 200, 0.5f)};
  ASSERT_EQ(AudioUnitScheduleParameters(host.unit, events, 2), noErr);
  ASSERT_EQ(host.Render(512), noErr);
  EXPECT_EQ(effect->Trace(), "E0 P100 E0 P100 E0 P312") << "cut, but the effect hears nothing";

  AudioUnitParameterValue v = -1;
  ASSERT_EQ(AudioUnitGetParameter(host.unit, 0, kAudioUnitScope_Input, 0, &v), noErr);
  EXPECT_EQ(v, 0.75f);
  ASSERT_EQ(AudioUnitGetParameter(host.unit, 99, kAudioUnitScope_Global, 0, &v), noErr);
  EXPECT_EQ(v, 0.5f);
  EXPECT_EQ(effect->params[0], 0.0f);
}

TEST(ScheduledParameters, EventsOfARefusedRenderAreDropped) {
  Host host(TestEffectComponent(), 2, 2);
  auto *effect = host.instance.Object<TestEffect>();
  const AudioUnitParameterEvent e = Immediate(0, 100, 0.75f);
  ASSERT_EQ(AudioUnitScheduleParameters(host.unit, &e, 1), noErr);
  EXPECT_EQ(host.Render(512), kAudioUnitErr_Uninitialized);
  ASSERT_EQ(host.Initialize(), noErr);
  effect->log.clear();
  ASSERT_EQ(host.Render(512), noErr);
  EXPECT_EQ(effect->Trace(), "E0 P512");
}

// As many events as a render call takes, with more cut points than any
// fixed table would hold (a ramp over the whole buffer adds one every 64
// frames): each still reaches the effect at the first frame of its slice.
TEST(ScheduledParameters, EveryEventLandsAtItsOffsetAndExtraEventsAreRefused) {
  Host host(TestEffectComponent(), 2, 2);
  ASSERT_EQ(host.Initialize(), noErr);
  auto *effect = host.instance.Object<TestEffect>();
  std::vector<AudioUnitParameterEvent> events;
  events.push_back(Ramp(1, 0, 4096, 0.0f, 1.0f));
  for (UInt32 k = 0; k < 511; ++k)
    events.push_back(Immediate(0, 5 + 7 * k, float(k + 1) / 1024.0f));
  ASSERT_EQ(AudioUnitScheduleParameters(host.unit, events.data(), UInt32(events.size())), noErr);

  // Refused whole: one more event than there is room for, a bad event in a
  // good batch.
  const AudioUnitParameterEvent more = Immediate(0, 9, 0.5f);
  EXPECT_EQ(AudioUnitScheduleParameters(host.unit, &more, 1),
            kAudioUnitErr_CannotDoInCurrentContext);

  effect->log.clear();
  ASSERT_EQ(host.Render(4096), noErr);
  // Walk the calls: every slice starts where the frames so far end, and each
  // immediate event is heard just before the slice that starts at its offset.
  UInt32 at = 0;
  size_t heard = 0;
  for (const Call &c : effect->log) {
    if (c.kind == Call::Process)
      at += UInt32(c.n);
    if (c.kind == Call::SetParam && c.n == 0) {
      ASSERT_LT(heard, 511u);
      EXPECT_EQ(at, 5 + 7 * heard) << "event " << heard;
      EXPECT_EQ(c.value, float(heard + 1) / 1024.0f);
      ++heard;
    }
  }
  EXPECT_EQ(at, 4096u);
  EXPECT_EQ(heard, 511u);

  // A bad event makes the whole batch refused: nothing of it is applied.
  const AudioUnitParameterEvent batch[] = {Immediate(0, 10, 0.9f), Immediate(0, 20, std::nanf(""))};
  EXPECT_EQ(AudioUnitScheduleParameters(host.unit, batch, 2), paramErr);
  effect->log.clear();
  ASSERT_EQ(host.Render(512), noErr);
  EXPECT_EQ(effect->Trace(), "E0 P512");
}

// ------------------------------------------------------- with the echo itself

namespace {

// One host-side action of the reference run: set a parameter (id >= 0), then render.
struct Step {
  SInt32 id;
  float value;
  UInt32 frames;
};

struct EchoCase {
  const char *name;
  std::vector<AudioUnitParameterEvent> events;
  std::vector<Step> reference; // the same change made by hand, 512 frames in all
  AudioUnitParameterID id;
  float finalValue;
};

constexpr unsigned kSeed = 20240611;
constexpr int kTailBlocks = 180; // about 2 s at 44.1 kHz: the echoes of the first block return

void FillSignal(Host &host, UInt32 frames) {
  for (size_t c = 0; c < host.input.size(); ++c) {
    host.input[c].resize(frames);
    for (UInt32 k = 0; k < frames; ++k)
      host.input[c][k] = float(0.5 * std::sin(0.031 * double(k) + double(c)));
  }
}

// Renders the first 512 frames as the steps say (or with the scheduled
// events), then kTailBlocks plain blocks; answers every output sample.
std::vector<float> RenderEcho(const std::vector<AudioUnitParameterEvent> *events,
                              const std::vector<Step> *steps, float *finalValue = nullptr,
                              AudioUnitParameterID id = 0) {
  Host host(testhost::VorlenComponent(), 2, 2);
  EXPECT_EQ(host.Initialize(), noErr);
  std::srand(kSeed);
  EXPECT_EQ(AudioUnitReset(host.unit, kAudioUnitScope_Global, 0), noErr); // a repeatable tape
  std::vector<float> all;
  auto keep = [&] {
    for (size_t k = 0; k < host.output[0].size(); ++k) {
      all.push_back(host.output[0][k]);
      all.push_back(host.output[1][k]);
    }
  };
  FillSignal(host, 512);
  if (events) {
    EXPECT_EQ(AudioUnitScheduleParameters(host.unit, events->data(), UInt32(events->size())),
              noErr);
    EXPECT_EQ(host.Render(512), noErr);
    keep();
  } else {
    UInt32 done = 0;
    for (const Step &s : *steps) {
      if (s.id >= 0) {
        EXPECT_EQ(
            AudioUnitSetParameter(host.unit, UInt32(s.id), kAudioUnitScope_Global, 0, s.value, 0),
            noErr);
      }
      std::vector<std::vector<float>> whole = host.input;
      for (auto &ch : host.input)
        ch.assign(ch.begin() + done, ch.begin() + done + s.frames);
      EXPECT_EQ(host.Render(s.frames), noErr);
      host.input = whole;
      keep();
      done += s.frames;
    }
  }
  if (finalValue) {
    EXPECT_EQ(AudioUnitGetParameter(host.unit, id, kAudioUnitScope_Global, 0, finalValue), noErr);
  }
  for (int b = 0; b < kTailBlocks; ++b) {
    FillSignal(host, 512);
    EXPECT_EQ(host.Render(512), noErr);
    keep();
  }
  return all;
}

} // namespace

TEST(ScheduledParametersEcho, AutomationSoundsExactlyLikeTheSameChangeMadeByHand) {
  const EchoCase cases[] = {
      {"Swell to 0.9 at frame 100",
       {Immediate(0, 100, 0.9f)},
       {{-1, 0, 100}, {0, 0.9f, 412}},
       0,
       0.9f},
      {"Sustain ramp 0 to 1 over 256 frames from 64",
       {Ramp(1, 64, 256, 0.0f, 1.0f)},
       {{-1, 0, 64}, {1, 0.0f, 64}, {1, 0.25f, 64}, {1, 0.5f, 64}, {1, 0.75f, 64}, {1, 1.0f, 192}},
       1,
       1.0f},
  };
  const std::vector<Step> untouched = {{-1, 0, 512}};
  const std::vector<float> plain = RenderEcho(nullptr, &untouched);
  for (const EchoCase &c : cases) {
    SCOPED_TRACE(c.name);
    float after = -1;
    const std::vector<float> automated = RenderEcho(&c.events, nullptr, &after, c.id);
    const std::vector<float> byHand = RenderEcho(nullptr, &c.reference);
    ASSERT_EQ(automated.size(), byHand.size());
    EXPECT_EQ(std::memcmp(automated.data(), byHand.data(), automated.size() * sizeof(float)), 0)
        << "bit for bit";
    EXPECT_NE(automated, plain) << "the change is audible, so the comparison means something";
    EXPECT_EQ(after, c.finalValue);
  }
}
