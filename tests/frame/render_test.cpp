// The render bridge through the host API: buffer lists to channel pointers,
// bypass, in place, the silence flag, block growth, the MIDI queue and its
// hand-over between threads, musical time and latency.
#include "render_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>

using namespace rendertest;

namespace {

// Shared setup for the tests below: a TestEffect unit with two inputs and two outputs at the
// fixture's default rate of 44100, initialised before each test body runs.
class RenderBridge : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(host.Initialize(), noErr);
    effect = host.instance.Object<TestEffect>();
    ASSERT_NE(effect, nullptr);
    // Initialising already makes calls on the effect (the block size test shows "B8192 R"), so the
    // log is cleared here and every Trace check below sees only what the test itself caused.
    effect->log.clear();
  }
  Host host{TestEffectComponent(), 2, 2};
  TestEffect *effect = nullptr;
};

} // namespace

// ----------------------------------------------------------------- MIDI queue

TEST_F(RenderBridge, MidiQueueKeeps1024EventsInArrivalOrderAndCountsEachOverflowSilently) {
  // Stdout is captured so the test can show that even an overflowing queue prints nothing.
  testing::internal::CaptureStdout();
  for (UInt32 i = 0; i < 1500; ++i) {
    // i % 7 picks one of the seven channel message kinds 0x80 to 0xE0 and i % 16 the channel; for
    // example i = 9 gives 0xA0 + 9 = 0xA9. The two data bytes are bits 0 to 6 and 7 to 13 of i,
    // and the offset i becomes deltaFrames.
    UInt32 status = 0x80 + ((i % 7) << 4) + (i % 16); // every channel message kind and channel
    ASSERT_EQ(MusicDeviceMIDIEvent(host.unit, status, i & 0x7F, (i >> 7) & 0x7F, i), noErr);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing printed on the MIDI path";
  // 1500 events sent and 1024 kept, so 1500 - 1024 = 476 are counted as dropped; the later ones
  // are lost, not the first.
  EXPECT_EQ(effect->getNumMidiEventsDropped(), 476u);
  EXPECT_EQ(effect->getNumMidiEventsQueued(), 1024);

  // The first render hands over the whole queue in one list and the second finds it empty. Offsets
  // up to 1023 reach the effect unchanged even though the block is only 256 frames long.
  ASSERT_EQ(host.Render(256), noErr);
  ASSERT_EQ(host.Render(256), noErr);
  auto deliveries = effect->Calls(Call::ProcessEvents);
  ASSERT_EQ(deliveries.size(), 2u);
  ASSERT_EQ(deliveries[0].numEvents, 1024);
  for (UInt32 i = 0; i < 1024; ++i) {
    const VstMidiEvent &e = deliveries[0].events[i];
    ASSERT_EQ(e.deltaFrames, SInt32(i));
    ASSERT_EQ(UInt8(e.midiData[0]), 0x80 + ((i % 7) << 4) + (i % 16));
    ASSERT_EQ(UInt8(e.midiData[1]), i & 0x7F);
    ASSERT_EQ(UInt8(e.midiData[2]), (i >> 7) & 0x7F);
  }
  EXPECT_EQ(deliveries[1].numEvents, 0) << "the first delivery emptied the queue";
  EXPECT_EQ(effect->getNumMidiEventsQueued(), 0);
}

TEST_F(RenderBridge, ControlChangeBecomesAPublishedVstMidiEventRecord) {
  // The byte comparison below depends on this layout: a 32-byte record with midiData starting at
  // byte 24.
  static_assert(sizeof(VstMidiEvent) == 32 && offsetof(VstMidiEvent, midiData) == 24);
  // Control change 0xB2 with controller 7, value 100 and offset 17, which should come out as
  // deltaFrames 17.
  ASSERT_EQ(MusicDeviceMIDIEvent(host.unit, 0xB2, 7, 100, 17), noErr);
  ASSERT_EQ(host.Render(64), noErr);
  auto deliveries = effect->Calls(Call::ProcessEvents);
  ASSERT_EQ(deliveries.size(), 1u);
  ASSERT_EQ(deliveries[0].numEvents, 1);

  // Little-endian 32-bit fields: type 1, byteSize 24, deltaFrames 17, three zeros;
  // midiData B2 07 64 00; detune, noteOffVelocity and the reserved bytes 0.
  const unsigned char expected[32] = {1, 0, 0, 0, 24, 0, 0, 0, 17,   0, 0,   0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0,  0, 0, 0, 0xB2, 7, 100, 0, 0, 0, 0, 0};
  // The whole record is compared, so a stray byte in the reserved or padding fields fails as well.
  EXPECT_EQ(std::memcmp(&deliveries[0].events[0], expected, sizeof expected), 0);
}

// Without any MIDI, each slice still gets a processEvents call with zero events just before its
// process call.
TEST_F(RenderBridge, EveryProcessedSliceDeliversAListEvenWhenEmpty) {
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(host.Render(64), noErr);
  EXPECT_EQ(effect->Trace(), "E0 P64 E0 P64 E0 P64");
}

// An effect that says its processEvents has no use for an empty list gets a
// list only when events were queued; the events still arrive whole.
class QuietEffect : public TestEffect {
public:
  // The opt-out is made in the constructor, so it is already in force when the unit is first
  // initialised.
  explicit QuietEffect(ComponentInstance ci) : TestEffect(ci) { skipEmptyEventLists(); }
};

TEST(RenderBridgeQuiet, EmptyListsAreLeftOutOnlyForAnEffectThatSaysSo) {
  // The static lambda registers the component once, however many times the test body runs.
  static const Component quiet = [] {
    ComponentDescription d{kAudioUnitType_MusicEffect, MakeFourCC("Tst3"), kVorlenManufacturer, 0,
                           0};
    return RegisterComponentEntry(&d, "Orv: quiet test effect", 0x10000, TestEntry<QuietEffect>);
  }();
  Host host(quiet, 2, 2);
  ASSERT_EQ(host.Initialize(), noErr);
  auto *effect = host.instance.Object<QuietEffect>();
  ASSERT_NE(effect, nullptr);
  effect->log.clear();
  ASSERT_EQ(host.Render(64), noErr);
  ASSERT_EQ(MusicDeviceMIDIEvent(host.unit, 0xB1, 7, 99, 3), noErr);
  ASSERT_EQ(host.Render(64), noErr);
  ASSERT_EQ(host.Render(64), noErr);
  // The first render has no events and gets no list at all, the second gets its single event, and
  // the third is again left without a list.
  EXPECT_EQ(effect->Trace(), "P64 E1 P64 P64");
  const auto deliveries = effect->Calls(Call::ProcessEvents);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(UInt8(deliveries[0].events[0].midiData[0]), 0xB1);
  EXPECT_EQ(deliveries[0].events[0].deltaFrames, 3);
}

// ------------------------------------------------------------------- slicing

TEST_F(RenderBridge, ScheduledEventSplitsTheBufferAndThePointersComeBack) {
  // A ramp is set over all 512 frames so every sample is distinct and exact, which makes pointer
  // offsets and products easy to check.
  host.FillInput(512);
  // The three notes don't split the buffer. All of them go to the first slice, including offsets
  // 150 and 400, which lie past that slice's 100 frames.
  for (UInt32 offset : {5u, 150u, 400u})
    ASSERT_EQ(MusicDeviceMIDIEvent(host.unit, 0x90, 60, 100, offset), noErr);
  AudioUnitParameterEvent ev{};
  ev.scope = kAudioUnitScope_Global;
  ev.parameter = 0;
  ev.eventType = kParameterEvent_Immediate;
  ev.eventValues.immediate.bufferOffset = 100;
  ev.eventValues.immediate.value = 0.75f;
  // Only the parameter event at offset 100 splits the render: 100 frames, then the value, then the
  // remaining 412 (100 + 412 = 512).
  ASSERT_EQ(AudioUnitScheduleParameters(host.unit, &ev, 1), noErr);

  ASSERT_EQ(host.Render(512), noErr);
  EXPECT_EQ(effect->Trace(), "E3 P100 V0=0.75 E0 P412");

  auto slices = effect->Calls(Call::Process);
  ASSERT_EQ(slices.size(), 2u);
  auto deliveries = effect->Calls(Call::ProcessEvents);
  ASSERT_EQ(deliveries[0].numEvents, 3);
  EXPECT_EQ(deliveries[0].events[0].deltaFrames, 5) << "offsets count from the buffer start";
  EXPECT_EQ(deliveries[0].events[1].deltaFrames, 150);
  EXPECT_EQ(deliveries[0].events[2].deltaFrames, 400);

  // The output pointers are the host's own buffers, not copies. The second slice's pointers are
  // the first slice's pointers moved on by 100 floats.
  float *in0 = slices[0].in[0], *in1 = slices[0].in[1];
  EXPECT_EQ(slices[0].out[0], host.output[0].data());
  EXPECT_EQ(slices[0].out[1], host.output[1].data());
  EXPECT_EQ(slices[1].in[0], in0 + 100);
  EXPECT_EQ(slices[1].in[1], in1 + 100);
  EXPECT_EQ(slices[1].out[0], host.output[0].data() + 100);
  EXPECT_EQ(slices[1].out[1], host.output[1].data() + 100);
  // The ramp's values are multiples of 1/32, so doubling and tripling them is exact and both
  // slices together must cover every frame.
  for (UInt32 k = 0; k < 512; ++k) {
    ASSERT_EQ(host.output[0][k], 2.0f * host.input[0][k]) << k;
    ASSERT_EQ(host.output[1][k], 3.0f * host.input[1][k]) << k;
  }

  // The next render starts from the start of the input element's buffers again.
  effect->log.clear();
  // The first slice of the next render starts at the same input pointers again, so the input
  // buffers are reused from their start on each call.
  ASSERT_EQ(host.Render(512), noErr);
  auto next = effect->Calls(Call::Process);
  ASSERT_EQ(next.size(), 1u) << "the scheduled events belonged to the previous call";
  EXPECT_EQ(next[0].in[0], in0);
  EXPECT_EQ(next[0].in[1], in1);
}

// ---------------------------------------------------- bypass, in place, silence

TEST_F(RenderBridge, BypassCopiesTheInputsAndLeavesTheEffectAndQueueAlone) {
  // Bypass is switched on before any MIDI arrives, so the bypassed render below has a full queue
  // to leave alone.
  ASSERT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_BypassEffect, 1), noErr);
  testing::internal::CaptureStdout();
  for (UInt32 i = 0; i < 1000; ++i)
    MusicDeviceMIDIEvent(host.unit, 0xB0, 1, i & 0x7F, 0);
  ASSERT_EQ(host.Render(128), noErr);
  for (UInt32 i = 0; i < 100; ++i)
    MusicDeviceMIDIEvent(host.unit, 0xB0, 1, i & 0x7F, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(effect->getNumMidiEventsDropped(), 76u);
  // In bypass the host gets the first 128 input samples unchanged and the effect is never called.
  EXPECT_EQ(host.output[0], std::vector<float>(host.input[0].begin(), host.input[0].begin() + 128));
  EXPECT_EQ(host.output[1], std::vector<float>(host.input[1].begin(), host.input[1].begin() + 128));
  EXPECT_EQ(effect->Trace(), "");

  ASSERT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_BypassEffect, 0), noErr);
  ASSERT_EQ(host.Render(128), noErr);
  // Once bypass is off, the next render delivers the 1024 events that were kept, all in one list.
  EXPECT_EQ(effect->Trace(), "E1024 P128");
}

