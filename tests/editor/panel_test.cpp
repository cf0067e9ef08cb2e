// The control panel, reached as a host reaches it: the view component is
// opened, asked to create its view in a headless window for an opened effect,
// and driven by posted mouse and key input on the loop's manual clock (one
// timer period = 50 ms). Pictures come from the bundle's drawn artwork.
#include "../frame/render_fixture.h"

#include "Editor.h"
#include "Plugin.h"
#include "PluginEntry.h"
#include "PluginParams.h"

#include <AudioUnit/AudioUnitCarbonView.h>
#include <Carbon/CarbonStandIn.h>
#include <CoreFoundation/CFBundleStandIn.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const kArtwork = VORLEN_BUNDLE_PATH "/Contents/Resources";

// The readout and the menu draw text; the process-wide font caches are
// released once every test has run, as a program does at its exit.
struct FontCaches : ::testing::Environment {
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};
const auto *const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

Component EditorComponent() {
  static Component c = RegisterVorlenEditorInProcess();
  return c;
}

// Window coordinates (at scale 1, panel coordinates): the controls' centres,
// and a spot moved from one.
struct Spot {
  SInt32 x, y;
  constexpr Spot Moved(SInt32 dx, SInt32 dy) const { return {x + dx, y + dy}; }
};
constexpr Spot CentreOf(const panel::Box &b) { return {SInt32(b.CenterX()), SInt32(b.CenterY())}; }
const Spot kSwell = CentreOf(ParamInfo[::kSwell].control.box),
           kSustain = CentreOf(ParamInfo[::kSustain].control.box),
           kGain1 = CentreOf(ParamInfo[::kGain1].control.box),
           kHead1 = CentreOf(ParamInfo[::kHead1].control.box),
           kHead2 = CentreOf(ParamInfo[::kHead2].control.box),
           kHead3 = CentreOf(ParamInfo[::kHead3].control.box),
           kHack = CentreOf(ParamInfo[::kHack].control.box), kInfo = CentreOf(panel::kInfo);
// The device pixel where a panel pixel starts at a scale.
Spot AtScale(Spot panelSpot, double scale) {
  return {panel::DeviceLength(panelSpot.x, scale), panel::DeviceLength(panelSpot.y, scale)};
}
CRect RectOf(const panel::Box &b) { return CRect(b.left, b.top, b.right, b.bottom); }
const CRect kSwellRect = RectOf(ParamInfo[::kSwell].control.box),
            kSustainRect = RectOf(ParamInfo[::kSustain].control.box),
            kGain1Rect = RectOf(ParamInfo[::kGain1].control.box),
            kGain2Rect = RectOf(ParamInfo[::kGain2].control.box),
            kReadoutRect = RectOf(panel::kReadout),
            kWholePanel(0, 0, panel::kWidth, panel::kHeight);

// A picture of part of a window, to compare before and after.
std::vector<UInt32> Pixels(WindowRef w, const CRect &r) {
  cairo_surface_t *s = CarbonStandInCopyWindowSurface(w);
  std::vector<UInt32> out;
  if (!s)
    return out;
  int stride = cairo_image_surface_get_stride(s);
  unsigned char *data = cairo_image_surface_get_data(s);
  for (long y = r.top; y < r.bottom; ++y)
    for (long x = r.left; x < r.right; ++x)
      out.push_back(reinterpret_cast<UInt32 *>(data + y * stride)[x]);
  cairo_surface_destroy(s);
  return out;
}

