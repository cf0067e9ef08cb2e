// Threads as hosts use them: one thread renders while a second delivers MIDI,
// a third sets parameters, reads value texts and saves and restores the
// state, and a fourth runs the control panel in a headless window: clicks and
// drags on its controls, its controller menu arming and cancelling learns,
// its timer's idle, and the view closed (now and then in mid-drag) and
// created again. Run under ThreadSanitizer (scripts/test
// --tsan), any data race is a failure; in every build the calls must succeed and the audio stay
// finite. The threads run for a fixed amount of work, never a fixed time.
#include "Editor.h"
#include "PluginParams.h"
#include "audioeffectx.h"

#include "support/config_folder.h"
#include "support/echo_host.h"

#include <AudioUnit/AudioUnitCarbonView.h>
#include <Carbon/CarbonStandIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using testhost::ConfigFolder;
using testhost::EchoHost;
using testhost::Healthy;

namespace {

// The panel draws its readout's text; the process-wide font caches are
// released once every test has run, as a program does at its exit.
struct FontCaches : ::testing::Environment {
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};
const auto *const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

// The panel's thread, the host's UI thread: creates the view in a headless
// window, then clicks the switches and the Hack button and drags the knobs
// (each move an event of its own), one timer tick (50 ms on the manual clock)
// after each, until `running` turns false. Every tenth round right-clicks
// instead and answers the controller menu with keys: MIDI Learn (the render
// thread then learns from the controllers it is sent) or Parameter (cancels).
// Every 25 rounds the view is closed, with the round's drag still held, and a
// new one created.
void RunPanel(AudioUnit unit, const std::atomic<bool> &running, std::atomic<long> &clicks,
              std::atomic<long> &views, std::atomic<long> &failures) {
  CarbonStandInUseManualClock(true);
  VSTGUIStandInSetPictureFolder(VORLEN_BUNDLE_PATH "/Contents/Resources");
  static const Component editor = RegisterVorlenEditorInProcess();
  WindowRef window = nullptr;
  ControlRef root = nullptr, pane = nullptr;
  AudioUnitCarbonView view = nullptr;
  auto createView = [&] {
    Float32Point location{0, 0}, size{panel::kWidth, panel::kHeight};
    if (OpenAComponent(editor, &view) != noErr ||
        AudioUnitCarbonViewCreate(view, unit, window, root, &location, &size, &pane) != noErr)
      return false;
    views.fetch_add(1, std::memory_order_relaxed);
    return true;
  };
  if (CarbonStandInCreateWindow(kCarbonStandInHeadless, 0, panel::kWidth, panel::kHeight, "panel",
                                &window) != noErr ||
      GetRootControl(window, &root) != noErr || !createView()) {
    failures.fetch_add(1);
  } else {
    // Head 1-3 and Hack, then the Swell, Sustain and Gain 1 knobs.
    struct Spot {
      SInt32 x, y;
      bool knob;
      Spot(const panel::Box &b, bool knob)
          : x(SInt32(b.CenterX())), y(SInt32(b.CenterY())), knob(knob) {}
    };
    const Spot spots[] = {
        {ParamInfo[kHead1].control.box, false}, {ParamInfo[kHead2].control.box, false},
        {ParamInfo[kHead3].control.box, false}, {ParamInfo[kHack].control.box, false},
        {ParamInfo[kSwell].control.box, true},  {ParamInfo[kSustain].control.box, true},
        {ParamInfo[kGain1].control.box, true}};
    for (size_t i = 0; running.load(std::memory_order_relaxed); ++i) {
      const Spot &s = spots[i % (sizeof spots / sizeof spots[0])];
      if (i % 10 == 9) {
        CarbonStandInPostMouse(window, kCarbonStandInMouseDown, s.x, s.y, 2, 0);
        CarbonStandInPostMouse(window, kCarbonStandInMouseUp, s.x, s.y, 2, 0);
        CarbonStandInProcessEvents();
        CarbonStandInAdvanceClock(0.05); // the panel's idle opens the menu
        const int downs = i % 20 == 9 ? 3 : 1;
        for (int k = 0; k < downs; ++k)
          CarbonStandInPostKey(window, kCarbonStandInKeyDown, 0);
        CarbonStandInPostKey(window, kCarbonStandInKeyReturn, 0);
        CarbonStandInProcessEvents();
        clicks.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      const bool closeAfter = i % 25 == 24;
      CarbonStandInPostMouse(window, kCarbonStandInMouseDown, s.x, s.y, 1, 0);
      for (SInt32 step = 1; s.knob && step <= 4; ++step)
        CarbonStandInPostMouse(window, kCarbonStandInMouseMoved, s.x,
                               s.y - step * (SInt32(i % 40) - 20) / 4, 0, 0);
      if (!closeAfter)
        CarbonStandInPostMouse(window, kCarbonStandInMouseUp, s.x, s.y, 1, 0);
      CarbonStandInProcessEvents();
      CarbonStandInAdvanceClock(0.05);
      clicks.fetch_add(1, std::memory_order_relaxed);
      if (closeAfter) {
        CloseComponent(view); // in mid-drag: the close ends the gesture
        view = nullptr;
        CarbonStandInPostMouse(window, kCarbonStandInMouseUp, s.x, s.y, 1, 0);
        if (!createView()) {
          failures.fetch_add(1);
          break;
        }
        CarbonStandInAdvanceClock(0.3); // past the new view's start-up ticks
      }
    }
  }
  if (view)
    CloseComponent(view);
  if (window)
    DisposeWindow(window);
  CarbonStandInUseManualClock(false);
  VSTGUIStandInSetPictureFolder(nullptr);
}

TEST(Threads, RenderMidiParametersStateAndPanelSideBySide) {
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

  std::atomic<long> clicks{0}, views{0}, panelFailures{0};
  std::thread panel(RunPanel, host.unit, std::cref(rendering), std::ref(clicks), std::ref(views),
                    std::ref(panelFailures));

  long unhealthy = 0, renderErrors = 0;
  // At least kBlocks, and on until every other thread has done some rounds
  // of its work: counts, not time, decide when the threads have met.
  for (int b = 0; b < kBlocks || stateRounds.load() < 4 || midiSent.load() < 1000 ||
                  (panelFailures.load() == 0 && (clicks.load() < 100 || views.load() < 4));
       ++b) {
    if (host.Render(512) != noErr)
      ++renderErrors;
    else if (!Healthy(host.Out(0), 512) || !Healthy(host.Out(1), 512))
      ++unhealthy;
  }
  rendering.store(false);
  midi.join();
  control.join();
  panel.join();

  EXPECT_EQ(renderErrors, 0);
  EXPECT_EQ(unhealthy, 0);
  EXPECT_EQ(controlErrors.load(), 0);
  EXPECT_GT(midiSent.load(), 0);
  EXPECT_GT(stateRounds.load(), 0);
  EXPECT_EQ(panelFailures.load(), 0) << "the view opens in a headless window";
  EXPECT_GE(clicks.load(), 100);
  EXPECT_GE(views.load(), 4);
  // The queue is drained by the renders that follow.
  for (int b = 0; b < 4; ++b)
    ASSERT_EQ(host.Render(512), noErr);
  EXPECT_EQ(host.Object<AudioEffectX>()->getNumMidiEventsQueued(), 0);
}

// A view goes away while another thread keeps setting parameters, each of
// which the effect hands to its attached panel: the panel must never be
// reached once its view is closed.
TEST(Threads, ViewsClosedWhileParametersArrive) {
  ConfigFolder config;
  EchoHost host(44100.0, 512);
  ASSERT_EQ(host.Initialize(), noErr);
  CarbonStandInUseManualClock(true);
  static const Component editor = RegisterVorlenEditorInProcess();
  WindowRef window = nullptr;
  ControlRef root = nullptr, pane = nullptr;
  ASSERT_EQ(CarbonStandInCreateWindow(kCarbonStandInHeadless, 0, panel::kWidth, panel::kHeight,
                                      "panel", &window),
            noErr);
  ASSERT_EQ(GetRootControl(window, &root), noErr);

  std::atomic<bool> running{true};
  std::atomic<long> sets{0}, errors{0};
  std::thread automation([&] {
    for (UInt32 i = 0; running.load(std::memory_order_relaxed); ++i) {
      if (host.SetParameter(i % 8, float(i % 5) / 4.0f) != noErr)
        errors.fetch_add(1);
      sets.fetch_add(1, std::memory_order_relaxed);
    }
  });
  Float32Point location{0, 0}, size{panel::kWidth, panel::kHeight};
  for (int v = 0; v < 200 || sets.load() < 1000; ++v) {
    AudioUnitCarbonView view = nullptr;
    ASSERT_EQ(OpenAComponent(editor, &view), noErr);
    EXPECT_EQ(AudioUnitCarbonViewCreate(view, host.unit, window, root, &location, &size, &pane),
              noErr);
    CarbonStandInAdvanceClock(0.05 * (v % 8));
    CloseComponent(view);
  }
  running.store(false);
  automation.join();
  DisposeWindow(window);
  CarbonStandInUseManualClock(false);
  EXPECT_EQ(errors.load(), 0);
}

} // namespace