// Buffer lists are checked against the stream format on every pull and
// every render: one buffer of one channel per channel of the format, each
// long enough, all given or none. A list that differs is refused with an
// error code before anything reads or writes it; the next good render works.
TEST(RenderBridgeFormats, ListsThatDoNotMatchTheFormatAreRefused) {
  // The source is picked through refCon: each shape spoils the list in one way, and shape 0 fills
  // it with 0.5 so that a later good render gives 1.0 and 1.5.
  struct Source {
    static OSStatus Fill(void *refCon, AudioUnitRenderActionFlags *, const AudioTimeStamp *, UInt32,
                         UInt32 frames, AudioBufferList *io) {
      auto *shape = static_cast<int *>(refCon);
      // This is static storage, large enough for two interleaved channels of up to 4096 frames,
      // used only by shape 1.
      static float interleaved[2 * 4096];
      switch (*shape) {
      case 1: // two channels in one buffer
        io->mNumberBuffers = 1;
        io->mBuffers[0] = {2, frames * 8, interleaved};
        break;
      case 2: // no buffers
        io->mNumberBuffers = 0;
        break;
      case 3: // one buffer
        io->mNumberBuffers = 1;
        break;
      case 4: // a buffer too short
        // This buffer is one float (4 bytes) short of the frames asked for.
        io->mBuffers[1].mDataByteSize = frames * 4 - 4;
        break;
      case 5: // a buffer without memory
        io->mBuffers[0].mData = nullptr;
        break;
      default:
        for (UInt32 c = 0; c < io->mNumberBuffers; ++c)
          std::fill_n(static_cast<float *>(io->mBuffers[c].mData), frames, 0.5f);
      }
      return noErr;
    }
  };
  struct Case {
    const char *name;
    int sourceShape;
    int outputShape; // 0 good, 1 first buffer NULL, 2 second NULL, 3 two channels in one, 4 short
    bool inPlace;
    // Faults in the source's list come back as kAudioUnitErr_InvalidPropertyValue and faults in
    // the caller's output list as paramErr.
    OSStatus expected;
  } cases[] = {
      {"source: two channels in one buffer", 1, 0, false, kAudioUnitErr_InvalidPropertyValue},
      {"source: two channels in one buffer, in place", 1, 0, true,
       kAudioUnitErr_InvalidPropertyValue},
      {"source: no buffers", 2, 0, false, kAudioUnitErr_InvalidPropertyValue},
      {"source: one buffer", 3, 0, false, kAudioUnitErr_InvalidPropertyValue},
      {"source: a short buffer", 4, 0, false, kAudioUnitErr_InvalidPropertyValue},
      {"source: a buffer without memory", 5, 0, false, kAudioUnitErr_InvalidPropertyValue},
      {"output: first buffer NULL", 0, 1, false, paramErr},
      {"output: second buffer NULL", 0, 2, false, paramErr},
      {"output: two channels in one buffer", 0, 3, false, paramErr},
      {"output: a short buffer", 0, 4, false, paramErr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Host host(TestEffectComponent(), 2, 2);
    // The callback reads shape through a pointer, so setting it to 0 later switches the source to
    // good data without registering it again.
    int shape = c.sourceShape;
    // This replaces the Host's own Source callback, which its constructor installed.
    AURenderCallbackStruct cb{&Source::Fill, &shape};
    ASSERT_EQ(AudioUnitSetProperty(host.unit, kAudioUnitProperty_SetRenderCallback,
                                   kAudioUnitScope_Input, 0, &cb, sizeof(cb)),
              noErr);
    if (c.inPlace) {
      ASSERT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_InPlaceProcessing, 1), noErr);
    }
    ASSERT_EQ(host.Initialize(), noErr);
    auto *effect = host.instance.Object<TestEffect>();
    effect->log.clear();

    const UInt32 frames = 256;
    // Each buffer holds twice the frames and is filled with the -7 sentinel, so shape 3 can point
    // a two-channel buffer at left and any write would show.
    std::vector<float> left(2 * frames, -7.0f), right(2 * frames, -7.0f);
    std::vector<unsigned char> storage(AudioBufferListSize(2));
    auto *list = reinterpret_cast<AudioBufferList *>(storage.data());
    list->mNumberBuffers = 2;
    list->mBuffers[0] = {1, frames * 4, left.data()};
    list->mBuffers[1] = {1, frames * 4, right.data()};
    if (c.outputShape == 1)
      list->mBuffers[0].mData = nullptr;
    if (c.outputShape == 2)
      list->mBuffers[1].mData = nullptr;
    if (c.outputShape == 3) {
      list->mNumberBuffers = 1;
      list->mBuffers[0] = {2, frames * 8, left.data()};
    }
    if (c.outputShape == 4)
      list->mBuffers[1].mDataByteSize = frames * 4 - 4;
    // Sample time 0 is used here; the good render below uses frames as its time, so it doesn't
    // repeat this stamp.
    AudioTimeStamp ts{};
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(AudioUnitRender(host.unit, &flags, &ts, 0, frames, list), c.expected);
    // The effect logged nothing and both sentinels survive, so the list was refused before the
    // effect saw it or any sample was written.
    EXPECT_EQ(effect->Trace(), "") << "the effect never saw the lists";
    EXPECT_EQ(left, std::vector<float>(2 * frames, -7.0f)) << "nothing written";
    EXPECT_EQ(right, std::vector<float>(2 * frames, -7.0f));

    // A good source and list render as usual (at the next time stamp).
    shape = 0;
    // The Host's own counter is set by hand because this render went around Host::Render.
    host.sampleTime = frames;
    ASSERT_EQ(host.Render(frames), noErr);
    // The effect doubles and triples the source's 0.5, giving 1.0 on the left and 1.5 on the
    // right.
    EXPECT_EQ(host.output[0], std::vector<float>(frames, 1.0f));
    EXPECT_EQ(host.output[1], std::vector<float>(frames, 1.5f));
  }
}