class Panel : public ::testing::Test {
public:
  void SetUp() override {
    fs::path base = fs::path(VORLEN_BINARY_DIR) / "test-config";
    fs::create_directories(base);
    std::string pattern = (base / "panel-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    if (const char *v = std::getenv("XDG_CONFIG_HOME"))
      savedXdg = v;
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    CarbonStandInUseManualClock(true);
    // A loop run that finds no input lets go of every mouse button, even one
    // a test before left held (its release still posted to its own window).
    RunCurrentEventLoop(0);
    VSTGUIStandInSetPictureFolder(kArtwork);
    MakeWindow(1.0);
  }

  // A headless window of the panel's size at a scale, with that scale factor.
  void MakeWindow(double scale) {
    ASSERT_EQ(CarbonStandInCreateWindow(
                  kCarbonStandInHeadless, 0, panel::DeviceLength(panel::kWidth, scale),
                  panel::DeviceLength(panel::kHeight, scale), "panel", &window),
              noErr);
    ASSERT_EQ(CarbonStandInSetWindowScaleFactor(window, scale), noErr);
    ASSERT_EQ(GetRootControl(window, &root), noErr);
  }
  // Shows the next panel opened in a new window at a scale.
  void UseScale(double scale) {
    CloseView();
    host.reset();
    DisposeWindow(window);
    MakeWindow(scale);
  }

  void TearDown() override {
    CloseView();
    host.reset();
    DisposeWindow(window);
    CarbonStandInSetHeadlessScreen(1920, 1080);
    CarbonStandInUseManualClock(false);
    VSTGUIStandInSetPictureFolder(nullptr);
    CFBundleStandInSetMainBundleInfo(nullptr, nullptr);
    if (savedXdg)
      setenv("XDG_CONFIG_HOME", savedXdg->c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Opens the effect and its view; the view reports control events to Gesture.
  void Open() {
    host.emplace(testhost::VorlenComponent(), 2, 2);
    ASSERT_EQ(host->Initialize(), noErr);
    ASSERT_EQ(CreateView(host->unit), noErr);
    CarbonStandInProcessEvents(); // the window's first drawing
  }

  OSStatus CreateView(AudioUnit unit) {
    if (!view) {
      EXPECT_EQ(OpenAComponent(EditorComponent(), &view), noErr);
      AudioUnitCarbonViewSetEventListener(view, Gesture, this);
    }
    SInt32 width = 0, height = 0;
    CarbonStandInGetWindowSize(window, &width, &height);
    Float32Point location{0, 0}, size{float(width), float(height)};
    return AudioUnitCarbonViewCreate(view, unit, window, root, &location, &size, &pane);
  }

  void CloseView() {
    if (view)
      CloseComponent(view);
    view = nullptr;
  }

  static void Gesture(void *self, AudioUnitCarbonView, const AudioUnitParameter *p,
                      AudioUnitCarbonViewEventID event, const void *) {
    static_cast<Panel *>(self)->gestures +=
        (event == kAudioUnitCarbonViewEvent_MouseDownInControl ? "down:" : "up:") +
        std::to_string(p->mParameterID) + " ";
  }

  CPluginEditor *Editor() {
    return reinterpret_cast<CPluginEditor *>(GetComponentInstanceStorage(view));
  }
  CFrame *Frame() { return Editor()->getFrame(); }
  // The panel's control for a parameter (its tag), null when there is none.
  CControl *Control(SInt32 tag) {
    for (long i = 0; Frame() && i < Frame()->getNbViews(); ++i)
      if (auto *c = dynamic_cast<CControl *>(Frame()->getView(i)); c && c->getTag() == tag)
        return c;
    return nullptr;
  }
  CPlugin *Effect() { return host->instance.Object<CPlugin>(); }

  void Ticks(int n) { CarbonStandInAdvanceClock(0.05 * n); }
  // Past the timer's five start-up ticks: the panel idles on every tick.
  void StartUp() { Ticks(6); }

  void Press(Spot at, UInt32 button = 1, UInt32 modifiers = 0) {
    CarbonStandInPostMouse(window, kCarbonStandInMouseDown, at.x, at.y, button, modifiers);
  }
  void Move(Spot to, UInt32 modifiers = 0) {
    CarbonStandInPostMouse(window, kCarbonStandInMouseMoved, to.x, to.y, 0, modifiers);
  }
  void Release(Spot at, UInt32 button = 1) {
    CarbonStandInPostMouse(window, kCarbonStandInMouseUp, at.x, at.y, button, 0);
  }
  void Click(Spot at, UInt32 button = 1, UInt32 modifiers = 0) {
    Press(at, button, modifiers);
    Release(at, button);
    CarbonStandInProcessEvents();
  }

  // The readout's text while it is shown, "" while hidden.
  std::string Readout() {
    for (long i = 0; Frame() && i < Frame()->getNbViews(); ++i)
      if (auto *label = dynamic_cast<CTextLabel *>(Frame()->getView(i)))
        return label->getText();
    return "";
  }

  float Param(AudioUnitParameterID id) {
    AudioUnitParameterValue v = -1;
    EXPECT_EQ(AudioUnitGetParameter(host->unit, id, kAudioUnitScope_Global, 0, &v), noErr);
    return v;
  }
  void SetParam(AudioUnitParameterID id, float v) {
    ASSERT_EQ(AudioUnitSetParameter(host->unit, id, kAudioUnitScope_Global, 0, v, 0), noErr);
  }

  std::string dir;
  std::optional<std::string> savedXdg;
  WindowRef window = nullptr;
  ControlRef root = nullptr, pane = nullptr;
  AudioUnitCarbonView view = nullptr;
  std::optional<rendertest::Host> host;
  std::string gestures;
};

// ------------------------------------------------------------- the picture

// A window's picture and a PNG file side by side: how many pixels differ by
// more than 8 levels in a channel, and the largest difference; -1 when the
// two differ in size or the file does not load.
struct Difference {
  long off = -1;
  int worst = 0;
};
Difference Compare(WindowRef window, const char *pngPath) {
  Difference d;
  cairo_surface_t *want = cairo_image_surface_create_from_png(pngPath);
  cairo_surface_t *got = CarbonStandInCopyWindowSurface(window);
  int w = cairo_image_surface_get_width(want), h = cairo_image_surface_get_height(want);
  if (cairo_surface_status(want) == CAIRO_STATUS_SUCCESS && got &&
      w == cairo_image_surface_get_width(got) && h == cairo_image_surface_get_height(got)) {
    d.off = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        auto px = [&](cairo_surface_t *s) {
          return reinterpret_cast<UInt32 *>(cairo_image_surface_get_data(s) +
                                            y * cairo_image_surface_get_stride(s))[x];
        };
        UInt32 a = px(want), b = px(got);
        int c = 0;
        for (int bit = 0; bit < 32; bit += 8)
          c = std::max(c, std::abs(int((a >> bit) & 0xff) - int((b >> bit) & 0xff)));
        d.worst = std::max(d.worst, c);
        d.off += c > 8;
      }
  }
  cairo_surface_destroy(want);
  if (got)
    cairo_surface_destroy(got);
  return d;
}

// The whole panel as it opens, at scale 1 and 2, against the committed
// references; the actual pictures are written beside the build's test files
// for a person to look at.
TEST_F(Panel, PictureMatchesTheReference) {
  const struct {
    double scale;
    const char *reference, *actual;
  } cases[] = {
      {1.0, VORLEN_SOURCE_DIR "/tests/editor/panel-reference.png", "panel-actual.png"},
      {2.0, VORLEN_SOURCE_DIR "/tests/editor/panel-reference@2x.png", "panel-actual@2x.png"},
  };
  for (const auto &c : cases) {
    UseScale(c.scale);
    Open();
    StartUp();
    fs::path actual = fs::path(VORLEN_BINARY_DIR) / c.actual;
    ASSERT_EQ(CarbonStandInWriteWindowPNG(window, actual.c_str()), noErr);
    Difference d = Compare(window, c.reference);
    ASSERT_GE(d.off, 0) << "no reference of the same size: see " << actual;
    SInt32 w = 0, h = 0;
    CarbonStandInGetWindowSize(window, &w, &h);
    EXPECT_LE(d.off, long(w) * h / 1000)
        << "pixels off by more than 8 levels (worst " << d.worst << "); see " << actual;
  }
}

// At scale 2 every part of the panel is drawn for the scale: no part is the
// scale-1 picture with each pixel doubled (where every aligned 2 x 2 block of
// pixels is one colour), the textures and the drawn controls least of all.
TEST_F(Panel, PictureAtScale2IsNotThePixelsOfScale1Doubled) {
  UseScale(2.0);
  Open();
  StartUp();
  cairo_surface_t *s = CarbonStandInCopyWindowSurface(window);
  ASSERT_NE(s, nullptr);
  auto at = [&](long x, long y) {
    return reinterpret_cast<UInt32 *>(cairo_image_surface_get_data(s) +
                                      y * cairo_image_surface_get_stride(s))[x];
  };
  // The label stands above its knob.
  const panel::Box &swell = ParamInfo[::kSwell].control.box;
  const panel::Box kSwellLabel{swell.left, swell.top - 17, swell.right + 1, swell.top - 5};
  const struct {
    const char *name;
    panel::Box area; // in panel pixels
  } parts[] = {
      {"the Swell knob", ParamInfo[::kSwell].control.box},
      {"the Gain 2 knob", ParamInfo[::kGain2].control.box},
      {"the Head 1 switch", ParamInfo[::kHead1].control.box},
      {"the Hack button", ParamInfo[::kHack].control.box},
      {"the information badge", panel::kInfo},
      {"the Swell label", kSwellLabel},
      {"the painted deck", {20, 140, 60, 170}},
      {"the brushed plate", {160, 212, 200, 224}},
  };
  for (const auto &part : parts) {
    long blocks = 0, mixed = 0;
    for (long y = part.area.top; y < part.area.bottom; ++y)
      for (long x = part.area.left; x < part.area.right; ++x, ++blocks) {
        UInt32 first = at(2 * x, 2 * y);
        mixed += at(2 * x + 1, 2 * y) != first || at(2 * x, 2 * y + 1) != first ||
                 at(2 * x + 1, 2 * y + 1) != first;
      }
    EXPECT_GE(mixed, blocks / 3) << part.name << ": " << mixed << " of " << blocks
                                 << " blocks of 2 x 2 pixels hold more than one colour";
  }
  cairo_surface_destroy(s);
}

// ---------------------------------------------------------------- the timer

TEST_F(Panel, FirstFiveTicksNeverReachThePanelTheSixthDoes) {
  Open();
  std::vector<UInt32> before = Pixels(window, kSustainRect);
  SetParam(1, 0.9f); // host automation: the knob is redrawn by the panel's idle
  Ticks(5);
  EXPECT_EQ(Pixels(window, kSustainRect), before);
  Ticks(1);
  EXPECT_NE(Pixels(window, kSustainRect), before);
  EXPECT_EQ(Readout(), "") << "automation shows no readout";
}

// One host is known to leave a new view undrawn: the sixth tick redraws the
// whole frame there, and nowhere else.
TEST_F(Panel, FullRedrawOnTheSixthTickOnlyInLogic6) {
  struct Case {
    const char *identifier, *version;
    bool fullRedraw;
  } cases[] = {
      {"com.emagic.Logic", "6.4.2", true},
      {"com.emagic.Logic", "5.5", false},
      {"com.apple.logic.pro", "7.0", false},
      {nullptr, nullptr, false},
  };
  for (const Case &c : cases) {
    CFBundleStandInSetMainBundleInfo(c.identifier, c.version);
    Open();
    cairo_t *cr = CarbonStandInBeginDrawing(pane); // scribble over the panel
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    CarbonStandInEndDrawing(pane, cr);
    Ticks(5);
    EXPECT_EQ(Pixels(window, CRect(10, 10, 11, 11))[0], 0xffff0000u) << c.identifier;
    Ticks(1);
    bool redrawn = Pixels(window, CRect(10, 10, 11, 11))[0] != 0xffff0000u;
    EXPECT_EQ(redrawn, c.fullRedraw) << (c.identifier ? c.identifier : "no host");
    CloseView();
    host.reset();
  }
}

// doIdleStuff, as the kit calls it after each mouse event of a drag (here
// every 4 ms), returns at once and lets the panel idle at most once per 46
// to 54 ms.
TEST(PanelIdle, DoIdleStuffThrottlesThePanelsIdle) {
  CarbonStandInUseManualClock(true);
  struct Counting : AEffGUIEditor {
    Counting() : AEffGUIEditor(nullptr) {}
    void idle() override { at.push_back(getTicks()); }
    std::vector<UInt32> at;
  } editor;
  UInt32 start = editor.getTicks();
  bool waited = false;
  while (editor.at.size() < 8 && editor.getTicks() - start < 2000) {
    UInt32 before = TickCount();
    editor.doIdleStuff();
    waited |= TickCount() != before;
    CarbonStandInAdvanceClock(0.004);
  }
  CarbonStandInUseManualClock(false);
  EXPECT_FALSE(waited) << "doIdleStuff ran the loop's clock";
  ASSERT_EQ(editor.at.size(), 8u);
  EXPECT_LE(editor.at[0] - start, 4u) << "the first call idles at once";
  for (size_t i = 1; i < editor.at.size(); ++i) {
    EXPECT_GE(editor.at[i] - editor.at[i - 1], 46u) << i;
    EXPECT_LE(editor.at[i] - editor.at[i - 1], 54u) << i;
  }
}

// ------------------------------------------------------------ host widths

// A narrow panel is widened to what a host can show, and centred.
TEST_F(Panel, PaneTakesTheHostsMinimumWidth) {
  fs::path art = fs::path(dir) / "art";
  fs::create_directories(art);
  struct Case {
    const char *identifier, *version;
    int background, pane, pad;
  } cases[] = {
      {nullptr, nullptr, 250, 250, 0},
      {"com.apple.logic.pro", "8.0", 250, 270, 10},
      {"com.apple.audio.aulab", "1.2", 250, 340, 45},
      {"de.TCWorks.SparkXL", "2.5", 250, 355, 52},
      {"com.motu.DigitalPerformer", "5.1", 250, 304, 27},
      {"com.apple.audio.aulab", "1.2", 340, 340, 0},
      {"com.apple.audio.aulab", "1.2", 400, 400, 0},
  };
  VSTGUIStandInSetPictureFolder(art.c_str());
  for (const Case &c : cases) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.background, 100);
    cairo_surface_write_to_png(s, (art / "bmp00101.png").c_str());
    cairo_surface_destroy(s);
    CFBundleStandInSetMainBundleInfo(c.identifier, c.version);
    Open();
    Rect bounds;
    GetControlBounds(pane, &bounds);
    std::string name = c.identifier ? c.identifier : "no host";
    EXPECT_EQ(bounds.right - bounds.left, c.pane) << name << " " << c.background;
    EXPECT_EQ(bounds.bottom - bounds.top, 100) << name;
    int x = -1, y = -1;
    Editor()->getOffsets(x, y);
    EXPECT_EQ(x, c.pad) << name << " " << c.background;
    CloseView();
    host.reset();
  }
}

