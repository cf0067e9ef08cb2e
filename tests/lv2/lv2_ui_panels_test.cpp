// Panels as a musician meets them in a host, with a real X server: two
// instances of the plug-in in one process, each with its UI at scale 2 in a
// window of the host, the windows overlapping; the power lamp following the
// host's bypass (`enabled`); the stale-values rule (a panel opened before the
// plug-in has run writes none of the host's restored ports); and a host that
// drives the UI through the idle interface it fetched with extension_data,
// without offering the ui:idleInterface feature.
//
// Disabled in the ordinary run (no X server there): scripts/test-lv2-gui runs
// it under its Xvfb with --gtest_also_run_disabled_tests.
#include "PluginParams.h"
#include "VorlenLv2.h"
#include "support/lv2_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>
// After the test framework: Xlib's macros None and Bool would clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vorlen_lv2;

constexpr double kScale = 2.0;

// One instance of the plug-in with its UI, as a host holds it: the DSP run by
// hand, its ports, a host window (the UI's parent) and what the UI told the
// host.
struct Instance {
  struct Write {
    uint32_t port;
    float value;
  };
  LilvInstance *dsp = nullptr;
  float controls[kNumParams] = {};
  float enabled = 1.0f, dry = 1.0f;
  std::vector<float> in = std::vector<float>(256, 0.0f), outL = std::vector<float>(256),
                     outR = std::vector<float>(256);
  alignas(8) uint8_t midiStorage[256] = {};
  Window parent = 0;
  const LV2UI_Descriptor *ui = nullptr;
  LV2UI_Handle handle = nullptr;
  LV2UI_Widget widget = nullptr;
  const LV2UI_Idle_Interface *idle = nullptr;
  std::vector<Write> writes;
  int touches = 0;
  LV2UI_Touch touch{
      this, [](LV2UI_Feature_Handle h, uint32_t, bool) { ++static_cast<Instance *>(h)->touches; }};

  static void WritePort(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format,
                        const void *buffer) {
    if (size == sizeof(float) && format == 0)
      static_cast<Instance *>(c)->writes.push_back({port, *static_cast<const float *>(buffer)});
  }
  AudioUnit Unit() const {
    return static_cast<const SharedInstance *>(lilv_instance_get_handle(dsp))->unit;
  }
  float UnitValue(uint32_t param) const {
    AudioUnitParameterValue v = -1;
    AudioUnitGetParameter(Unit(), param, kAudioUnitScope_Global, 0, &v);
    return v;
  }
  void Run() { lilv_instance_run(dsp, 256); }
  void PortEvent(uint32_t port, float value) {
    ui->port_event(handle, port, sizeof value, 0, &value);
  }
  int Writes(uint32_t param) const {
    int n = 0;
    for (const Write &w : writes)
      n += w.port == ParamPort(param);
    return n;
  }
};