TEST(RenderBridgeMono, OneInputFeedsBothOutputsBypassedOrNot) {
  // The unit has one input channel and two output channels.
  Host host(MonoInEffectComponent(), 1, 2);
  ASSERT_EQ(host.Initialize(), noErr);
  auto *effect = host.instance.Object<MonoInEffect>();
  effect->log.clear();

  ASSERT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_BypassEffect, 1), noErr);
  ASSERT_EQ(host.Render(64), noErr);
  std::vector<float> in(host.input[0].begin(), host.input[0].begin() + 64);
  // When bypassed, the single input is copied to both outputs.
  EXPECT_EQ(host.output[0], in);
  EXPECT_EQ(host.output[1], in);
  EXPECT_EQ(effect->Trace(), "");

  ASSERT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_BypassEffect, 0), noErr);
  ASSERT_EQ(host.Render(64), noErr);
  auto p = effect->Calls(Call::Process);
  ASSERT_EQ(p.size(), 1u);
  // The effect gets the same pointer for both inputs, so its right output is 3 times the mono
  // input; frame 10 is checked as an example.
  EXPECT_EQ(p[0].in[1], p[0].in[0]) << "a mono input is read as both channels";
  EXPECT_EQ(host.output[1][10], 3.0f * in[10]);
}

TEST_F(RenderBridge, InPlaceHandsTheEffectTheSameMemoryForInputAndOutput) {
  // In-place mode is switched on after SetUp has already initialised the unit, and the next render
  // uses it.
  ASSERT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_InPlaceProcessing, 1), noErr);
  ASSERT_EQ(host.Render(256), noErr);
  auto p = effect->Calls(Call::Process);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].in[0], p[0].out[0]);
  EXPECT_EQ(p[0].in[1], p[0].out[1]);
  // The effect writes into the input's memory, yet the host's buffers end up with 2x and 3x the
  // input, so the result is copied out afterwards.
  EXPECT_NE(p[0].out[0], host.output[0].data()) << "the effect wrote into the input's buffers";
  for (UInt32 k = 0; k < 256; ++k) {
    ASSERT_EQ(host.output[0][k], 2.0f * host.input[0][k]);
    ASSERT_EQ(host.output[1][k], 3.0f * host.input[1][k]);
  }

  // Bypassed in place: input and output are one memory, the host still gets the input.
  ASSERT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_BypassEffect, 1), noErr);
  ASSERT_EQ(host.Render(256), noErr);
  // Bypassed while in place, the host's buffers still receive the untouched input.
  EXPECT_EQ(host.output[1], std::vector<float>(host.input[1].begin(), host.input[1].begin() + 256));
}

