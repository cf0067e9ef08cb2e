// Threads as hosts use them: one thread renders while a second delivers MIDI
// and a third sets parameters, reads value texts and saves and restores the
// state. Run under ThreadSanitizer (scripts/test
// --tsan), any data race is a failure; in every build the calls must succeed and the audio stay
// finite. The threads run for a fixed amount of work, never a fixed time.
#include "audioeffectx.h"

#include "support/config_folder.h"
#include "support/echo_host.h"

#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using testhost::ConfigFolder;
using testhost::EchoHost;
using testhost::Healthy;

namespace {

TEST(Threads, RenderMidiParametersTextsAndStateSideBySide) {
  ConfigFolder config;
  config.WriteMap(
      "Swell=20\nSustain=21\nGain 1=22\nGain 2=0\nHead 1=24\nHead 2=0\nHead 3=0\nHack=0\n");
  EchoHost host(44100.0, 512);
  ASSERT_EQ(host.Initialize(), noErr);
  host.Noise(0.7f);

  constexpr int kBlocks = 1500; // about 17 s of audio
  std::atomic<bool> rendering{true};
  std::atomic<long> midiSent{0}, stateRounds{0}, controlErrors{0};

  std::thread midi([&] {
    for (UInt32 i = 0; rendering.load(std::memory_order_relaxed); ++i) {
      if (MusicDeviceMIDIEvent(host.unit, 0xB0, 20 + i % 5, i & 127, i % 512) == noErr)
        midiSent.fetch_add(1, std::memory_order_relaxed);
      if (i % 64 == 63)
        std::this_thread::yield();
    }
  });
  std::thread control([&] {
    CFPropertyListRef first = host.CopyState();
    for (UInt32 i = 0; rendering.load(std::memory_order_relaxed); ++i) {
      const AudioUnitParameterID id = i % 8;
      if (host.SetParameter(id, float(i % 11) / 10.0f) != noErr)
        controlErrors.fetch_add(1);
      // Unknown ids are refused or stored; neither may disturb the render.
      AudioUnitSetParameter(host.unit, 100 + i % 3, kAudioUnitScope_Global, 0, 0.5f, 0);
      const AudioUnitParameterValue value = float(i % 7) / 6.0f;
      AudioUnitParameterStringFromValue text{id, &value, nullptr};
      UInt32 size = sizeof text;
      if (AudioUnitGetProperty(host.unit, kAudioUnitProperty_ParameterStringFromValue,
                               kAudioUnitScope_Global, 0, &text, &size) != noErr ||
          !text.outString)
        controlErrors.fetch_add(1);
      else
        CFRelease(text.outString);
      if (i % 16 == 0) {
        CFPropertyListRef state = host.CopyState();
        if (!state || host.RestoreState(i % 32 ? state : first) != noErr)
          controlErrors.fetch_add(1);
        if (state)
          CFRelease(state);
        stateRounds.fetch_add(1);
      }
    }
    CFRelease(first);
  });

  long unhealthy = 0, renderErrors = 0;
  // At least kBlocks, and on until the other threads have done some rounds
  // of its work: counts, not time, decide when the threads have met.
  for (int b = 0; b < kBlocks || stateRounds.load() < 4 || midiSent.load() < 1000; ++b) {
    if (host.Render(512) != noErr)
      ++renderErrors;
    else if (!Healthy(host.Out(0), 512) || !Healthy(host.Out(1), 512))
      ++unhealthy;
  }
  rendering.store(false);
  midi.join();
  control.join();

  EXPECT_EQ(renderErrors, 0);
  EXPECT_EQ(unhealthy, 0);
  EXPECT_EQ(controlErrors.load(), 0);
  EXPECT_GT(midiSent.load(), 0);
  EXPECT_GT(stateRounds.load(), 0);
  // The queue is drained by the renders that follow.
  for (int b = 0; b < 4; ++b)
    ASSERT_EQ(host.Render(512), noErr);
  EXPECT_EQ(host.instance.Object<AudioEffectX>()->getNumMidiEventsQueued(), 0);
}

} // namespace
