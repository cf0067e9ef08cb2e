// A host's threads meeting the unit at once, as hosts do during playback:
// one thread renders while another rebuilds the unit, restores states,
// changes its notifications, or adds parameters and reads the store. The
// checks are on results and counts (never timing); the sanitizer builds
// (ASan, and TSan through `scripts/test --tsan`) find what the threads
// would do to each other's memory.
#include "frame/render_fixture.h"

#include "Plugin.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace rendertest;

namespace {

// The map file of this process's instances goes to a folder of its own.
void PrivateConfig() {
  static const std::string dir = [] {
    std::string pattern = std::filesystem::temp_directory_path() / "vorlen-threads-XXXXXX";
    return std::string(mkdtemp(pattern.data()));
  }();
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
}

// Renders on its own thread until told to stop; counts what came back.
class RenderThread {
public:
  // With sendMidi, each block is preceded by a control change and scheduled events.
  RenderThread(Host &host, bool sendMidi) : sendMidi(sendMidi), host(host) {
    thread = std::thread([this] { Run(); });
  }
  ~RenderThread() { Stop(); }
  void Stop() {
    stop.store(true);
    if (thread.joinable())
      thread.join();
  }
  // Waits until at least n more blocks were rendered (counts, not time).
  void AwaitBlocks(int n) {
    const int target = blocks.load() + n;
    while (blocks.load() < target && !stop.load())
      std::this_thread::yield();
  }

  std::atomic<int> blocks{0}, silent{0}, uninitialised{0}, failures{0}, notFinite{0};
  std::atomic<int> midiSent{0};

private:
  const bool sendMidi;
  void Run() {
    std::vector<float> left(512), right(512);
    std::vector<unsigned char> storage(AudioBufferListSize(2));
    auto *list = reinterpret_cast<AudioBufferList *>(storage.data());
    double time = 0;
    while (!stop.load()) {
      if (sendMidi) {
        MusicDeviceMIDIEvent(host.unit, 0xB0, 7, UInt32(blocks.load() % 128), 0);
        ++midiSent;
        // A Sustain ramp, and an id the effect lacks (added to the store here).
        AudioUnitParameterEvent events[2] = {};
        events[0].scope = events[1].scope = kAudioUnitScope_Global;
        events[0].parameter = kSustain;
        events[0].eventType = kParameterEvent_Ramped;
        events[0].eventValues.ramp = {0, 256, 0.2f, 0.6f};
        events[1].parameter = 200;
        events[1].eventType = kParameterEvent_Immediate;
        events[1].eventValues.immediate = {100, 0.25f};
        if (AudioUnitScheduleParameters(host.unit, events, 2) != noErr)
          ++failures;
      }
      list->mNumberBuffers = 2;
      list->mBuffers[0] = {1, 512 * 4, left.data()};
      list->mBuffers[1] = {1, 512 * 4, right.data()};
      AudioTimeStamp ts{};
      ts.mSampleTime = time;
      ts.mFlags = kAudioTimeStampSampleTimeValid;
      time += 512;
      AudioUnitRenderActionFlags flags = 0;
      const OSStatus r = AudioUnitRender(host.unit, &flags, &ts, 0, 512, list);
      if (r == kAudioUnitErr_Uninitialized)
        ++uninitialised;
      else if (r != noErr)
        ++failures;
      else if (flags & kAudioUnitRenderAction_OutputIsSilence) {
        ++silent;
        for (float v : left)
          if (v != 0.0f)
            ++failures;
      }
      for (float v : left)
        if (!std::isfinite(v))
          ++notFinite;
      ++blocks;
    }
  }

  Host &host;
  std::atomic<bool> stop{false};
  std::thread thread;
};

void FillNoise(Host &host) {
  host.input.assign(2, std::vector<float>(512));
  UInt32 lcg = 1;
  for (auto &ch : host.input)
    for (float &x : ch) {
      lcg = lcg * 1664525u + 1013904223u;
      x = 0.5f * (float(lcg >> 8) / 16777216.0f - 0.5f);
    }
}

OSStatus Notify(void *, AudioUnitRenderActionFlags *, const AudioTimeStamp *, UInt32, UInt32,
                AudioBufferList *) {
  return noErr;
}

} // namespace

// Initialise, uninitialise, reset, restore, and render notifications and the
// source changed, each many times while the render thread renders: nothing
// freed is touched, every block is either rendered, silent, or refused as
// uninitialised, and the output stays finite.
TEST(UnitThreads, RebuildsWhileRenderingLeaveEveryBlockWhole) {
  PrivateConfig();
  Host host(testhost::VorlenComponent(), 2, 2, 22050.0);
  FillNoise(host);
  ASSERT_EQ(host.Initialize(), noErr);
  CFPropertyListRef state = nullptr;
  UInt32 size = sizeof(state);
  ASSERT_EQ(AudioUnitGetProperty(host.unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                 &state, &size),
            noErr);
  AURenderCallbackStruct source{&Host::Source, &host};

  RenderThread renderer(host, false);
  int rebuilds = 0;
  for (int round = 0; round < 20; ++round) {
    renderer.AwaitBlocks(1);
    EXPECT_EQ(AudioUnitReset(host.unit, kAudioUnitScope_Global, 0), noErr);
    renderer.AwaitBlocks(1);
    EXPECT_EQ(AudioUnitUninitialize(host.unit), noErr);
    EXPECT_EQ(AudioUnitInitialize(host.unit), noErr);
    renderer.AwaitBlocks(1);
    EXPECT_EQ(AudioUnitSetProperty(host.unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global,
                                   0, &state, sizeof(state)),
              noErr);
    EXPECT_EQ(AudioUnitAddRenderNotify(host.unit, &Notify, &host), noErr);
    renderer.AwaitBlocks(1);
    EXPECT_EQ(AudioUnitRemoveRenderNotify(host.unit, &Notify, &host), noErr);
    EXPECT_EQ(AudioUnitSetProperty(host.unit, kAudioUnitProperty_SetRenderCallback,
                                   kAudioUnitScope_Input, 0, &source, sizeof(source)),
              noErr);
    rebuilds += 6;
  }
  renderer.AwaitBlocks(1);
  renderer.Stop();
  CFRelease(state);
  EXPECT_EQ(rebuilds, 120);
  EXPECT_GE(renderer.blocks.load(), 80);
  EXPECT_EQ(renderer.failures.load(), 0);
  EXPECT_EQ(renderer.notFinite.load(), 0);
  EXPECT_GT(renderer.blocks.load() - renderer.silent.load() - renderer.uninitialised.load(), 0)
      << "blocks were rendered, not only refused";
}