TEST_F(RenderBridge, SilentSourceIsRenderedAsZerosThroughTheEffect) {
  // Two events are queued so the silent slice shows "E2".
  MusicDeviceMIDIEvent(host.unit, 0xB0, 1, 2, 3);
  MusicDeviceMIDIEvent(host.unit, 0xB0, 1, 3, 4);
  host.sourceSilent = true;
  // The buffers are given nonzero data and the render uses a sentinel of 42; all-zero output
  // therefore means the silence flag was obeyed, not that the data was copied.
  host.FillInput(128); // what a silent source's buffers may still hold
  ASSERT_EQ(host.Render(128, 42.0f), noErr);
  // The flag describes the effect's output, which is cleared after the effect has processed the
  // zeros.
  EXPECT_FALSE(host.flags & kAudioUnitRenderAction_OutputIsSilence) << "the effect's output";
  EXPECT_EQ(host.output[0], std::vector<float>(128, 0.0f)) << "2 x 0";
  EXPECT_EQ(host.output[1], std::vector<float>(128, 0.0f));
  EXPECT_EQ(effect->Trace(), "E2 P128");

  // Bypassed, the silence is passed on as it is.
  ASSERT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_BypassEffect, 1), noErr);
  effect->log.clear();
  ASSERT_EQ(host.Render(128, 42.0f), noErr);
  // When bypassed, the source's silence flag is passed through to the host along with the zeros.
  EXPECT_TRUE(host.flags & kAudioUnitRenderAction_OutputIsSilence);
  EXPECT_EQ(host.output[0], std::vector<float>(128, 0.0f));
  EXPECT_EQ(effect->Trace(), "");
}