// ------------------------------------------------------------- the controls

// Mouse gestures on the controls: the effect's value, the readout, and the
// begin / end gesture the host hears around each edit.
TEST_F(Panel, ControlsChangeTheEffectAndShowTheReadout) {
  struct Case {
    const char *name;
    AudioUnitParameterID param;
    float from;
    std::vector<std::pair<Spot, UInt32>> drag; // press, moves...; each with its modifier keys
    float want;
    const char *readout;
  } cases[] = {
      {"knob dragged up 100 px to the middle",
       0,
       0.0f,
       {{kSwell, 0}, {kSwell.Moved(0, -100), 0}},
       0.5f,
       "Swell: 50.00 %"},
      {"knob dragged right and down cancel",
       0,
       0.25f,
       {{kSwell, 0}, {kSwell.Moved(50, 50), 0}},
       0.25f,
       ""},
      {"shift drag is ten times finer",
       0,
       0.0f,
       {{kSwell, shiftKey}, {kSwell.Moved(0, -100), shiftKey}},
       0.05f,
       "Swell: 5.00 %"},
      {"ctrl-click sets the default", 1, 0.2f, {{kSustain, cmdKey}}, 0.5f, "Sustain: 50.00 %"},
      {"alt drag follows the angle",
       2,
       0.0f,
       {{kGain1, optionKey}, {kGain1.Moved(17, -16), 0}},
       2.0f / 3,
       "Gain 1: 66.67 %"},
      {"head 1 switched on", 4, 0.0f, {{kHead1, 0}}, 1.0f, "Head 1: ON"},
      {"head 2 switched off", 5, 1.0f, {{kHead2, 0}}, 0.0f, "Head 2: OFF"},
      {"head 3 switched on", 6, 0.0f, {{kHead3, 0}}, 1.0f, "Head 3: ON"},
  };
  for (const Case &c : cases) {
    Open();
    SetParam(c.param, c.from);
    StartUp();
    gestures.clear();
    Press(c.drag[0].first, 1, c.drag[0].second);
    for (size_t i = 1; i < c.drag.size(); ++i)
      Move(c.drag[i].first, c.drag[i].second);
    Release(c.drag.back().first);
    CarbonStandInProcessEvents();
    EXPECT_NEAR(Param(c.param), c.want, 1e-6) << c.name;
    EXPECT_EQ(Readout(), c.readout) << c.name;
    std::string id = std::to_string(c.param);
    EXPECT_EQ(gestures, "down:" + id + " up:" + id + " ") << c.name;
    CloseView();
    host.reset();
  }
}

