// The UI as a host drives it, with a real X server: the plug-in loaded by
// lilv, the UI given a parent window, instance access, touch, resize and the
// idle interface. A value a learnt MIDI controller set while the panel was
// closed survives the UI's start, when the host repeats its stale port
// value, and the first idle brings the host's port to it; what a learnt
// controller changes while the panel is open is written to the port by the
// next idle, once; a value the host changes reaches the unit through run()
// and is never written back, not even by an idle that comes before that
// run(). A knob dragged with a real pointer reaches the host as it moves,
// inside a touch gesture, and never holds the host's idle.
//
// Disabled in the ordinary run (no X server there): scripts/test-lv2-gui runs
// it under its Xvfb with --gtest_also_run_disabled_tests.
#include "VorlenLv2.h"
#include "support/lv2_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/midi/midi.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>
// After the test framework: Xlib's macros None and Bool would clash with it.
#include <X11/Xlib.h>
#undef None
#undef Bool

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vorlen_lv2;

// What the UI tells the host, in order: port writes and touch gestures.
struct HostSide {
  struct Event {
    enum Kind { kWrite, kGrab, kRelease } kind;
    uint32_t port;
    float value;
  };
  std::vector<std::pair<uint32_t, float>> writes;
  std::vector<Event> events;
  int width = 0, height = 0;
  static void Write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format,
                    const void *buffer) {
    ASSERT_EQ(size, sizeof(float));
    ASSERT_EQ(format, 0u);
    auto *host = static_cast<HostSide *>(c);
    const float v = *static_cast<const float *>(buffer);
    host->writes.emplace_back(port, v);
    host->events.push_back({Event::kWrite, port, v});
  }
  static int Resize(LV2UI_Feature_Handle h, int w, int hgt) {
    static_cast<HostSide *>(h)->width = w;
    static_cast<HostSide *>(h)->height = hgt;
    return 0;
  }
  static void Touch(LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
    static_cast<HostSide *>(h)->events.push_back(
        {grabbed ? Event::kGrab : Event::kRelease, port, 0.0f});
  }
};