class Lv2PanelsWithX : public ::testing::Test {
protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs an X server ($DISPLAY)";
    const auto config = std::filesystem::path(VORLEN_BINARY_DIR) / "test-config" / "lv2-panels";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    unsetenv("GDK_SCALE");
    lv2 = std::make_unique<Lv2World>(VORLEN_LV2_BUNDLE_PATH);
    ASSERT_NE(lv2->plugin, nullptr);
    library = std::make_unique<Lv2UiLibrary>(VORLEN_LV2_BUNDLE_PATH);
    ASSERT_NE(library->entry, nullptr) << library->error;
  }
  void TearDown() override {
    for (auto &i : instances) {
      if (i->handle)
        i->ui->cleanup(i->handle);
      if (i->dsp) {
        lilv_instance_deactivate(i->dsp);
        lilv_instance_free(i->dsp);
      }
      if (i->parent)
        XDestroyWindow(display, i->parent);
    }
    instances.clear();
    library.reset();
    lv2.reset();
    if (display)
      XCloseDisplay(display);
  }

  // A plug-in instance with its ports at the factory values, its host window
  // at (x, y) on the screen (raised above the windows made before).
  Instance &AddInstance(int x, int y) {
    instances.push_back(std::make_unique<Instance>());
    Instance &i = *instances.back();
    const LV2_Feature *dspFeatures[] = {&mapFeature, nullptr};
    i.dsp = lilv_plugin_instantiate(lv2->plugin, 48000.0, dspFeatures);
    EXPECT_NE(i.dsp, nullptr);
    if (!i.dsp)
      return i;
    for (uint32_t p = 0; p < kNumParams; ++p) {
      i.controls[p] = ParamInfo[p].factoryValue;
      lilv_instance_connect_port(i.dsp, ParamPort(p), &i.controls[p]);
    }
    auto *midi = reinterpret_cast<LV2_Atom_Sequence *>(i.midiStorage);
    midi->atom.type = MapUri(nullptr, LV2_ATOM__Sequence);
    midi->atom.size = sizeof(LV2_Atom_Sequence_Body);
    lilv_instance_connect_port(i.dsp, kPortInL, i.in.data());
    lilv_instance_connect_port(i.dsp, kPortInR, i.in.data());
    lilv_instance_connect_port(i.dsp, kPortOutL, i.outL.data());
    lilv_instance_connect_port(i.dsp, kPortOutR, i.outR.data());
    lilv_instance_connect_port(i.dsp, kPortMidi, midi);
    lilv_instance_connect_port(i.dsp, kPortDry, &i.dry);
    lilv_instance_connect_port(i.dsp, kPortEnabled, &i.enabled);
    lilv_instance_activate(i.dsp);
    i.parent = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y,
                                   unsigned(panel::DeviceLength(panel::kWidth, kScale)),
                                   unsigned(panel::DeviceLength(panel::kHeight, kScale)), 0, 0, 0);
    XSetWindowAttributes a{};
    a.override_redirect = True; // placed where asked, window manager or not
    XChangeWindowAttributes(display, i.parent, CWOverrideRedirect, &a);
    XMapRaised(display, i.parent);
    XSync(display, False);
    return i;
  }

  // The instance's UI at scale 2, given the features a host gives (the idle
  // feature only when withIdleFeature, the parent window only when
  // withParent), then told every port's value.
  void OpenUi(Instance &i, bool withIdleFeature = true, bool withParent = true) {
    i.ui = library->entry(0);
    ASSERT_NE(i.ui, nullptr);
    const LV2_URID scaleKey = MapUri(nullptr, LV2_UI__scaleFactor);
    const float scale = float(kScale);
    LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, scaleKey, sizeof scale, MapUri(nullptr, LV2_ATOM__Float), &scale},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void *>(i.parent)};
    LV2_Feature accessFeature{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(i.dsp)};
    LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
    LV2_Feature touchFeature{LV2_UI__touch, &i.touch};
    std::vector<const LV2_Feature *> features = {&accessFeature, &touchFeature, &mapFeature,
                                                 &optionsFeature};
    if (withParent)
      features.push_back(&parentFeature);
    if (withIdleFeature)
      features.push_back(&idleFeature);
    features.push_back(nullptr);
    i.handle = i.ui->instantiate(i.ui, kPluginUri, VORLEN_LV2_BUNDLE_PATH, Instance::WritePort, &i,
                                 &i.widget, features.data());
    ASSERT_NE(i.handle, nullptr);
    // As hosts do: the interface fetched after instantiation.
    i.idle = static_cast<const LV2UI_Idle_Interface *>(i.ui->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(i.idle, nullptr);
    for (uint32_t p = 0; p < kNumParams; ++p)
      i.PortEvent(ParamPort(p), i.controls[p]);
    i.PortEvent(kPortEnabled, i.enabled);
  }

  void IdleAll() {
    for (auto &i : instances)
      if (i->handle) {
        EXPECT_EQ(i->idle->idle(i->handle), 0);
      }
  }
  // Idles every UI for about `seconds`, as a host at 50 Hz does.
  void IdleFor(double seconds) {
    for (int n = 0; n < int(seconds * 50); ++n) {
      IdleAll();
      usleep(20000);
    }
  }
  // Runs xdotool with args while every UI idles; then idles on for 0.3 s.
  void Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      IdleAll();
      usleep(20000);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
    IdleFor(0.3);
  }
  // A spot of a panel (panel pixels) on the screen, for the panel in the
  // host window of i, or in the window w.
  std::vector<std::string> At(const Instance &i, double px, double py) {
    return At(i.parent, px, py);
  }
  std::vector<std::string> At(Window w, double px, double py) {
    Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {std::to_string(x + int(px * kScale)), std::to_string(y + int(py * kScale))};
  }
  std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // A viewable window of the screen with that name, 0 when there is none.
  Window Shown(const std::string &wanted) {
    Window root, parentOut, *children = nullptr, found = 0;
    unsigned n = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parentOut, &children, &n)) {
      for (unsigned k = 0; k < n && !found; ++k) {
        char *name = nullptr;
        if (XFetchName(display, children[k], &name) && name) {
          XWindowAttributes wa{};
          if (wanted == name && XGetWindowAttributes(display, children[k], &wa) &&
              wa.map_state == IsViewable)
            found = children[k];
          XFree(name);
        }
      }
      XFree(children);
    }
    return found;
  }
  // Whether the controller menu is on the screen.
  bool MenuShown() { return Shown("menu") != 0; }
  // The mean brightness (0 to 255) of the power lamp's lens on i's panel.
  double LampBrightness(const Instance &i) {
    const int r = int(panel::kLampLens * kScale * 0.6);
    const int cx = int(panel::kLampX * kScale), cy = int(panel::kLampY * kScale);
    XImage *img = XGetImage(display, Window(reinterpret_cast<uintptr_t>(i.widget)), cx - r, cy - r,
                            unsigned(2 * r), unsigned(2 * r), AllPlanes, ZPixmap);
    if (!img)
      return -1;
    double sum = 0;
    for (int y = 0; y < 2 * r; ++y)
      for (int x = 0; x < 2 * r; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        sum += double(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
      }
    XDestroyImage(img);
    return sum / (4.0 * r * r);
  }

  Display *display = nullptr;
  LV2_URID_Map map{nullptr, MapUri};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  std::unique_ptr<Lv2World> lv2;
  std::unique_ptr<Lv2UiLibrary> library;
  std::vector<std::unique_ptr<Instance>> instances;
};