// At every scale the panel takes its size times the scale and answers where
// it is drawn: a click on the first or the last device pixel a switch is
// drawn on toggles it, one device pixel left of it or above it does not; a
// knob dragged up 100 panel pixels (100 x the scale in device pixels) goes
// half its range.
TEST_F(Panel, HitRectanglesAndDragDistancesFollowTheScale) {
  for (int step = 0; step < panel::kNumScales; ++step) {
    const double scale = panel::ScaleAt(step);
    SCOPED_TRACE("scale " + std::to_string(scale));
    auto device = [scale](double length) { return SInt32(panel::DeviceLength(length, scale)); };
    UseScale(scale);
    Open();
    SetParam(::kHead1, 0.0f);
    SetParam(::kSwell, 0.0f);
    StartUp();
    Rect bounds;
    GetControlBounds(pane, &bounds);
    EXPECT_EQ(bounds.right - bounds.left, device(panel::kWidth));
    EXPECT_EQ(bounds.bottom - bounds.top, device(panel::kHeight));

    const panel::Box &head1 = ParamInfo[::kHead1].control.box;
    const SInt32 left = device(head1.left), top = device(head1.top);
    const SInt32 right = left + device(head1.Width()) - 1;
    const SInt32 bottom = top + device(head1.Height()) - 1;
    const struct {
      const char *where;
      Spot at;
      float head1After;
    } clicks[] = {
        {"left of Head 1", {left - 1, (top + bottom) / 2}, 0.0f},
        {"above Head 1", {(left + right) / 2, top - 1}, 0.0f},
        {"Head 1's top left", {left, top}, 1.0f},
        {"Head 1's bottom right", {right, bottom}, 0.0f},
    };
    for (const auto &click : clicks) {
      Click(click.at);
      EXPECT_EQ(Param(::kHead1), click.head1After) << click.where;
    }

    const Spot swell{device(ParamInfo[::kSwell].control.box.CenterX()),
                     device(ParamInfo[::kSwell].control.box.CenterY())};
    Press(swell);
    Move(swell.Moved(0, -device(100)));
    Release(swell.Moved(0, -device(100)));
    CarbonStandInProcessEvents();
    EXPECT_EQ(Param(::kSwell), 0.5f);
    EXPECT_EQ(Readout(), "Swell: 50.00 %");
  }
}

// A drag is followed event by event: each posted event is handled and the
// call returns, the effect has each move's value before the release is even
// posted, no time passes inside the calls, and the knob is redrawn while the
// button is still held.
TEST_F(Panel, DragReachesTheEffectEventByEventBeforeTheRelease) {
  Open();
  SetParam(0, 0.0f);
  StartUp();
  std::vector<UInt32> before = Pixels(window, kSustainRect);
  gestures.clear();
  const UInt32 clock = TickCount();
  Press(kSwell);
  CarbonStandInProcessEvents();
  EXPECT_EQ(gestures, "down:0 ");
  for (int i = 1; i <= 10; ++i) {
    Move({kSwell.x, kSwell.y - 8 * i}); // 8 px up: 4 % of the range
    CarbonStandInProcessEvents();
    EXPECT_EQ(CarbonStandInPendingInput(), 0u);
    EXPECT_NEAR(Param(0), 0.04f * i, 1e-6) << "after move " << i;
    EXPECT_EQ(Readout(), "Swell: " + std::to_string(4 * i) + ".00 %");
  }
  EXPECT_EQ(TickCount(), clock) << "a call waited for the user";
  EXPECT_EQ(gestures, "down:0 ") << "the edit is still under way";
  before = Pixels(window, kSwellRect);
  Ticks(1); // the timer's idle keeps running during the drag
  Move({kSwell.x, kSwell.y - 100});
  CarbonStandInProcessEvents();
  Ticks(1);
  EXPECT_NE(Pixels(window, kSwellRect), before) << "not redrawn during the drag";
  Release({kSwell.x, kSwell.y - 100});
  CarbonStandInProcessEvents();
  EXPECT_EQ(gestures, "down:0 up:0 ");
  EXPECT_NEAR(Param(0), 0.5f, 1e-6);
}

