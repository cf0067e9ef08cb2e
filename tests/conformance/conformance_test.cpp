// The conformance suite: Vorlen driven through the Audio Unit C API the way
// plug-in validators drive a unit: instances opened and closed cold and warm,
// channel configurations, every common sample rate with awkward block sizes,
// maximum frames, reset, parameter persistence, scheduled parameters, bypass
// and in-place switching, MIDI at odd times, repeatable state, and loud noise
// at the parameter extremes.
#include "support/config_folder.h"
#include "support/echo_host.h"

#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using testhost::ConfigFolder;
using testhost::EchoHost;
using testhost::Healthy;

namespace {

// A soft noise burst of 0.1 s, then silence, `seconds` long at `rate`: the
// burst comes back from the heads during the silence.
void BurstInput(EchoHost &host, double seconds) {
  const size_t frames = size_t(seconds * host.Rate());
  uint32_t seed = 9;
  for (auto &c : host.input) {
    c.assign(frames, 0.0f);
    for (size_t k = 0; k < size_t(0.1 * host.Rate()) && k < frames; ++k) {
      seed = seed * 1664525u + 1013904223u;
      c[k] = 0.5f * (float(seed >> 8) / float(1u << 23) - 1.0f);
    }
  }
}

// Renders `frames` in blocks of `block` (the last one shorter) and returns
// the left then right output, one after the other.
std::vector<float> RenderStream(EchoHost &host, size_t frames, UInt32 block) {
  std::vector<float> left, right;
  for (size_t done = 0; done < frames;) {
    const UInt32 n = UInt32(std::min<size_t>(block, frames - done));
    EXPECT_EQ(host.Render(n), noErr) << "at frame " << done;
    left.insert(left.end(), host.Out(0), host.Out(0) + n);
    right.insert(right.end(), host.Out(1), host.Out(1) + n);
    done += n;
  }
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// ------------------------------------------------------------- instances

// A hundred instances in one process: half opened and closed cold, half
// configured, initialised and rendered before they close.
TEST(Conformance, HundredInstancesOpenAndCloseColdAndWarm) {
  ConfigFolder config;
  int cold = 0, warm = 0;
  for (int i = 0; i < 50; ++i) {
    testhost::Instance instance;
    ASSERT_EQ(instance.status, noErr) << "cold instance " << i;
    ++cold;
  }
  for (int i = 0; i < 50; ++i) {
    EchoHost host(i % 2 ? 48000.0 : 44100.0, 512);
    ASSERT_EQ(host.Initialize(), noErr) << "warm instance " << i;
    host.Noise(0.5f, uint32_t(i + 1));
    ASSERT_EQ(host.Render(512), noErr);
    ASSERT_TRUE(Healthy(host.Out(0), 512) && Healthy(host.Out(1), 512));
    if (i % 3 == 0) {
      ASSERT_EQ(AudioUnitUninitialize(host.unit), noErr);
    }
    ++warm;
  }
  EXPECT_EQ(cold + warm, 100);
}

TEST(Conformance, OnlyStereoToStereoInitialises) {
  struct Row {
    UInt32 in, out;
  };
  for (Row row : {Row{1, 1}, Row{1, 2}, Row{2, 1}, Row{2, 2}, Row{4, 2}, Row{2, 4}, Row{6, 6}}) {
    EchoHost host(44100.0, 4096, false);
    testhost::SetFormat(host.unit, kAudioUnitScope_Input, 44100.0, row.in);
    testhost::SetFormat(host.unit, kAudioUnitScope_Output, 44100.0, row.out);
    const OSStatus r = host.Initialize();
    if (row.in == 2 && row.out == 2)
      EXPECT_EQ(r, noErr);
    else
      EXPECT_EQ(r, kAudioUnitErr_FormatNotSupported) << row.in << " -> " << row.out;
  }
}

// ------------------------------------------------------------ rendering

// Every rate with every block size gives the output of the same stream
// rendered in blocks of 512, bit for bit: how a host cuts the stream does not
// change the echo. One block above the maximum frames is refused.
TEST(Conformance, EveryRateAndBlockSizeRendersTheSameStream) {
  for (double rate : {11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
    const size_t frames = size_t(2.0 * rate);
    std::vector<float> reference;
    for (UInt32 block : {512u, 1u, 17u, 64u, 137u, 4096u}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block);
      EchoHost host(rate, 4096);
      BurstInput(host, 2.0);
      std::srand(5);
      ASSERT_EQ(host.Initialize(), noErr);
      ASSERT_EQ(host.SetParameter(4, 1.0f), noErr); // Head 1: an early echo
      std::vector<float> out = RenderStream(host, frames, block);
      ASSERT_TRUE(Healthy(out.data(), UInt32(out.size())));
      if (block == 512) {
        reference = out;
        // The burst comes back during the silence after it.
        double late = 0;
        for (size_t k = size_t(0.3 * rate); k < frames; ++k)
          late += double(out[k]) * out[k];
        EXPECT_GT(late, 1e-3) << "the echo arrives";
      } else {
        EXPECT_TRUE(out == reference) << "the block size changed the output";
      }
      EXPECT_EQ(host.Render(4097), kAudioUnitErr_TooManyFramesToProcess);
    }
  }
}

TEST(Conformance, MaximumFramesChangeBetweenInitialisations) {
  EchoHost host(44100.0, 512);
  host.Noise(0.5f);
  ASSERT_EQ(host.Initialize(), noErr);
  EXPECT_EQ(host.Render(512), noErr);
  EXPECT_EQ(host.Render(513), kAudioUnitErr_TooManyFramesToProcess);
  ASSERT_EQ(AudioUnitUninitialize(host.unit), noErr);

  for (UInt32 max : {8192u, 64u, 4096u}) {
    ASSERT_EQ(host.SetMaxFrames(max), noErr);
    ASSERT_EQ(host.Initialize(), noErr);
    EXPECT_EQ(host.Render(max), noErr) << max;
    EXPECT_TRUE(Healthy(host.Out(0), max) && Healthy(host.Out(1), max)) << max;
    EXPECT_EQ(host.Render(max + 1), kAudioUnitErr_TooManyFramesToProcess) << max;
    ASSERT_EQ(AudioUnitUninitialize(host.unit), noErr);
  }
}

// A reset mid-stream forgets the tape: what comes after it is what a unit
// that only ever heard silence renders after the same reset.
TEST(Conformance, ResetMidStreamClearsTheTape) {
  std::vector<float> after[2];
  for (int heard : {0, 1}) {
    EchoHost host(44100.0, 1024);
    ASSERT_EQ(host.Initialize(), noErr);
    ASSERT_EQ(host.SetParameter(1, 1.0f), noErr); // full sustain
    if (heard)
      host.Noise(0.9f);
    else
      host.Silence();
    RenderStream(host, 44100, 1024);
    host.Silence();
    std::srand(11);
    ASSERT_EQ(AudioUnitReset(host.unit, kAudioUnitScope_Global, 0), noErr);
    after[heard] = RenderStream(host, 44100, 1024);
    ASSERT_TRUE(Healthy(after[heard].data(), UInt32(after[heard].size())));
  }
  EXPECT_TRUE(after[0] == after[1]) << "the noise before the reset is still heard after it";
}

TEST(Conformance, ParameterValuesSurviveResetAndReinitialisation) {
  EchoHost host(44100.0, 1024);
  ASSERT_EQ(host.Initialize(), noErr);
  const float values[8] = {0.1f, 0.9f, 0.25f, 0.75f, 1.0f, 0.0f, 1.0f, 1.0f};
  for (AudioUnitParameterID id = 0; id < 8; ++id)
    ASSERT_EQ(host.SetParameter(id, values[id]), noErr);
  host.Noise(0.5f);
  ASSERT_EQ(host.Render(1024), noErr);

  auto expectKept = [&](const char *after) {
    for (AudioUnitParameterID id = 0; id < 8; ++id)
      EXPECT_EQ(host.Parameter(id), values[id]) << "parameter " << id << " after " << after;
  };
  ASSERT_EQ(AudioUnitReset(host.unit, kAudioUnitScope_Global, 0), noErr);
  expectKept("reset");
  ASSERT_EQ(AudioUnitUninitialize(host.unit), noErr);
  expectKept("uninitialise");
  ASSERT_EQ(host.Initialize(), noErr);
  expectKept("initialise");
  ASSERT_EQ(host.Render(1024), noErr);
  expectKept("a render");
}

// Scheduled events reach the unit inside the block: an immediate value and
// the end of a ramp that ends inside the block are the parameter's values
// after the render.
TEST(Conformance, ScheduledImmediateAndRampedParameters) {
  EchoHost host(48000.0, 1024);
  ASSERT_EQ(host.Initialize(), noErr);
  host.Noise(0.5f);
  AudioUnitParameterEvent events[2]{};
  events[0].scope = kAudioUnitScope_Global;
  events[0].parameter = 0; // Swell
  events[0].eventType = kParameterEvent_Immediate;
  events[0].eventValues.immediate.bufferOffset = 300;
  events[0].eventValues.immediate.value = 0.8f;
  events[1].scope = kAudioUnitScope_Global;
  events[1].parameter = 2; // Gain 1
  events[1].eventType = kParameterEvent_Ramped;
  events[1].eventValues.ramp.startBufferOffset = 0;
  events[1].eventValues.ramp.durationInFrames = 512;
  events[1].eventValues.ramp.startValue = 0.0f;
  events[1].eventValues.ramp.endValue = 0.6f;
  ASSERT_EQ(AudioUnitScheduleParameters(host.unit, events, 2), noErr);
  ASSERT_EQ(host.Render(1024), noErr);
  EXPECT_TRUE(Healthy(host.Out(0), 1024) && Healthy(host.Out(1), 1024));
  EXPECT_EQ(host.Parameter(0), 0.8f);
  EXPECT_EQ(host.Parameter(2), 0.6f) << "the ramp reaches its end inside the block";
}

// Bypass passes the input through untouched; in-place processing gives the
// output of out-of-place rendering, bit for bit, however often it toggles.
TEST(Conformance, BypassAndInPlaceToggledBetweenRenders) {
  EchoHost plain(44100.0, 512), toggled(44100.0, 512);
  for (EchoHost *h : {&plain, &toggled}) {
    h->Noise(0.5f);
    std::srand(3);
    ASSERT_EQ(h->Initialize(), noErr);
  }
  for (int b = 0; b < 40; ++b) {
    const bool bypass = b % 7 == 3;
    const bool inPlace = b % 3 == 1;
    ASSERT_EQ(toggled.SetGlobal(kAudioUnitProperty_BypassEffect, bypass), noErr);
    ASSERT_EQ(toggled.SetGlobal(kAudioUnitProperty_InPlaceProcessing, inPlace), noErr);
    ASSERT_EQ(toggled.Render(512, inPlace), noErr);
    if (bypass) {
      // Frame t of the stream is input frame t modulo its length.
      const size_t start = size_t(toggled.sampleTime - 512) % toggled.input[0].size();
      for (UInt32 c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(toggled.Out(c), toggled.input[c].data() + start, 512 * 4), 0)
            << "block " << b << " channel " << c;
      plain.sampleTime += 512; // the bypassed block is not heard by the effect
      continue;
    }
    ASSERT_EQ(plain.Render(512), noErr);
    for (UInt32 c = 0; c < 2; ++c)
      EXPECT_EQ(std::memcmp(toggled.Out(c), plain.Out(c), 512 * 4), 0)
          << "block " << b << " channel " << c << (inPlace ? " in place" : "");
  }
}

// The silence flag: a source that flags its zeros as silence gets the echo
// ringing out, exactly as if the zeros had not been flagged.
TEST(Conformance, SilenceFlagLetsTheEchoRingOut) {
  std::vector<float> out[2];
  for (int flagged : {0, 1}) {
    EchoHost host(44100.0, 1024);
    BurstInput(host, 3.0);
    std::srand(5);
    ASSERT_EQ(host.Initialize(), noErr);
    ASSERT_EQ(host.SetParameter(4, 1.0f), noErr);
    RenderStream(host, 4410, 441); // the burst
    host.Silence();
    host.sourceSilent = flagged;
    out[flagged] = RenderStream(host, 2 * 44100, 1024);
  }
  double energy = 0;
  for (float x : out[1])
    energy += double(x) * x;
  EXPECT_GT(energy, 1e-3) << "the echo is heard after the input went silent";
  EXPECT_TRUE(out[0] == out[1]) << "flagged silence renders as zeros through the effect";
}

// ------------------------------------------------------------------ MIDI

// Control change 20 drives Swell (map file); events sent before
// initialisation or while bypassed take effect at the next processed block.
TEST(Conformance, MidiBeforeInitialisationAndWhileBypassed) {
  ConfigFolder config;
  config.WriteMap(
      "Swell=20\nSustain=21\nGain 1=0\nGain 2=0\nHead 1=0\nHead 2=0\nHead 3=0\nHack=0\n");
  EchoHost host(44100.0, 512);
  host.Noise(0.5f);
  EXPECT_EQ(MusicDeviceMIDIEvent(host.unit, 0xB0, 20, 127, 0), noErr) << "before initialisation";
  ASSERT_EQ(host.Initialize(), noErr);
  ASSERT_EQ(host.Render(512), noErr);
  EXPECT_EQ(host.Parameter(0), 1.0f);

  ASSERT_EQ(host.SetGlobal(kAudioUnitProperty_BypassEffect, 1), noErr);
  EXPECT_EQ(MusicDeviceMIDIEvent(host.unit, 0xB3, 21, 0, 100), noErr);
  ASSERT_EQ(host.Render(512), noErr);
  ASSERT_EQ(host.SetGlobal(kAudioUnitProperty_BypassEffect, 0), noErr);
  ASSERT_EQ(host.Render(512), noErr);
  EXPECT_EQ(host.Parameter(1), 0.0f);
  EXPECT_TRUE(Healthy(host.Out(0), 512) && Healthy(host.Out(1), 512));
}

// ----------------------------------------------------------------- state

TEST(Conformance, StateSavedTwiceGivesIdenticalXml) {
  EchoHost host(44100.0, 512);
  ASSERT_EQ(host.Initialize(), noErr);
  for (AudioUnitParameterID id = 0; id < 8; ++id)
    ASSERT_EQ(host.SetParameter(id, 0.125f * float(id)), noErr);
  auto xml = [&] {
    CFPropertyListRef state = host.CopyState();
    EXPECT_NE(state, nullptr);
    CFDataRef data =
        CFPropertyListCreateData(nullptr, state, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    std::string bytes(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                      size_t(CFDataGetLength(data)));
    CFRelease(data);
    CFRelease(state);
    return bytes;
  };
  const std::string first = xml();
  ASSERT_EQ(host.Render(512), noErr);
  EXPECT_EQ(xml(), first) << "saved again after a render";

  CFPropertyListRef state = host.CopyState();
  ASSERT_EQ(host.RestoreState(state), noErr);
  CFRelease(state);
  EXPECT_EQ(xml(), first) << "saved again after restoring itself";
}

// ------------------------------------------------------------ loud noise

// 30 s of full-scale noise at the parameter extremes: the output stays
// finite and never holds a subnormal value.
TEST(Conformance, ThirtySecondsOfLoudNoiseAtTheExtremes) {
  struct Row {
    const char *name;
    float values[8]; // Swell, Sustain, Gain 1, Gain 2, Head 1-3, Hack
  };
  const Row rows[] = {
      {"everything up, Hack on", {1, 1, 1, 1, 1, 1, 1, 1}},
      {"all heads, full sustain, Hack on, no swell or gain", {0, 1, 0, 0, 1, 1, 1, 1}},
      {"everything down", {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row &row : rows) {
    EchoHost host(44100.0, 4096);
    ASSERT_EQ(host.Initialize(), noErr);
    for (AudioUnitParameterID id = 0; id < 8; ++id)
      ASSERT_EQ(host.SetParameter(id, row.values[id]), noErr);
    host.Noise(1.0f);
    long bad = 0;
    ASSERT_EQ(host.RenderFor(30.0, 4096,
                             [&](const float *l, const float *r, UInt32 n) {
                               bad += !Healthy(l, n) + !Healthy(r, n);
                             }),
              noErr);
    EXPECT_EQ(bad, 0) << row.name << ": blocks with a non-finite or subnormal sample";
  }
}

} // namespace