// Two panels at scale 2, the second's window over most of the first's. Each
// answers clicks, drags and right clicks where it is on top: first the upper
// one, then, raised, the lower one; nothing reaches the other instance.
TEST_F(Lv2PanelsWithX, DISABLED_TwoOverlappingPanelsAtScale2EachAnswer) {
  Instance &a = AddInstance(0, 0);
  Instance &b = AddInstance(150, 10); // over a's controls
  OpenUi(a);
  OpenUi(b);
  for (Instance *i : {&a, &b}) {
    i->Run();
    EXPECT_EQ(i->UnitValue(kHead1), 0.0f);
  }
  IdleFor(0.5); // mapped, drawn, past the panels' start-up ticks

  struct Driven {
    const char *name;
    Instance *top, *below;
  } order[] = {{"the upper panel", &b, &a}, {"the lower panel, raised", &a, &b}};
  for (const Driven &d : order) {
    SCOPED_TRACE(d.name);
    XRaiseWindow(display, d.top->parent);
    XSync(display, False);
    IdleFor(0.3);
    d.top->writes.clear();
    d.below->writes.clear();
    const float head1 = d.top->UnitValue(kHead1), swell = d.top->UnitValue(kSwell);

    // A click on Head 1.
    const panel::Box &h1 = ParamInfo[kHead1].control.box;
    Xdotool(Cat(Cat({"mousemove"}, At(*d.top, h1.CenterX(), h1.CenterY())), {"click", "1"}));
    EXPECT_EQ(d.top->UnitValue(kHead1), 1.0f - head1) << "the click did not reach the panel";
    EXPECT_EQ(d.top->Writes(kHead1), 1);

    // A drag up on Swell: 10 moves of 4 px.
    const panel::Box &k = ParamInfo[kSwell].control.box;
    std::vector<std::string> drag =
        Cat(Cat({"mousemove"}, At(*d.top, k.CenterX(), k.CenterY())), {"mousedown", "1"});
    for (int s = 1; s <= 10; ++s)
      drag = Cat(Cat(drag, {"sleep", "0.05", "mousemove"}),
                 At(*d.top, k.CenterX(), k.CenterY() - 2.0 * s));
    drag = Cat(drag, {"sleep", "0.05", "mouseup", "1"});
    Xdotool(drag);
    EXPECT_GT(d.top->UnitValue(kSwell), swell) << "the drag did not reach the panel";
    EXPECT_GE(d.top->Writes(kSwell), 1);

    // A right click on Sustain opens the controller menu; Escape closes it.
    const panel::Box &s = ParamInfo[kSustain].control.box;
    Xdotool(Cat(Cat({"mousemove"}, At(*d.top, s.CenterX(), s.CenterY())), {"click", "3"}));
    EXPECT_TRUE(MenuShown()) << "the right click opened no menu";
    Xdotool({"key", "Escape"});
    EXPECT_FALSE(MenuShown()) << "Escape did not close the menu";

    EXPECT_TRUE(d.below->writes.empty()) << "the other instance heard the input";
  }
}