// Hack is on exactly between the press and the release, while the pointer
// is inside the button.
TEST_F(Panel, HackIsOnOnlyWhileHeld) {
  Open();
  StartUp();
  gestures.clear();
  struct Step {
    const char *what;
    std::function<void()> post;
    float hack;
  } steps[] = {
      {"before the press", [] {}, 0.0f},
      {"pressed", [&] { Press(kHack); }, 1.0f},
      {"held, moving inside",
       [&] {
         Move({kHack.x + 2, kHack.y});
       },
       1.0f},
      {"dragged off the button",
       [&] {
         Move({kHack.x + 40, kHack.y});
       },
       0.0f},
      {"back inside", [&] { Move(kHack); }, 1.0f},
      {"released", [&] { Release(kHack); }, 0.0f},
  };
  for (const Step &step : steps) {
    step.post();
    CarbonStandInProcessEvents();
    Ticks(1);
    EXPECT_EQ(Param(7), step.hack) << step.what;
  }
  EXPECT_EQ(Readout(), "You're gonna break it!");
  EXPECT_EQ(gestures, "down:7 up:7 ");
}

// A panel closed during a gesture ends it: the host hears the end, and Hack
// does not stay on.
TEST_F(Panel, ClosingDuringAGestureEndsIt) {
  for (Spot at : {kHack, kSwell}) {
    Open();
    StartUp();
    gestures.clear();
    Press(at);
    CarbonStandInProcessEvents();
    CloseView();
    std::string id = at.x == kHack.x ? "7" : "0";
    EXPECT_EQ(gestures, "down:" + id + " up:" + id + " ");
    EXPECT_EQ(Param(7), 0.0f);
    host.reset();
  }
}

TEST_F(Panel, ReadoutDisappearsOnThe101stIdlePassAndTheBackgroundReturns) {
  Open();
  StartUp();
  std::vector<UInt32> clean = Pixels(window, kReadoutRect);
  Click(kHead1);
  Ticks(1);
  EXPECT_NE(Pixels(window, kReadoutRect), clean);
  Ticks(5);
  Click(kHead1); // a new text starts the count again
  EXPECT_EQ(Readout(), "Head 1: OFF");
  Ticks(100);
  EXPECT_EQ(Readout(), "Head 1: OFF");
  Ticks(1);
  EXPECT_EQ(Readout(), "");
  EXPECT_EQ(Pixels(window, kReadoutRect), clean);
}

TEST_F(Panel, ControlChangeMovesItsKnobWithinOneTimerPeriod) {
  Open();
  StartUp();
  Effect()->midiCtrlMap[3].store(30);
  SetParam(3, 0.5f);
  Ticks(1);
  std::vector<UInt32> before = Pixels(window, kGain2Rect);
  ASSERT_EQ(MusicDeviceMIDIEvent(host->unit, 0xB0, 30, 127, 0), noErr);
  ASSERT_EQ(host->Render(64), noErr);
  EXPECT_NEAR(Param(3), 1.0f, 1e-6);
  Ticks(1);
  EXPECT_NE(Pixels(window, kGain2Rect), before);
  EXPECT_EQ(Readout(), "");
}

// A value set from another thread is only left for the panel: the control
// itself and the picture change on the UI thread's next idle.
TEST_F(Panel, SetParameterFromAnotherThreadOnlyStoresTheValue) {
  Open();
  StartUp();
  std::vector<UInt32> before = Pixels(window, kGain1Rect);
  const float shown = Control(::kGain1)->getValue();
  std::thread([this] { Effect()->setParameter(::kGain1, 0.8f); }).join();
  EXPECT_EQ(Control(::kGain1)->getValue(), shown) << "the other thread touched the control";
  EXPECT_EQ(Pixels(window, kGain1Rect), before);
  Ticks(1);
  EXPECT_EQ(Control(::kGain1)->getValue(), 0.8f);
  EXPECT_NE(Pixels(window, kGain1Rect), before);
}

// Values keep arriving from another thread while the UI thread closes and
// rebuilds the panel: none is lost, and the panel after the next idle shows
// the effect's last value on every control.
TEST_F(Panel, ValuesFromAnotherThreadWhileThePanelClosesAndOpens) {
  Open();
  StartUp();
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int round = 0; round < 2000; ++round)
      for (SInt32 i = 0; i < kNumParams; ++i)
        Effect()->setParameter(i, float((round * 7 + i * 13) % 101) / 100.0f);
    done.store(true);
  });
  for (int cycles = 0; !done.load() || cycles < 10; ++cycles) {
    Editor()->close();
    Editor()->open(window);
    Ticks(1);
  }
  setter.join();
  Ticks(1);
  for (SInt32 i = 0; i < kNumParams; ++i)
    EXPECT_EQ(Control(i)->getValue(), Effect()->getParameter(i)) << "parameter " << i;
}

TEST_F(Panel, InformationScreenIsModalUntilTheNextClick) {
  Open();
  StartUp();
  std::vector<UInt32> clean = Pixels(window, kWholePanel);
  Click(kInfo);
  Ticks(1);
  EXPECT_NE(Pixels(window, kWholePanel), clean);
  float sustain = Param(1);
  Click(kSustain, 1, cmdKey); // goes to the information screen, which hides
  Ticks(1);
  EXPECT_EQ(Param(1), sustain);
  EXPECT_EQ(Pixels(window, kWholePanel), clean);
  EXPECT_EQ(Readout(), "");
}

// ----------------------------------------------------- the controller menu

class PanelMenu : public Panel {
protected:
  // The panel's open controller menu, or null.
  COptionMenu *OpenMenu() {
    for (long i = 0; Frame() && i < Frame()->getNbViews(); ++i)
      if (auto *menu = dynamic_cast<COptionMenu *>(Frame()->getView(i)); menu && menu->isOpen())
        return menu;
    return nullptr;
  }
  // Right-clicks at `at`; the panel's next idle opens the menu (if any) and
  // returns with it open.
  COptionMenu *RightClick(Spot at) {
    Click(at, 2);
    Ticks(1);
    return OpenMenu();
  }
  static std::vector<std::string> Entries(COptionMenu *menu) {
    std::vector<std::string> out;
    for (long i = 0; i < menu->getNbEntries(); ++i)
      out.push_back(menu->getEntry(i));
    return out;
  }
  // A click on an entry where the menu shows (posted to the panel's window,
  // as the pointer is over it; the open menu holds the input).
  void ClickEntry(COptionMenu *menu, long entry) {
    CRect r = menu->getEntryRect(entry);
    Click({SInt32(r.left + 20), SInt32(r.top + 9)});
  }
};