// A host that renders one unit on two threads at once: the renders take
// turns (one that finds the other inside comes out silent), so the effect
// never runs twice at once (ThreadSanitizer would see it), and no block fails.
TEST(UnitThreads, TwoRenderThreadsTakeTurns) {
  PrivateConfig();
  Host host(testhost::VorlenComponent(), 2, 2, 22050.0);
  FillNoise(host);
  ASSERT_EQ(host.Initialize(), noErr);
  RenderThread first(host, false), second(host, false);
  first.AwaitBlocks(200);
  second.AwaitBlocks(200);
  first.Stop();
  second.Stop();
  for (const RenderThread *r : {&first, &second}) {
    EXPECT_EQ(r->failures.load(), 0);
    EXPECT_EQ(r->uninitialised.load(), 0);
    EXPECT_EQ(r->notFinite.load(), 0);
  }
  EXPECT_GT(first.blocks.load() + second.blocks.load() - first.silent.load() - second.silent.load(),
            0)
      << "blocks were rendered, not only refused";
}

// The render thread writes the effect's own parameters (a mapped MIDI
// controller and scheduled events) and adds an id through a scheduled event
// while the host adds ids the effect lacks, reads values and the parameter
// list, and saves the state: the list is always whole and ascending, and ends
// with every id either thread added.
TEST(UnitThreads, ParameterStoreWhileRendering) {
  PrivateConfig();
  Host host(testhost::VorlenComponent(), 2, 2, 22050.0);
  FillNoise(host);
  ASSERT_EQ(host.Initialize(), noErr);
  host.instance.Object<CPlugin>()->midiCtrlMap[kSwell].store(7);

  RenderThread renderer(host, true);
  int badLists = 0;
  for (UInt32 id = 100; id < 163; ++id) { // 63 ids, and the render thread's one
    renderer.AwaitBlocks(1);
    EXPECT_EQ(AudioUnitSetParameter(host.unit, id, kAudioUnitScope_Global, 0, 0.5f, 0), noErr);
    float v = -1;
    EXPECT_EQ(AudioUnitGetParameter(host.unit, kSwell, kAudioUnitScope_Global, 0, &v), noErr);
    EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
    AudioUnitParameterID ids[80];
    UInt32 size = sizeof(ids);
    EXPECT_EQ(AudioUnitGetProperty(host.unit, kAudioUnitProperty_ParameterList,
                                   kAudioUnitScope_Global, 0, ids, &size),
              noErr);
    const UInt32 n = size / sizeof(AudioUnitParameterID);
    if (n != 8 + (id - 99) && n != 8 + (id - 99) + 1)
      ++badLists;
    for (UInt32 i = 1; i < n; ++i)
      if (ids[i] <= ids[i - 1])
        ++badLists;
    CFPropertyListRef state = nullptr;
    size = sizeof(state);
    EXPECT_EQ(AudioUnitGetProperty(host.unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global,
                                   0, &state, &size),
              noErr);
    if (state)
      CFRelease(state);
  }
  renderer.Stop();
  host.instance.Object<CPlugin>()->midiCtrlMap[kSwell].store(0);
  EXPECT_EQ(badLists, 0);
  UInt32 size = 0;
  ASSERT_EQ(AudioUnitGetPropertyInfo(host.unit, kAudioUnitProperty_ParameterList,
                                     kAudioUnitScope_Global, 0, &size, nullptr),
            noErr);
  EXPECT_EQ(size, (8 + 64) * sizeof(AudioUnitParameterID));
  EXPECT_EQ(renderer.failures.load(), 0);
  EXPECT_EQ(renderer.notFinite.load(), 0);
  EXPECT_GE(renderer.midiSent.load(), 64);
}

// Two host threads open instances, expect a map change on each (the saver's
// thread starts) and close them (it stops with the last one), over and over
// and side by side; whatever the interleaving, no saver thread is left once
// every instance is closed.
TEST(UnitThreads, MapSaverComesAndGoesWithTheInstances) {
  PrivateConfig();
  auto threads = [] { return testhost::ThreadsNamed(kMapSaverThreadName); };
  const size_t before = threads();
  auto openAndClose = [] {
    for (int i = 0; i < 20; ++i) {
      testhost::Instance fx;
      ASSERT_EQ(fx.status, noErr);
      fx.Object<CPlugin>()->ExpectMidiMapChange();
      CPlugin::WaitForMapSaver();
    }
  };
  std::thread a(openAndClose), b(openAndClose);
  a.join();
  b.join();
  EXPECT_EQ(threads(), before);
}