// The power lamp is lit while the host plays the echo and dark while it
// bypasses it (`enabled` off), at the next idle.
TEST_F(Lv2PanelsWithX, DISABLED_PowerLampFollowsTheHostsBypass) {
  Instance &i = AddInstance(0, 0);
  OpenUi(i);
  IdleFor(0.5);
  const double lit = LampBrightness(i);
  i.PortEvent(kPortEnabled, 0.0f);
  IdleFor(0.2);
  const double dark = LampBrightness(i);
  i.PortEvent(kPortEnabled, 1.0f);
  IdleFor(0.2);
  const double litAgain = LampBrightness(i);
  std::printf("lamp: lit %.0f, bypassed %.0f, lit again %.0f\n", lit, dark, litAgain);
  EXPECT_GT(lit, 150);
  EXPECT_LT(dark, 90);
  EXPECT_NEAR(litAgain, lit, 1.0);
}

// A host that offers no ui:idleInterface feature but calls the idle it got
// through extension_data: the panel opens and runs (a click reaches the
// port). A session reopened with the engine stopped: run() never called, the
// host's restored port values come by port_event, and the untouched panel
// writes no port, though the unit still holds the defaults.
TEST_F(Lv2PanelsWithX, DISABLED_IdleWithoutTheFeatureAndNoStaleWrites) {
  Instance &i = AddInstance(0, 0);
  i.controls[kSwell] = 0.8f;
  i.controls[kSustain] = 0.25f;
  i.controls[kHead1] = 1.0f;
  i.controls[kHead3] = 0.0f;
  OpenUi(i, /*withIdleFeature=*/false);
  IdleFor(1.0);
  EXPECT_NE(i.UnitValue(kSwell), 0.8f) << "the unit was to have missed the host's values";
  EXPECT_TRUE(i.writes.empty()) << "the untouched panel wrote " << i.writes.size()
                                << " ports, the first " << i.writes[0].port << " = "
                                << i.writes[0].value;

  // The engine starts: run() takes the host's values, still nothing written.
  i.Run();
  EXPECT_EQ(i.UnitValue(kSwell), 0.8f);
  IdleFor(0.2);
  EXPECT_TRUE(i.writes.empty());

  // The panel answers: a click on Head 2 is written.
  const panel::Box &h2 = ParamInfo[kHead2].control.box;
  Xdotool(Cat(Cat({"mousemove"}, At(i, h2.CenterX(), h2.CenterY())), {"click", "1"}));
  ASSERT_EQ(i.writes.size(), 1u);
  EXPECT_EQ(i.writes[0].port, ParamPort(kHead2));
  EXPECT_EQ(i.writes[0].value, 1.0f);
}

// A host that gives no parent window shows the panel through the show
// interface: show() opens it in a window of its own, which answers a click;
// hide() closes it, and show() opens it again.
TEST_F(Lv2PanelsWithX, DISABLED_ShownThroughTheShowInterfaceWithoutAParent) {
  Instance &i = AddInstance(0, 0);
  XUnmapWindow(display, i.parent); // the host's window plays no part here
  OpenUi(i, /*withIdleFeature=*/false, /*withParent=*/false);
  EXPECT_EQ(i.widget, nullptr);
  const auto *show =
      static_cast<const LV2UI_Show_Interface *>(i.ui->extension_data(LV2_UI__showInterface));
  ASSERT_NE(show, nullptr);
  IdleFor(0.2);
  EXPECT_EQ(Shown("Vorlen"), 0u) << "a window before show()";
  i.Run();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(show->show(i.handle), 0);
    IdleFor(0.5);
    const Window w = Shown("Vorlen");
    ASSERT_NE(w, 0u) << "show() showed no window";
    XWindowAttributes wa{};
    XGetWindowAttributes(display, w, &wa);
    EXPECT_EQ(wa.width, panel::DeviceLength(panel::kWidth, kScale));
    i.writes.clear();
    const panel::Box &h1 = ParamInfo[kHead1].control.box;
    Xdotool(Cat(Cat({"mousemove"}, At(w, h1.CenterX(), h1.CenterY())), {"click", "1"}));
    EXPECT_EQ(i.Writes(kHead1), 1) << "the click did not reach the port";
    ASSERT_EQ(show->hide(i.handle), 0);
    IdleFor(0.2);
    EXPECT_EQ(Shown("Vorlen"), 0u) << "hide() left the window";
  }
}

} // namespace