// The menu opens and the idle returns; the choice, made later, takes effect
// when it is made.
TEST_F(PanelMenu, EntriesAndEachChoice) {
  constexpr UInt32 D = kCarbonStandInKeyDown, R = kCarbonStandInKeyReturn,
                   E = kCarbonStandInKeyEscape;
  struct Case {
    const char *name;
    std::vector<UInt32> keys;
    bool learn;
    SInt32 learnParam, sustainController;
  } cases[] = {
      {"Parameter cancels a learn armed anywhere", {D, R}, false, 0, 21},
      {"MIDI CC# clears the assignment", {D, D, R}, true, 0, 0},
      {"MIDI Learn arms a learn for Sustain", {D, D, D, R}, true, 1, 21},
      {"Escape dismisses", {E}, true, 0, 21},
      {"Return with nothing hovered does nothing", {R, E}, true, 0, 21},
  };
  for (const Case &c : cases) {
    Open();
    StartUp();
    CPlugin *fx = Effect();
    fx->midiCtrlMap[1].store(21);
    fx->midiLearnParam.store(0);
    fx->midiLearn.store(true); // armed on Swell
    float sustain = Param(1);
    COptionMenu *menu = RightClick(kSustain);
    ASSERT_NE(menu, nullptr) << c.name;
    EXPECT_EQ(Entries(menu),
              (std::vector<std::string>{"Parameter: Sustain", "MIDI CC#: 21", "-", "MIDI Learn"}))
        << c.name;
    for (UInt32 k : c.keys) {
      EXPECT_TRUE(fx->midiLearn.load() && fx->midiLearnParam.load() == 0 &&
                  fx->midiCtrlMap[1].load() == 21)
          << c.name << ": nothing changes before the choice";
      CarbonStandInPostKey(window, k, 0);
      CarbonStandInProcessEvents();
    }
    EXPECT_EQ(fx->midiLearn.load(), c.learn) << c.name;
    EXPECT_EQ(fx->midiLearnParam.load(), c.learnParam) << c.name;
    EXPECT_EQ(fx->midiCtrlMap[1].load(), c.sustainController) << c.name;
    EXPECT_EQ(Param(1), sustain) << "a right click leaves the knob alone";
    EXPECT_EQ(OpenMenu(), nullptr) << c.name;
    EXPECT_EQ(Frame()->getNbViews(), 9) << "the menu is gone";
    Ticks(2);
    EXPECT_EQ(OpenMenu(), nullptr) << c.name << ": the closing key opened a new menu";
    CloseView();
    host.reset();
  }
}

// Choose MIDI Learn with the mouse, move controller 21, and the next menu
// names it; clearing it brings back "Not Set"; a right click outside the
// menu, on another control, only closes it.
TEST_F(PanelMenu, LearnThenReopenShowsTheController) {
  Open();
  StartUp();
  COptionMenu *menu = RightClick(kSustain);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Entries(menu)[1], "MIDI CC#: Not Set");
  ClickEntry(menu, 3);
  ASSERT_TRUE(Effect()->midiLearn.load());
  ASSERT_EQ(MusicDeviceMIDIEvent(host->unit, 0xB0, 21, 64, 0), noErr);
  ASSERT_EQ(host->Render(64), noErr);
  menu = RightClick(kSustain);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Entries(menu)[1], "MIDI CC#: 21");
  ClickEntry(menu, 1);
  EXPECT_EQ(Effect()->midiCtrlMap[1].load(), 0);
  menu = RightClick(kSustain);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Entries(menu)[1], "MIDI CC#: Not Set");
  ASSERT_FALSE(menu->getMenuRect().pointInside(CPoint(kSwell.x, kSwell.y)));
  Click(kSwell, 2); // outside the menu, on another control: dismissed, and no more
  EXPECT_EQ(OpenMenu(), nullptr);
  Ticks(2);
  EXPECT_EQ(OpenMenu(), nullptr) << "the dismissing click opened a new menu";
  EXPECT_FALSE(Effect()->midiLearn.load());
}

// At scale 2 the menu opens for the control under the pointer, shows whole
// (at twice its size) on a screen the scaled panel fills, and a click where
// an entry shows chooses it.
TEST_F(PanelMenu, AtScale2) {
  constexpr double kScale = 2.0;
  const SInt32 screenW = panel::DeviceLength(panel::kWidth, kScale);
  const SInt32 screenH = panel::DeviceLength(panel::kHeight, kScale);
  UseScale(kScale);
  CarbonStandInSetHeadlessScreen(screenW, screenH);
  ASSERT_EQ(CarbonStandInMoveWindow(window, 0, 0), noErr);
  Open();
  StartUp();
  const struct {
    Spot at;
    const char *first;
  } cases[] = {{kSustain, "Parameter: Sustain"}, {kHead3, "Parameter: Head 3"}};
  for (const auto &c : cases) {
    COptionMenu *menu = RightClick(AtScale(c.at, kScale));
    ASSERT_NE(menu, nullptr) << c.first;
    EXPECT_EQ(Entries(menu)[0], c.first);
    const CRect &box = menu->getMenuRect(); // in panel pixels
    EXPECT_TRUE(box.left >= 0 && box.top >= 0 && box.right * kScale <= screenW &&
                box.bottom * kScale <= screenH)
        << c.first << ": " << box.left << "," << box.top << " " << box.right << "," << box.bottom;
    CarbonStandInPostKey(window, kCarbonStandInKeyEscape, 0);
    CarbonStandInProcessEvents();
    EXPECT_EQ(OpenMenu(), nullptr) << c.first;
  }
  COptionMenu *menu = RightClick(AtScale(kSustain, kScale));
  ASSERT_NE(menu, nullptr);
  const CRect learn = menu->getEntryRect(3); // "MIDI Learn"
  Click(AtScale({SInt32(learn.left + 20), SInt32(learn.top + 9)}, kScale));
  EXPECT_EQ(OpenMenu(), nullptr);
  EXPECT_TRUE(Effect()->midiLearn.load());
  EXPECT_EQ(Effect()->midiLearnParam.load(), ::kSustain);
}