// A small host with a real X server: the plug-in loaded by lilv and run by
// hand; OpenUi shows its UI in a parent window at the screen's top left,
// given instance access, ui:parent, ui:touch, ui:resize and the idle
// interface.
class Lv2UiWithX : public ::testing::Test {
protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs an X server ($DISPLAY)";
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 400, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);

    // Controller 21 is assigned to "Head 2", as a learn would have left it.
    const auto config = std::filesystem::path(VORLEN_BINARY_DIR) / "test-config" / "lv2-ui-host";
    std::filesystem::create_directories(config / "Vorlen");
    {
      std::ofstream map(config / "Vorlen" / "Vorlen.dat");
      for (uint32_t i = 0; i < kNumParams; ++i)
        map << ParamInfo[i].name << "=" << (i == kHead2 ? 21 : 0) << "\n";
    }
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    lv2 = std::make_unique<Lv2World>(VORLEN_LV2_BUNDLE_PATH);
    ASSERT_NE(lv2->plugin, nullptr);
    const LV2_Feature *dspFeatures[] = {&mapFeature, nullptr};
    dsp = lilv_plugin_instantiate(lv2->plugin, 48000.0, dspFeatures);
    ASSERT_NE(dsp, nullptr);
    for (uint32_t i = 0; i < kNumParams; ++i) {
      controls[i] = ParamInfo[i].factoryValue;
      lilv_instance_connect_port(dsp, kPortFirstControl + i, &controls[i]);
    }
    midi = reinterpret_cast<LV2_Atom_Sequence *>(midiStorage);
    ClearMidi();
    lilv_instance_connect_port(dsp, kPortInL, in.data());
    lilv_instance_connect_port(dsp, kPortInR, in.data());
    lilv_instance_connect_port(dsp, kPortOutL, outL.data());
    lilv_instance_connect_port(dsp, kPortOutR, outR.data());
    lilv_instance_connect_port(dsp, kPortMidi, midi);
    lilv_instance_activate(dsp);
    unit = static_cast<const SharedInstance *>(lilv_instance_get_handle(dsp))->unit;
  }

  void OpenUi() {
    const std::string uiPath = std::string(VORLEN_LV2_BUNDLE_PATH) + "/" + kUiBinary;
    lib = dlopen(uiPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(lib, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    ui = entry(0);
    idle = static_cast<const LV2UI_Idle_Interface *>(ui->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);

    LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void *>(parent)};
    LV2_Feature accessFeature{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(dsp)};
    LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
    LV2_Feature resizeFeature{LV2_UI__resize, &resize};
    LV2_Feature touchFeature{LV2_UI__touch, &touch};
    const LV2_Feature *uiFeatures[] = {&parentFeature, &accessFeature, &idleFeature,
                                       &resizeFeature, &touchFeature,  nullptr};
    handle = ui->instantiate(ui, kPluginUri, VORLEN_LV2_BUNDLE_PATH, HostSide::Write, &host,
                             &widget, uiFeatures);
    ASSERT_NE(handle, nullptr);
  }

  void TearDown() override {
    if (handle)
      ui->cleanup(handle);
    if (lib)
      dlclose(lib);
    if (dsp) {
      lilv_instance_deactivate(dsp);
      lilv_instance_free(dsp);
    }
    lv2.reset();
    if (display) {
      XDestroyWindow(display, parent);
      XCloseDisplay(display);
    }
  }

  void ClearMidi() {
    midi->atom.type = MapUri(nullptr, LV2_ATOM__Sequence);
    midi->atom.size = sizeof(LV2_Atom_Sequence_Body);
    midi->body = {0, 0};
  }
  // Controller 21 at `value`, at frame 10 of one block the plug-in runs.
  void Learnt(uint8_t value) {
    struct {
      LV2_Atom_Event head;
      uint8_t msg[3];
    } ev{};
    ev.head.time.frames = 10;
    ev.head.body.type = MapUri(nullptr, LV2_MIDI__MidiEvent);
    ev.head.body.size = 3;
    ev.msg[0] = 0xB0;
    ev.msg[1] = 21;
    ev.msg[2] = value;
    ASSERT_NE(lv2_atom_sequence_append_event(midi, sizeof midiStorage - sizeof(LV2_Atom), &ev.head),
              nullptr);
    lilv_instance_run(dsp, 256);
    ClearMidi();
  }
  // The host tells the UI a port's value.
  void PortEvent(uint32_t port, float value) {
    ui->port_event(handle, port, sizeof value, 0, &value);
  }
  float UnitValue(uint32_t param) {
    AudioUnitParameterValue now = -1;
    EXPECT_EQ(AudioUnitGetParameter(unit, param, kAudioUnitScope_Global, 0, &now), noErr);
    return now;
  }

  Display *display = nullptr;
  Window parent = 0;
  LV2_URID_Map map{nullptr, MapUri};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  std::unique_ptr<Lv2World> lv2;
  LilvInstance *dsp = nullptr;
  std::vector<float> in = std::vector<float>(256, 0.0f), outL = std::vector<float>(256),
                     outR = std::vector<float>(256);
  float controls[kNumParams] = {};
  alignas(8) uint8_t midiStorage[256] = {};
  LV2_Atom_Sequence *midi = nullptr;
  AudioUnit unit = nullptr;
  void *lib = nullptr;
  const LV2UI_Descriptor *ui = nullptr;
  const LV2UI_Idle_Interface *idle = nullptr;
  HostSide host;
  LV2UI_Resize resize{&host, HostSide::Resize};
  LV2UI_Touch touch{&host, HostSide::Touch};
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle handle = nullptr;
};

TEST_F(Lv2UiWithX, DISABLED_LearntControllerAndHostValuesAgree) {
  // The panel is closed: the learnt controller turns Head 2 on in the unit;
  // the host's port stays off.
  Learnt(127);
  ASSERT_EQ(UnitValue(kHead2), 1.0f);
  ASSERT_EQ(controls[kHead2], 0.0f);

  OpenUi();
  EXPECT_NE(widget, nullptr);
  EXPECT_GT(host.width, 100);
  EXPECT_GT(host.height, 100);

  // The host tells the UI its values, as hosts do after instantiation: Head
  // 2's is stale. The unit keeps the learnt value, and the first idle brings
  // the host's port to it, once.
  for (uint32_t i = 0; i < kNumParams; ++i)
    PortEvent(kPortFirstControl + i, controls[i]);
  lilv_instance_run(dsp, 256);
  EXPECT_EQ(UnitValue(kHead2), 1.0f) << "the repeated port value overwrote the learnt one";
  EXPECT_EQ(idle->idle(handle), 0);
  ASSERT_EQ(host.writes.size(), 1u) << "only Head 2 differs";
  EXPECT_EQ(host.writes[0].first, kPortFirstControl + kHead2);
  EXPECT_EQ(host.writes[0].second, 1.0f);
  controls[kHead2] = host.writes[0].second; // the host takes the UI's write
  lilv_instance_run(dsp, 256);
  idle->idle(handle);
  EXPECT_EQ(host.writes.size(), 1u);

  // With the panel open, the learnt controller turns Head 2 off: the next
  // idle writes its port, once.
  host.writes.clear();
  Learnt(0);
  idle->idle(handle);
  ASSERT_EQ(host.writes.size(), 1u);
  EXPECT_EQ(host.writes[0].first, kPortFirstControl + kHead2);
  EXPECT_EQ(host.writes[0].second, 0.0f);
  controls[kHead2] = host.writes[0].second;
  idle->idle(handle);
  EXPECT_EQ(host.writes.size(), 1u);

  // Host automation: the host changes its port and tells the UI; an idle
  // before the next run() writes nothing back, and the run applies it.
  host.writes.clear();
  const float swell = 0.2f;
  controls[kSwell] = swell;
  PortEvent(kPortFirstControl + kSwell, swell);
  idle->idle(handle);
  EXPECT_TRUE(host.writes.empty()) << "wrote back the unit's older value";
  lilv_instance_run(dsp, 256);
  EXPECT_EQ(UnitValue(kSwell), swell);
  idle->idle(handle);
  EXPECT_TRUE(host.writes.empty());
}