// --------------------------------------------------------------- block size

TEST_F(RenderBridge, InitializePreparesTheBlockForTheLargestSlice) {
  // Initialising gives the effect a block size of 4096, the default largest slice, before any
  // render happens.
  EXPECT_EQ(effect->BlockSize(), 4096);
  ASSERT_EQ(host.Render(4096), noErr);
  ASSERT_EQ(host.Render(512), noErr);
  EXPECT_EQ(effect->Trace(), "E0 P4096 E0 P512") << "never rebuilt while rendering";
  // One frame over the largest slice is refused.
  EXPECT_EQ(host.Render(4097), kAudioUnitErr_TooManyFramesToProcess);

  effect->log.clear();
  // The largest slice can only be changed while uninitialised. Initialising again calls
  // setBlockSize with the new size first and then resume.
  ASSERT_EQ(AudioUnitUninitialize(host.unit), noErr);
  ASSERT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_MaximumFramesPerSlice, 8192), noErr);
  ASSERT_EQ(AudioUnitInitialize(host.unit), noErr);
  EXPECT_EQ(effect->Trace(), "B8192 R");
  ASSERT_EQ(host.Render(8192), noErr);
  EXPECT_EQ(effect->Trace(), "B8192 R E0 P8192");
}

// ------------------------------------------------------------------ refusals

TEST(RenderBridgeRefusals, UninitialisedUnconnectedFailingSourceAndRepeatedTime) {
  Host host(TestEffectComponent(), 2, 2);
  auto *effect = host.instance.Object<TestEffect>();
  // An uninitialised unit refuses the render without pulling its source even once.
  EXPECT_EQ(host.Render(64), kAudioUnitErr_Uninitialized);
  EXPECT_EQ(host.pulls, 0);
  ASSERT_EQ(host.Initialize(), noErr);
  effect->log.clear();

  host.sourceError = -1234;
  // The failing source's status reaches the caller unchanged, and the effect is not called.
  EXPECT_EQ(host.Render(64), -1234) << "the source's error is answered unchanged";
  EXPECT_EQ(effect->Trace(), "");
  host.sourceError = noErr;

  // The same sample time again: the kit does not call the unit a second time.
  ASSERT_EQ(host.Render(64), noErr);
  // Host::Render advances the time on every call, failed ones too: 0 → 64 → 128 → 192. Stepping
  // back by 64 repeats the stamp 128, so neither the source nor the effect is called again.
  host.sampleTime -= 64;
  int pulls = host.pulls;
  ASSERT_EQ(host.Render(64), noErr);
  EXPECT_EQ(host.pulls, pulls);
  EXPECT_EQ(effect->Calls(Call::Process).size(), 1u);

  // A null callback removes the input connection.
  AURenderCallbackStruct none{nullptr, nullptr};
  ASSERT_EQ(AudioUnitSetProperty(host.unit, kAudioUnitProperty_SetRenderCallback,
                                 kAudioUnitScope_Input, 0, &none, sizeof(none)),
            noErr);
  host.sampleTime = 9000;
  EXPECT_EQ(host.Render(64), kAudioUnitErr_NoConnection);
  // samplePos already shows 9000 even though the render then failed with no connection.
  EXPECT_EQ(effect->getTimeInfo(0)->samplePos, 9000.0) << "the time is taken before failing";
}