// Two panels of two effects in one process, at scale 2, their windows
// overlapping on the screen; the pointer last rested on one control of each.
// A right click on either opens that panel's menu for the control clicked,
// and the other panel, whose timer may run first, opens none.
TEST_F(PanelMenu, TwoPanelsEachOpenOnlyTheirOwnMenu) {
  constexpr double kScale = 2.0;
  UseScale(kScale);
  ASSERT_EQ(CarbonStandInMoveWindow(window, 0, 0), noErr);
  Open();
  WindowRef otherWindow = nullptr;
  ASSERT_EQ(CarbonStandInCreateWindow(
                kCarbonStandInHeadless, 0, panel::DeviceLength(panel::kWidth, kScale),
                panel::DeviceLength(panel::kHeight, kScale), "other", &otherWindow),
            noErr);
  ASSERT_EQ(CarbonStandInSetWindowScaleFactor(otherWindow, kScale), noErr);
  ASSERT_EQ(CarbonStandInMoveWindow(otherWindow, 150, 10), noErr);
  rendertest::Host otherHost(testhost::VorlenComponent(), 2, 2);
  ASSERT_EQ(otherHost.Initialize(), noErr);
  AudioUnitCarbonView otherView = nullptr;
  ASSERT_EQ(OpenAComponent(EditorComponent(), &otherView), noErr);
  ControlRef otherRoot = nullptr, otherPane = nullptr;
  GetRootControl(otherWindow, &otherRoot);
  Float32Point location{0, 0}, size{float(panel::DeviceLength(panel::kWidth, kScale)),
                                    float(panel::DeviceLength(panel::kHeight, kScale))};
  ASSERT_EQ(AudioUnitCarbonViewCreate(otherView, otherHost.unit, otherWindow, otherRoot, &location,
                                      &size, &otherPane),
            noErr);
  auto *otherEditor = reinterpret_cast<CPluginEditor *>(GetComponentInstanceStorage(otherView));
  auto menuOf = [](CFrame *frame) -> COptionMenu * {
    for (long i = 0; frame && i < frame->getNbViews(); ++i)
      if (auto *menu = dynamic_cast<COptionMenu *>(frame->getView(i)); menu && menu->isOpen())
        return menu;
    return nullptr;
  };
  StartUp();
  // The pointer rests on Swell of each panel.
  Move(AtScale(kSwell, kScale));
  CarbonStandInPostMouse(otherWindow, kCarbonStandInMouseMoved, AtScale(kSwell, kScale).x,
                         AtScale(kSwell, kScale).y, 0, 0);
  CarbonStandInProcessEvents();
  Ticks(2);

  const struct {
    const char *name;
    WindowRef clicked;
    CFrame *clickedFrame, *otherFrame;
  } cases[] = {{"this panel", window, Frame(), otherEditor->getFrame()},
               {"the other panel", otherWindow, otherEditor->getFrame(), Frame()}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Spot at = AtScale(kSustain, kScale);
    CarbonStandInPostMouse(c.clicked, kCarbonStandInMouseDown, at.x, at.y, 2, 0);
    CarbonStandInPostMouse(c.clicked, kCarbonStandInMouseUp, at.x, at.y, 2, 0);
    CarbonStandInProcessEvents();
    Ticks(1);
    COptionMenu *menu = menuOf(c.clickedFrame);
    EXPECT_EQ(menuOf(c.otherFrame), nullptr) << "the other panel took the right click";
    ASSERT_NE(menu, nullptr) << "the right click opened no menu";
    EXPECT_EQ(Entries(menu)[0], "Parameter: Sustain");
    CarbonStandInPostKey(c.clicked, kCarbonStandInKeyEscape, 0);
    CarbonStandInProcessEvents();
    for (CFrame *f : {c.clickedFrame, c.otherFrame})
      if (COptionMenu *left = menuOf(f))
        left->looseFocus();
    CarbonStandInProcessEvents();
  }
  CloseComponent(otherView);
  DisposeWindow(otherWindow);
}

TEST_F(PanelMenu, NoMenuOutsideTheParameterControls) {
  Open();
  StartUp();
  for (Spot at : {Spot{50, 50}, kInfo, CentreOf(panel::kReadout)})
    EXPECT_EQ(RightClick(at), nullptr) << at.x << "," << at.y;
}

// The menu shows whole on the screen wherever it opens, in a pop-up of its
// own: past the panel's edge when the screen has room, moved to the pointer's
// other side when it has not.
TEST_F(PanelMenu, ShowsWholeOnTheScreen) {
  struct Case {
    const char *name;
    SInt32 screenW, screenH, panelX, panelY;
    Spot at;
    bool belowPointer, rightOfPointer;
  } cases[] = {
      {"lowest control, room below", 1920, 1080, 100, 100, kHead1, true, true},
      {"lowest control, panel at the screen's bottom", 1920, 1080, 100, 1080 - panel::kHeight,
       kHead1, false, true},
      {"panel fills the screen", panel::kWidth, panel::kHeight, 0, 0, kHead3, false, true},
      {"rightmost control at the screen's right edge", 1024, 768, 1024 - panel::kWidth,
       768 - panel::kHeight, kHack, true, false},
  };
  for (const Case &c : cases) {
    CarbonStandInSetHeadlessScreen(c.screenW, c.screenH);
    ASSERT_EQ(CarbonStandInMoveWindow(window, c.panelX, c.panelY), noErr);
    Open();
    StartUp();
    COptionMenu *menu = RightClick(c.at);
    ASSERT_NE(menu, nullptr) << c.name;
    CRect onScreen = menu->getMenuRect();
    onScreen.offset(c.panelX, c.panelY);
    EXPECT_TRUE(onScreen.left >= 0 && onScreen.top >= 0 && onScreen.right <= c.screenW &&
                onScreen.bottom <= c.screenH)
        << c.name << ": " << onScreen.left << "," << onScreen.top << " " << onScreen.right << ","
        << onScreen.bottom;
    const CRect &box = menu->getMenuRect();
    EXPECT_EQ(box.top == c.at.y, c.belowPointer) << c.name;
    EXPECT_EQ(box.bottom == c.at.y, !c.belowPointer) << c.name;
    EXPECT_EQ(box.left == c.at.x, c.rightOfPointer) << c.name;
    EXPECT_EQ(box.right == c.at.x, !c.rightOfPointer) << c.name;
    EXPECT_GE(box.height(), 4 * COptionMenu::kItemHeight) << c.name;
    // What the pop-up shows: the entries, the hovered one highlighted.
    CarbonStandInPostKey(window, kCarbonStandInKeyDown, 0);
    CarbonStandInProcessEvents();
    EXPECT_EQ(menu->getHoveredEntry(), 0) << c.name;
    CarbonStandInPostKey(window, kCarbonStandInKeyEscape, 0);
    CarbonStandInProcessEvents();
    EXPECT_EQ(OpenMenu(), nullptr) << c.name;
    CloseView();
    host.reset();
  }
}

