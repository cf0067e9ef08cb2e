// The UI as a host drives it, with a real X server: the plug-in loaded by
// lilv, the UI given a parent window, instance access, touch, resize and the
// idle interface. A value a learnt MIDI controller set while the panel was
// closed survives the UI's start, when the host repeats its stale port
// value, and the first idle brings the host's port to it; what a learnt
// controller changes while the panel is open is written to the port by the
// next idle, once; a value the host changes reaches the unit through run()
// and is never written back, not even by an idle that comes before that
// run(). A knob dragged with a real pointer reaches the host as it moves,
// inside a touch gesture, and never holds the host's idle. The UI asks
// ui:resize for the panel at the host's ui:scaleFactor, else the desktop's
// (GDK_SCALE, then Xft.dpi / 96), and its window has that size.
//
// Disabled in the ordinary run (no X server there): scripts/test-lv2-gui runs
// it under its Xvfb with --gtest_also_run_disabled_tests.
#include "PluginParams.h"
#include "VorlenLv2.h"
#include "support/lv2_host.h"
#include "support/spawn.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>
// After the test framework: Xlib's macros None and Bool would clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef None
#undef Bool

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
// given instance access, ui:parent, ui:touch, ui:resize, the idle interface
// and any further features a test adds.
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
      lilv_instance_connect_port(dsp, ParamPort(i), &controls[i]);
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

  void OpenUi(const std::vector<const LV2_Feature *> &extraFeatures = {}) {
    if (!library)
      library = std::make_unique<Lv2UiLibrary>(VORLEN_LV2_BUNDLE_PATH);
    ASSERT_NE(library->entry, nullptr) << library->error;
    ui = library->entry(0);
    idle = static_cast<const LV2UI_Idle_Interface *>(ui->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);

    LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void *>(parent)};
    LV2_Feature accessFeature{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(dsp)};
    LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
    LV2_Feature resizeFeature{LV2_UI__resize, &resize};
    LV2_Feature touchFeature{LV2_UI__touch, &touch};
    std::vector<const LV2_Feature *> uiFeatures = {&parentFeature, &accessFeature, &idleFeature,
                                                   &resizeFeature, &touchFeature};
    uiFeatures.insert(uiFeatures.end(), extraFeatures.begin(), extraFeatures.end());
    uiFeatures.push_back(nullptr);
    handle = ui->instantiate(ui, kPluginUri, VORLEN_LV2_BUNDLE_PATH, HostSide::Write, &host,
                             &widget, uiFeatures.data());
    ASSERT_NE(handle, nullptr);
  }
  void CloseUi() {
    if (handle)
      ui->cleanup(handle);
    handle = nullptr;
  }

  void TearDown() override {
    CloseUi();
    library.reset();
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
  std::unique_ptr<Lv2UiLibrary> library;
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
    PortEvent(ParamPort(i), controls[i]);
  lilv_instance_run(dsp, 256);
  EXPECT_EQ(UnitValue(kHead2), 1.0f) << "the repeated port value overwrote the learnt one";
  EXPECT_EQ(idle->idle(handle), 0);
  ASSERT_EQ(host.writes.size(), 1u) << "only Head 2 differs";
  EXPECT_EQ(host.writes[0].first, ParamPort(kHead2));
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
  EXPECT_EQ(host.writes[0].first, ParamPort(kHead2));
  EXPECT_EQ(host.writes[0].second, 0.0f);
  controls[kHead2] = host.writes[0].second;
  idle->idle(handle);
  EXPECT_EQ(host.writes.size(), 1u);

  // Host automation: the host changes its port and tells the UI; an idle
  // before the next run() writes nothing back, and the run applies it.
  host.writes.clear();
  const float swell = 0.2f;
  controls[kSwell] = swell;
  PortEvent(ParamPort(kSwell), swell);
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
    PortEvent(ParamPort(i), controls[i]);
  for (int i = 0; i < 20; ++i) { // mapped and drawn, past the panel's start-up
    idle->idle(handle);
    usleep(20000);
  }
  host.events.clear();

  // From the Swell knob's centre on the panel: 15 moves of 8 px up, 0.1 s apart.
  const std::string x = std::to_string(int(ParamInfo[kSwell].control.box.CenterX()));
  const int y = int(ParamInfo[kSwell].control.box.CenterY());
  std::vector<std::string> args{"xdotool", "mousemove", x, std::to_string(y), "mousedown", "1"};
  for (int i = 1; i <= 15; ++i)
    for (std::string a : {std::string("sleep"), std::string("0.1"), std::string("mousemove"), x,
                          std::to_string(y - 8 * i)})
      args.push_back(a);
  for (std::string a : {"sleep", "0.1", "mouseup", "1"})
    args.push_back(a);
  const pid_t xdotool = testsupport::Spawn(std::move(args));
  ASSERT_GT(xdotool, 0) << "xdotool does not start";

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

  const uint32_t port = ParamPort(kSwell);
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

// The host's ui:scaleFactor wins; without it GDK_SCALE, then the X resource
// Xft.dpi / 96; the panel takes the nearest scale it is drawn for. The UI
// asks ui:resize for the panel at that scale, and its window has that size.
TEST_F(Lv2UiWithX, DISABLED_AsksForThePanelAtTheHostsOrTheDesktopsScale) {
  const Window root = DefaultRootWindow(display);
  const LV2_URID scaleKey = MapUri(nullptr, LV2_UI__scaleFactor);
  const LV2_URID floatType = MapUri(nullptr, LV2_ATOM__Float);
  const LV2_URID intType = MapUri(nullptr, LV2_ATOM__Int);
  const float two = 2.0f, oneAndAHalf = 1.5f, twoPointOne = 2.1f, nothing = 0.0f;
  const int32_t twoAsInt = 2;
  auto scale = [&](const void *value, uint32_t size, LV2_URID type) {
    return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, scaleKey, size, type, value};
  };
  const char *const kUnset = nullptr;
  const struct {
    const char *name;
    std::vector<LV2_Options_Option> options; // empty: the host offers no options
    bool withMap;
    const char *gdkScale, *xftDpi;
    double wantScale;
  } cases[] = {
      {"the host asks for 2", {scale(&two, sizeof two, floatType)}, true, kUnset, kUnset, 2.0},
      {"the host's 1.5 wins over the desktop's 2",
       {scale(&oneAndAHalf, sizeof oneAndAHalf, floatType)},
       true,
       "2",
       "192",
       1.5},
      {"no option: GDK_SCALE", {}, true, "1.5", "192", 1.5},
      {"no option, no GDK_SCALE: Xft.dpi / 96", {}, true, kUnset, "192", 2.0},
      {"GDK_SCALE that is no number: Xft.dpi", {}, true, "x2", "144", 1.5},
      {"a scale of another type is passed over",
       {scale(&twoAsInt, sizeof twoAsInt, intType)},
       true,
       "1.25",
       kUnset,
       1.25},
      {"a scale of 0 is passed over",
       {scale(&nothing, sizeof nothing, floatType)},
       true,
       kUnset,
       kUnset,
       1.0},
      {"options without a URI map cannot be read",
       {scale(&two, sizeof two, floatType)},
       false,
       kUnset,
       kUnset,
       1.0},
      {"an odd scale: the nearest the panel is drawn for",
       {scale(&twoPointOne, sizeof twoPointOne, floatType)},
       true,
       kUnset,
       kUnset,
       2.0},
      {"Xft.dpi 110: the nearest the panel is drawn for", {}, true, kUnset, "110", 1.25},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.gdkScale)
      setenv("GDK_SCALE", c.gdkScale, 1);
    else
      unsetenv("GDK_SCALE");
    if (c.xftDpi) {
      const std::string resources = std::string("Xft.dpi:\t") + c.xftDpi + "\n";
      XChangeProperty(display, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(resources.c_str()),
                      int(resources.size()));
    } else {
      XDeleteProperty(display, root, XA_RESOURCE_MANAGER);
    }
    XSync(display, False);

    std::vector<LV2_Options_Option> options = c.options;
    options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options.data()};
    std::vector<const LV2_Feature *> extra;
    if (c.withMap)
      extra.push_back(&mapFeature);
    if (!c.options.empty())
      extra.push_back(&optionsFeature);
    host.width = host.height = 0;
    OpenUi(extra);
    const int wantWidth = panel::DeviceLength(panel::kWidth, c.wantScale);
    const int wantHeight = panel::DeviceLength(panel::kHeight, c.wantScale);
    EXPECT_EQ(host.width, wantWidth);
    EXPECT_EQ(host.height, wantHeight);
    XWindowAttributes attributes{};
    ASSERT_NE(
        XGetWindowAttributes(display, Window(reinterpret_cast<uintptr_t>(widget)), &attributes), 0);
    EXPECT_EQ(attributes.width, wantWidth);
    EXPECT_EQ(attributes.height, wantHeight);
    CloseUi();
  }
  unsetenv("GDK_SCALE");
  XDeleteProperty(display, root, XA_RESOURCE_MANAGER);
  XSync(display, False);
}

} // namespace