// What decides the kit's short way for a render call (initialised, no
// render notification, the output's buffers, the largest slice) is kept
// with the unit, not found per call: each change reaches the next call.
// Render notifications come before and after the render; an uninitialised
// unit and a block larger than the largest slice are refused untouched.
TEST(RenderBridgeRefusals, ChangesToTheUnitReachTheNextCall) {
  // Note records "pre" or "post" and the frame count for every notification call, in order.
  struct Notes {
    std::string seen;
    static OSStatus Note(void *refCon, AudioUnitRenderActionFlags *flags, const AudioTimeStamp *,
                         UInt32, UInt32 frames, AudioBufferList *) {
      auto *n = static_cast<Notes *>(refCon);
      n->seen += (*flags & kAudioUnitRenderAction_PreRender) ? "pre" : "post";
      n->seen += std::to_string(frames) + " ";
      return noErr;
    }
  } notes;
  Host host(TestEffectComponent(), 2, 2);
  auto *effect = host.instance.Object<TestEffect>();
  const UInt32 largest = 512;
  // The largest slice is set to 512 before initialising, so 513 frames will be over the limit.
  ASSERT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_MaximumFramesPerSlice, largest), noErr);
  ASSERT_EQ(AudioUnitAddRenderNotify(host.unit, &Notes::Note, &notes), noErr);
  ASSERT_EQ(host.Initialize(), noErr);

  // A render counts as good only when it succeeds, produces exactly one process call of the full
  // length, and its last right-channel sample is 3 times the input. That proves the block was
  // processed whole.
  const auto renders = [&](UInt32 frames) {
    notes.seen.clear();
    effect->log.clear();
    const bool rendered = host.Render(frames) == noErr;
    const auto processed = effect->Calls(Call::Process);
    return rendered && processed.size() == 1 && UInt32(processed[0].n) == frames &&
           host.output[1][frames - 1] == 3.0f * host.input[1][frames - 1];
  };
  EXPECT_TRUE(renders(64));
  EXPECT_EQ(notes.seen, "pre64 post64 ") << "added before initialising";

  ASSERT_EQ(AudioUnitRemoveRenderNotify(host.unit, &Notes::Note, &notes), noErr);
  EXPECT_TRUE(renders(64));
  EXPECT_EQ(notes.seen, "") << "removed while initialised";
  ASSERT_EQ(AudioUnitAddRenderNotify(host.unit, &Notes::Note, &notes), noErr);
  EXPECT_TRUE(renders(32));
  EXPECT_EQ(notes.seen, "pre32 post32 ") << "added while initialised";
  ASSERT_EQ(AudioUnitRemoveRenderNotify(host.unit, &Notes::Note, &notes), noErr);

  EXPECT_TRUE(renders(largest));
  effect->log.clear();
  EXPECT_EQ(host.Render(largest + 1), kAudioUnitErr_TooManyFramesToProcess);
  // A refused render writes nothing: the host's sentinel fills the whole output.
  EXPECT_EQ(host.output[0], std::vector<float>(largest + 1, -7.0f)) << "nothing written";

  ASSERT_EQ(AudioUnitUninitialize(host.unit), noErr);
  EXPECT_EQ(host.Render(64), kAudioUnitErr_Uninitialized);
  EXPECT_EQ(host.output[0], std::vector<float>(64, -7.0f)) << "nothing written";
  EXPECT_EQ(effect->Trace(), "");

  // A larger slice while uninitialised, then initialised again.
  ASSERT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_MaximumFramesPerSlice, 2 * largest),
            noErr);
  // With the largest slice raised to 1024 and the unit initialised again, 513 frames now render.
  // No notes appear because the notifier was removed.
  ASSERT_EQ(host.Initialize(), noErr);
  EXPECT_TRUE(renders(largest + 1));
  EXPECT_EQ(notes.seen, "");
}

// ------------------------------------------------------- time and latency