// A click in another of the host's windows closes the menu (and reaches
// nothing there), as does closing the panel; then input is the host's again.
TEST_F(PanelMenu, ClosesOnAClickInTheHostAndWithThePanel) {
  WindowRef other = nullptr;
  ASSERT_EQ(CarbonStandInCreateWindow(kCarbonStandInHeadless, 0, 200, 100, "host", &other), noErr);
  ASSERT_EQ(CarbonStandInMoveWindow(other, 600, 0), noErr);
  ControlRef otherRoot = nullptr, button = nullptr;
  GetRootControl(other, &otherRoot);
  Rect r{0, 0, 100, 200};
  CreateUserPaneControl(other, &r, 0, &button);
  int hostClicks = 0;
  CarbonStandInControlHandler h{&hostClicks, nullptr,
                                [](void *n, const CarbonStandInMouseEvent *e) -> Boolean {
                                  *static_cast<int *>(n) += e->kind == kCarbonStandInMouseDown;
                                  return true;
                                },
                                nullptr};
  CarbonStandInSetControlHandler(button, &h);
  Open();
  StartUp();
  Effect()->midiLearn.store(true);
  ASSERT_NE(RightClick(kSustain), nullptr);
  CarbonStandInPostMouse(other, kCarbonStandInMouseDown, 50, 50, 1, 0);
  CarbonStandInPostMouse(other, kCarbonStandInMouseUp, 50, 50, 1, 0);
  CarbonStandInProcessEvents();
  EXPECT_EQ(OpenMenu(), nullptr) << "a click in the host left the menu open";
  EXPECT_EQ(hostClicks, 0) << "the click that closed the menu reached the host's window";
  EXPECT_TRUE(Effect()->midiLearn.load());
  ASSERT_NE(RightClick(kSustain), nullptr);
  CloseView(); // the panel closes with its menu open
  CarbonStandInPostMouse(other, kCarbonStandInMouseDown, 50, 50, 1, 0);
  CarbonStandInProcessEvents();
  EXPECT_EQ(hostClicks, 1) << "the menu still holds the input after its panel closed";
  EXPECT_TRUE(Effect()->midiLearn.load());
  DisposeWindow(other);
}

// -------------------------------------------------------------- lifecycle

TEST_F(Panel, SecondViewCreationBuildsAFreshPanel) {
  Open();
  StartUp();
  Click(kHead2);
  ASSERT_EQ(Readout(), "Head 2: ON");
  ASSERT_EQ(CreateView(host->unit), noErr);
  EXPECT_NE(Frame(), nullptr);
  EXPECT_EQ(Readout(), "");
  // A fresh panel shows the effect's values and works.
  std::vector<UInt32> before = Pixels(window, kSustainRect);
  SetParam(1, 1.0f);
  StartUp();
  EXPECT_NE(Pixels(window, kSustainRect), before);
  SetParam(6, 0.0f);
  Ticks(1); // the switch shows the host's value from the next idle on
  Click(kHead3);
  EXPECT_EQ(Readout(), "Head 3: ON");
  // The same through close and open.
  Editor()->close();
  EXPECT_EQ(Frame(), nullptr);
  Editor()->setParameter(1, 0.3f); // nothing to show it in
  Editor()->open(window);
  EXPECT_EQ(Readout(), "");
  EXPECT_EQ(Frame()->getNbViews(), 9);
}

// The effect goes first: the panel forgets it and keeps working alone until
// the host closes the view.
TEST_F(Panel, EffectDestroyedBeforeTheView) {
  Open();
  StartUp();
  host.reset();
  Ticks(10);
  Click(kHead1);
  Press(kSwell);
  Move(kSwell.Moved(0, -148));
  Release(kSwell.Moved(0, -148));
  CarbonStandInProcessEvents();
  Click(kSustain, 2);
  Ticks(2);
  EXPECT_EQ(Frame()->getModalView(), nullptr);
  CloseView();
}

// A view without an effect builds nothing; the view creation call checks
// its arguments.
TEST_F(Panel, ViewCreationFailures) {
  auto entry = [](ComponentParameters *p, Handle) -> ComponentResult {
    if (p->what == kComponentOpenSelect || p->what == kComponentCloseSelect)
      return noErr;
    return kAudioUnitErr_InvalidProperty;
  };
  ComponentDescription d{kAudioUnitType_Effect, MakeFourCC("Nfx "), kVorlenManufacturer, 0, 0};
  static Component other = RegisterComponentEntry(&d, "Orv: not an effect", 1, entry);
  AudioUnit unit;
  ASSERT_EQ(OpenAComponent(other, &unit), noErr);
  EXPECT_EQ(CreateView(unit), kAudioUnitErr_NoConnection);
  EXPECT_EQ(Frame(), nullptr);
  CloseComponent(unit);

  Open();
  Float32Point p{0, 0};
  ControlRef out;
  struct Case {
    const char *name;
    OSStatus got;
  } cases[] = {
      {"no unit", AudioUnitCarbonViewCreate(view, nullptr, window, root, &p, &p, &out)},
      {"no window", AudioUnitCarbonViewCreate(view, host->unit, nullptr, root, &p, &p, &out)},
      {"no parent", AudioUnitCarbonViewCreate(view, host->unit, window, nullptr, &p, &p, &out)},
      {"no location", AudioUnitCarbonViewCreate(view, host->unit, window, root, nullptr, &p, &out)},
      {"no size", AudioUnitCarbonViewCreate(view, host->unit, window, root, &p, nullptr, &out)},
      {"no result", AudioUnitCarbonViewCreate(view, host->unit, window, root, &p, &p, nullptr)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.got, paramErr) << c.name;
  EXPECT_EQ(Editor()->onWheel(3.0f), false);
  VstKeyCode key{'a', 0, 0};
  EXPECT_EQ(Editor()->onKeyDown(key), -1) << "no modal view takes keys";
}

} // namespace