// How long the calling thread has waited for a CPU so far (ns), from the
// scheduler's statistics; 0 where the system keeps none. An idle call's time
// less this wait is the time it held the host, whatever else the machine runs.
long long WaitedForCpu() {
  std::ifstream stat("/proc/thread-self/schedstat");
  long long running = 0, waiting = 0;
  return stat >> running >> waiting ? waiting : 0;
}

// A knob dragged for 1.5 s by a real pointer (xdotool) while the host calls
// idle as hosts do: no idle call holds the host (under 20 ms each), and the
// host's automation gets the ride: a touch grab, a write at each idle that
// saw a move (at least 5 before the release), the touch release after the
// last write.
TEST_F(Lv2UiWithX, DISABLED_DragReachesTheHostAsARide) {
  controls[kSwell] = 0.0f; // the host's Swell, applied by the next run
  lilv_instance_run(dsp, 256);
  OpenUi();
  for (uint32_t i = 0; i < kNumParams; ++i)
    PortEvent(kPortFirstControl + i, controls[i]);
  for (int i = 0; i < 20; ++i) { // mapped and drawn, past the panel's start-up
    idle->idle(handle);
    usleep(20000);
  }
  host.events.clear();

  // The Swell knob's centre is at (188, 248) on the panel: 15 moves of 8 px
  // up, 0.1 s apart.
  std::vector<std::string> args{"xdotool", "mousemove", "188", "248", "mousedown", "1"};
  for (int i = 1; i <= 15; ++i)
    for (std::string a : {std::string("sleep"), std::string("0.1"), std::string("mousemove"),
                          std::string("188"), std::to_string(248 - 8 * i)})
      args.push_back(a);
  for (std::string a : {"sleep", "0.1", "mouseup", "1"})
    args.push_back(a);
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t xdotool = 0;
  ASSERT_EQ(posix_spawnp(&xdotool, "xdotool", nullptr, nullptr, argv.data(), environ), 0);

  double longest = 0, longestWall = 0;
  int status = 0;
  for (int after = 0; after < 10;) { // on for ten more calls once xdotool is done
    if (after > 0 || waitpid(xdotool, &status, WNOHANG) != 0)
      ++after;
    const long long waited = WaitedForCpu();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(idle->idle(handle), 0);
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    longestWall = std::max(longestWall, wall);
    longest = std::max(longest, wall - double(WaitedForCpu() - waited) / 1e6);
    usleep(20000); // a host idling at about 50 Hz
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
  EXPECT_LT(longest, 20.0) << "an idle call held the host (longest " << longestWall
                           << " ms by the clock)";

  const uint32_t port = kPortFirstControl + kSwell;
  std::string order; // G grab, W write, R release of the Swell port
  float last = -1;
  for (const HostSide::Event &e : host.events)
    if (e.port == port) {
      order += "WGR"[e.kind];
      if (e.kind == HostSide::Event::kWrite)
        last = e.value;
    }
  ASSERT_GE(order.size(), 7u) << order;
  EXPECT_EQ(order.front(), 'G') << order;
  EXPECT_EQ(order.back(), 'R') << order;
  EXPECT_EQ(order.find_first_not_of('W', 1), order.size() - 1) << order;
  EXPECT_GE(order.size() - 2, 5u) << "writes during the drag: " << order;
  EXPECT_NEAR(last, 0.6f, 1e-6) << "the ride ends where the knob stopped";
  std::printf("drag: longest idle call %.2f ms (%.2f ms by the clock), %zu writes in the gesture\n",
              longest, longestWall, order.size() - 2);
  EXPECT_EQ(UnitValue(kSwell), last);
}

} // namespace