namespace {
// Counts each call through userData and reports beat 7.5 at tempo 120.
OSStatus BeatAndTempo(void *userData, Float64 *beat, Float64 *tempo) {
  ++*static_cast<int *>(userData);
  *beat = 7.5;
  *tempo = 120.0;
  return noErr;
}
// Counts property-change notifications through refCon.
void CountListener(void *refCon, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
  ++*static_cast<int *>(refCon);
}
} // namespace

// A render of the unit from inside its own render (a source that pulls the
// unit itself) does not go in: that block comes out silent and flagged so,
// and the outer render goes on with it as a silent source.
TEST(RenderBridgeRefusals, RenderFromInsideItsOwnRenderComesOutSilent) {
  // This source fills the buffers with 1.0 and then renders the same unit into them from inside
  // its own pull, keeping the inner result and flags.
  struct Loop {
    AudioUnit unit = nullptr;
    int pulls = 0;
    OSStatus result = -1;
    AudioUnitRenderActionFlags flags = 0;

    static OSStatus Pull(void *refCon, AudioUnitRenderActionFlags *ioFlags,
                         const AudioTimeStamp *ts, UInt32, UInt32 frames, AudioBufferList *io) {
      auto *loop = static_cast<Loop *>(refCon);
      ++loop->pulls;
      for (UInt32 c = 0; c < io->mNumberBuffers; ++c)
        std::fill_n(static_cast<float *>(io->mBuffers[c].mData), frames, 1.0f);
      loop->result = AudioUnitRender(loop->unit, &loop->flags, ts, 0, frames, io);
      *ioFlags |= loop->flags & kAudioUnitRenderAction_OutputIsSilence;
      return noErr;
    }
  } loop;
  Host host(TestEffectComponent(), 2, 2);
  loop.unit = host.unit;
  AURenderCallbackStruct cb{&Loop::Pull, &loop};
  ASSERT_EQ(AudioUnitSetProperty(host.unit, kAudioUnitProperty_SetRenderCallback,
                                 kAudioUnitScope_Input, 0, &cb, sizeof(cb)),
            noErr);
  ASSERT_EQ(host.Initialize(), noErr);
  auto *effect = host.instance.Object<TestEffect>();
  effect->log.clear();

  ASSERT_EQ(host.Render(64), noErr);
  EXPECT_EQ(loop.pulls, 1);
  EXPECT_EQ(loop.result, noErr);
  EXPECT_TRUE(loop.flags & kAudioUnitRenderAction_OutputIsSilence);
  EXPECT_EQ(effect->Trace(), "E0 P64") << "only the outer render reached the effect";
  for (UInt32 k = 0; k < 64; ++k) {
    // All outputs are zero even though the source wrote 1.0, because the outer render obeyed the
    // silence flag.
    ASSERT_EQ(host.output[0][k], 0.0f) << k;
    ASSERT_EQ(host.output[1][k], 0.0f) << k;
  }
}

TEST_F(RenderBridge, TimeInfoBeforeRenderingAndFromTheHostsBeatAndTempo) {
  VstTimeInfo *t = effect->getTimeInfo(0);
  // Before any render, samplePos is -1 and tempo and ppqPos are 0.
  EXPECT_EQ(t->samplePos, -1.0);
  EXPECT_EQ(t->tempo, 0.0);
  EXPECT_EQ(t->ppqPos, 0.0);

  int calls = 0;
  HostCallbackInfo cb{};
  cb.hostUserData = &calls;
  cb.beatAndTempoProc = BeatAndTempo;
  ASSERT_EQ(AudioUnitSetProperty(host.unit, kAudioUnitProperty_HostCallbacks,
                                 kAudioUnitScope_Global, 0, &cb, sizeof(cb)),
            noErr);
  // The render at sample 4410 calls the host's beat-and-tempo proc once.
  host.sampleTime = 4410;
  ASSERT_EQ(host.Render(64), noErr);
  // Asking with a filter of 12345 still gives only the two valid flags. The count stays at 1, so
  // reading the time info does not call the host again.
  t = effect->getTimeInfo(12345);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(t->flags, kVstPpqPosValid | kVstTempoValid);
  EXPECT_EQ(t->samplePos, 4410.0);
  EXPECT_EQ(t->ppqPos, 7.5);
  EXPECT_EQ(t->tempo, 120.0);
  EXPECT_EQ(t->sampleRate, 0.0) << "only position, tempo and flags are written";
  EXPECT_EQ(t->timeSigNumerator, 0);

  Host other(TestEffectComponent(), 2, 2);
  // A second instance returns the same pointer, so every unit in the process shares one time
  // record.
  EXPECT_EQ(other.instance.Object<TestEffect>()->getTimeInfo(0), t) << "one record per process";
}

TEST(RenderBridgeLatency, InitialDelayBecomesSecondsAndListenersHearOnce) {
  struct Case {
    double rate;
    SInt32 samples;
    double seconds;
  } cases[] = {{44100.0, 441, 0.01}, {48000.0, 480, 0.01}, {96000.0, 0, 0.0}};
  for (const Case &c : cases) {
    Host host(TestEffectComponent(), 2, 2, c.rate);
    auto *effect = host.instance.Object<TestEffect>();
    int heard = 0;
    ASSERT_EQ(
        AudioUnitAddPropertyListener(host.unit, kAudioUnitProperty_Latency, CountListener, &heard),
        noErr);
    // Setting the delay alone notifies no listener; ioChanged notifies the latency listener
    // exactly once.
    effect->setInitialDelay(c.samples);
    EXPECT_EQ(heard, 0) << "the host is told only by ioChanged";
    EXPECT_TRUE(effect->ioChanged());
    EXPECT_EQ(heard, 1);
    Float64 latency = -1;
    UInt32 size = sizeof(latency);
    ASSERT_EQ(AudioUnitGetProperty(host.unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0,
                                   &latency, &size),
              noErr);
    EXPECT_DOUBLE_EQ(latency, c.seconds) << c.rate;
  }
}

// ----------------------------------------------------------- MIDI hand-over

// A host delivering MIDI on its own thread while the render thread renders:
// every event arrives once, in order, and none is lost while the producer
// respects the queue's capacity.
TEST_F(RenderBridge, MidiFromAnotherThreadArrivesOnceAndInOrder) {
  // 50000 events is far more than the queue holds, so the producer has to keep pace with the
  // renders.
  constexpr UInt32 kEvents = 50000;
  std::atomic<bool> done{false};
  testing::internal::CaptureStdout();
  std::thread producer([&] {
    for (UInt32 i = 0; i < kEvents; ++i) {
      // The producer waits while the queue is full, which is why no event may be counted as
      // dropped.
      while (effect->getNumMidiEventsQueued() >= AudioEffectX::kMidiQueueSize)
        std::this_thread::yield();
      // The channel comes from i's low four bits and the two data bytes from the next bits of i;
      // the offset i lets each event be matched to its index when it arrives.
      MusicDeviceMIDIEvent(host.unit, 0xB0 | (i & 0x0F), (i >> 4) & 0x7F, (i >> 11) & 0x7F, i);
    }
    done.store(true);
  });
  std::vector<VstMidiEvent> seen;
  seen.reserve(kEvents);
  size_t read = 0;
  bool finished = false;
  while (!finished) {
    // done is read before rendering, so at least one render follows the producer's last event and
    // empties the queue.
    finished = done.load(); // one more render after the producer stopped
    ASSERT_EQ(host.Render(32), noErr);
    // Only log entries added since the last pass are read; read marks where the previous pass
    // stopped.
    for (; read < effect->log.size(); ++read)
      for (const auto &e : effect->log[read].events)
        seen.push_back(e);
    // Clearing the log makes its old indices meaningless, so read goes back to 0 as well.
    if (effect->log.size() > 4096) { // keep the log short
      effect->log.clear();
      read = 0;
    }
  }
  producer.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(effect->getNumMidiEventsDropped(), 0u);
  ASSERT_EQ(seen.size(), size_t(kEvents));
  for (UInt32 i = 0; i < kEvents; ++i) {
    ASSERT_EQ(seen[i].deltaFrames, SInt32(i));
    ASSERT_EQ(UInt8(seen[i].midiData[0]), 0xB0 | (i & 0x0F)) << i;
    ASSERT_EQ(UInt8(seen[i].midiData[1]), (i >> 4) & 0x7F) << i;
    ASSERT_EQ(UInt8(seen[i].midiData[2]), (i >> 11) & 0x7F) << i;
  }
}

TEST(RenderBridgeSysEx, SystemExclusiveIsNeverQueued) {
  Host host(TestEffectComponent(), 2, 2);
  auto *effect = host.instance.Object<TestEffect>();
  // A six-byte system exclusive message, from 0xF0 to the closing 0xF7.
  const UInt8 message[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  // SysEx is refused while uninitialised, but a plain MIDI event is queued even then.
  EXPECT_EQ(MusicDeviceSysEx(host.unit, message, sizeof message), kAudioUnitErr_Uninitialized);
  ASSERT_EQ(MusicDeviceMIDIEvent(host.unit, 0x90, 60, 1, 0), noErr)
      << "MIDI is taken uninitialised";
  ASSERT_EQ(host.Initialize(), noErr);
  EXPECT_EQ(MusicDeviceSysEx(host.unit, message, sizeof message), noErr);
  // After initialising, SysEx is accepted but not queued: the one queued event is still the note
  // sent earlier.
  EXPECT_EQ(effect->getNumMidiEventsQueued(), 1);
  effect->log.clear();
  ASSERT_EQ(host.Render(64), noErr);
  // That single note is the only event delivered with the first slice.
  EXPECT_EQ(effect->Trace(), "E1 P64");
}
