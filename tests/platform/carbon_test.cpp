// The Carbon stand-in's loop, views and headless window: timers on the
// manual clock, input routing, drawing into the window's picture, and the
// scale factors a window carries and the desktop asks for.
#include <Carbon/CarbonStandIn.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

struct ManualClock {
  ManualClock() { CarbonStandInUseManualClock(true); }
  ~ManualClock() { CarbonStandInUseManualClock(false); }
};

struct Window {
  explicit Window(SInt32 w = 100, SInt32 h = 80) {
    EXPECT_EQ(CarbonStandInCreateWindow(kCarbonStandInHeadless, 0, w, h, "t", &ref), noErr);
  }
  ~Window() { DisposeWindow(ref); }
  WindowRef ref = nullptr;
};

// A view that paints itself one colour and logs the mouse events and keys it hears.
struct LoggingView {
  LoggingView(ControlRef parent, Rect r, double red, const char *name) : name(name), red(red) {
    CreateUserPaneControl(nullptr, &r, 0, &control);
    EmbedControl(control, parent);
    CarbonStandInControlHandler h{this, Draw, Mouse, Key};
    CarbonStandInSetControlHandler(control, &h);
  }
  static void Draw(void *self, cairo_t *cr) {
    cairo_set_source_rgb(cr, static_cast<LoggingView *>(self)->red, 0, 1);
    cairo_paint(cr);
  }
  static Boolean Mouse(void *self, const CarbonStandInMouseEvent *e) {
    auto *v = static_cast<LoggingView *>(self);
    *v->log +=
        v->name + ":" + "?DUM"[e->kind] + std::to_string(e->x) + "," + std::to_string(e->y) + " ";
    return true;
  }
  static Boolean Key(void *self, UInt32 keysym, UInt32, Boolean down) {
    auto *v = static_cast<LoggingView *>(self);
    if (down && v->log)
      *v->log += v->name + ":K" + std::to_string(keysym) + " ";
    return down;
  }
  std::string name;
  double red;
  std::string *log = nullptr;
  ControlRef control = nullptr;
};

UInt32 Pixel(cairo_surface_t *s, int x, int y) {
  return reinterpret_cast<UInt32 *>(cairo_image_surface_get_data(s) +
                                    y * cairo_image_surface_get_stride(s))[x];
}

void CountTick(EventLoopTimerRef, void *count) { ++*static_cast<int *>(count); }

TEST(CarbonLoop, TimersFireAtTheirDueTimesOnTheManualClock) {
  ManualClock clock;
  struct Case {
    const char *name;
    double delay, interval, advance;
    int fires;
  } cases[] = {
      {"before the first delay", 0.05, 0.05, 0.049, 0},
      {"first tick at the delay", 0.05, 0.05, 0.05, 1},
      {"every interval after it", 0.05, 0.05, 0.30, 6},
      {"one-shot fires once", 0.01, 0.0, 1.0, 1},
  };
  for (const Case &c : cases) {
    int count = 0;
    EventLoopTimerRef t = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), c.delay, c.interval, CountTick, &count, &t),
              noErr);
    CarbonStandInAdvanceClock(c.advance);
    EXPECT_EQ(count, c.fires) << c.name;
    RemoveEventLoopTimer(t);
  }
}

// A timer whose callback runs the loop (as a modal menu does) is not
// re-entered, and may remove itself.
TEST(CarbonLoop, TimerIsNotReenteredAndMayRemoveItself) {
  ManualClock clock;
  struct State {
    int calls = 0, depth = 0, maxDepth = 0;
  } s;
  auto proc = [](EventLoopTimerRef t, void *p) {
    auto *st = static_cast<State *>(p);
    ++st->calls;
    st->maxDepth = std::max(st->maxDepth, ++st->depth);
    for (int i = 0; i < 30; ++i)
      RunCurrentEventLoop(0.01);
    --st->depth;
    if (st->calls == 2)
      RemoveEventLoopTimer(t);
  };
  EventLoopTimerRef t = nullptr;
  InstallEventLoopTimer(GetMainEventLoop(), 0.05, 0.05, proc, &s, &t);
  CarbonStandInAdvanceClock(2.0);
  EXPECT_EQ(s.maxDepth, 1);
  EXPECT_EQ(s.calls, 2);
  EXPECT_EQ(RemoveEventLoopTimer(t), paramErr);
  EXPECT_EQ(TickCount(), TickCount());
}

TEST(CarbonViews, InputGoesToTheDeepestViewAndFollowsTheDrag) {
  ManualClock clock;
  Window w;
  ControlRef root;
  ASSERT_EQ(GetRootControl(w.ref, &root), noErr);
  std::string log;
  LoggingView outer(root, Rect{10, 10, 70, 90}, 0.0, "outer");
  LoggingView inner(outer.control, Rect{5, 5, 25, 25}, 1.0, "inner");
  outer.log = inner.log = &log;
  CarbonStandInPostMouse(w.ref, kCarbonStandInMouseDown, 20, 20, 1, 0);
  CarbonStandInPostMouse(w.ref, kCarbonStandInMouseMoved, 60, 50, 0, 0);
  CarbonStandInPostMouse(w.ref, kCarbonStandInMouseUp, 61, 51, 1, 0);
  CarbonStandInPostMouse(w.ref, kCarbonStandInMouseDown, 60, 50, 2, shiftKey);
  CarbonStandInPostMouse(w.ref, kCarbonStandInMouseUp, 60, 50, 2, 0);
  CarbonStandInPostMouse(w.ref, kCarbonStandInMouseDown, 2, 2, 1, 0); // on no view
  CarbonStandInPostMouse(w.ref, kCarbonStandInMouseUp, 2, 2, 1, 0);
  CarbonStandInProcessEvents();
  EXPECT_EQ(log, "inner:D5,5 inner:M45,35 inner:U46,36 outer:D50,40 outer:U50,40 ");
  // The latest press, a left one on no view, was released long ago but is
  // still seen once.
  EXPECT_EQ(GetCurrentEventButtonState(), kEventMouseButtonPrimaryMask);
  EXPECT_EQ(GetCurrentEventButtonState(), 0u);
  SInt32 x, y;
  CarbonStandInGetMouse(inner.control, &x, &y);
  EXPECT_EQ(x, 2 - 15);
  EXPECT_EQ(y, 2 - 15);
  CarbonStandInPostMouse(w.ref, kCarbonStandInMouseDown, 60, 50, 2, 0);
  CarbonStandInPostMouse(w.ref, kCarbonStandInMouseUp, 60, 50, 2, 0);
  CarbonStandInProcessEvents();
  EXPECT_EQ(GetCurrentEventButtonState(), kEventMouseButtonSecondaryMask);
}

// Each window keeps its own buttons: a press in one is held and latched for
// that window's views alone, and asking for them takes only its own latch.
TEST(CarbonViews, EachWindowKeepsItsOwnButtons) {
  ManualClock clock;
  Window a, b;
  ControlRef rootA = nullptr, rootB = nullptr;
  ASSERT_EQ(GetRootControl(a.ref, &rootA), noErr);
  ASSERT_EQ(GetRootControl(b.ref, &rootB), noErr);
  LoggingView viewA(rootA, Rect{0, 0, 80, 100}, 0.0, "a");
  LoggingView viewB(rootB, Rect{0, 0, 80, 100}, 0.0, "b");
  std::string log;
  viewA.log = viewB.log = &log;
  const UInt32 kRight = kEventMouseButtonSecondaryMask, kLeft = kEventMouseButtonPrimaryMask;

  CarbonStandInPostMouse(b.ref, kCarbonStandInMouseDown, 10, 10, 2, 0);
  CarbonStandInProcessEvents();
  EXPECT_EQ(CarbonStandInGetViewButtonState(viewA.control), 0u) << "b's held press";
  EXPECT_EQ(CarbonStandInGetViewButtonState(viewB.control), kRight);
  CarbonStandInPostMouse(b.ref, kCarbonStandInMouseUp, 10, 10, 2, 0);
  CarbonStandInProcessEvents();
  EXPECT_EQ(CarbonStandInGetViewButtonState(viewA.control), 0u);
  EXPECT_EQ(CarbonStandInGetViewButtonState(viewB.control), 0u) << "its latch was taken";

  // A quick click in a, then one in b: each window sees its own once.
  CarbonStandInPostMouse(a.ref, kCarbonStandInMouseDown, 10, 10, 1, 0);
  CarbonStandInPostMouse(a.ref, kCarbonStandInMouseUp, 10, 10, 1, 0);
  CarbonStandInPostMouse(b.ref, kCarbonStandInMouseDown, 10, 10, 2, 0);
  CarbonStandInPostMouse(b.ref, kCarbonStandInMouseUp, 10, 10, 2, 0);
  CarbonStandInProcessEvents();
  EXPECT_EQ(CarbonStandInGetViewButtonState(viewB.control), kRight);
  EXPECT_EQ(CarbonStandInGetViewButtonState(viewA.control), kLeft);
  EXPECT_EQ(CarbonStandInGetViewButtonState(viewA.control), 0u);
  EXPECT_EQ(CarbonStandInGetViewButtonState(nullptr), 0u);
  EXPECT_EQ(log, "b:D10,10 b:U10,10 a:D10,10 a:U10,10 b:D10,10 b:U10,10 ");
}

// RunCurrentEventLoop takes one posted event per call, so a modal loop sees
// the press, the move and the release; with none left it quits.
TEST(CarbonViews, ModalLoopSeesEachEventThenQuits) {
  ManualClock clock;
  Window w;
  CarbonStandInPostMouse(w.ref, kCarbonStandInMouseDown, 5, 5, 1, cmdKey);
  CarbonStandInPostMouse(w.ref, kCarbonStandInMouseUp, 5, 5, 1, 0);
  UInt32 before = TickCount();
  EXPECT_EQ(RunCurrentEventLoop(0.5), noErr);
  EXPECT_EQ(GetCurrentEventButtonState(), kEventMouseButtonPrimaryMask);
  EXPECT_EQ(GetCurrentEventKeyModifiers(), cmdKey);
  EXPECT_EQ(CarbonStandInPendingInput(), 1u);
  EXPECT_EQ(RunCurrentEventLoop(0.5), noErr);
  EXPECT_EQ(GetCurrentEventButtonState(), 0u);
  EXPECT_EQ(RunCurrentEventLoop(0.5), eventLoopQuitErr);
  EXPECT_EQ(TickCount() - before, 90u);
}

TEST(CarbonViews, ViewsDrawIntoTheWindowPictureClippedToThemselves) {
  ManualClock clock;
  Window w;
  ControlRef root;
  GetRootControl(w.ref, &root);
  LoggingView view(root, Rect{10, 20, 30, 60}, 1.0, "v");
  cairo_surface_t *s = CarbonStandInCopyWindowSurface(w.ref);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Pixel(s, 20, 10), 0xffff00ffu);
  EXPECT_NE(Pixel(s, 19, 10), 0xffff00ffu);
  EXPECT_NE(Pixel(s, 60, 30), 0xffff00ffu);
  cairo_surface_destroy(s);
  // Partial drawing through a view stays inside it.
  cairo_t *cr = CarbonStandInBeginDrawing(view.control);
  ASSERT_NE(cr, nullptr);
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_paint(cr);
  CarbonStandInEndDrawing(view.control, cr);
  s = CarbonStandInCopyWindowSurface(w.ref);
  EXPECT_EQ(Pixel(s, 59, 29), 0xff00ff00u);
  EXPECT_NE(Pixel(s, 61, 29), 0xff00ff00u);
  cairo_surface_destroy(s);
  // Resizing a view asks for a redraw at the new size.
  SizeControl(view.control, 50, 20);
  s = CarbonStandInCopyWindowSurface(w.ref);
  EXPECT_EQ(Pixel(s, 65, 15), 0xffff00ffu);
  cairo_surface_destroy(s);
}

// A pop-up holds the input while it exists: posted presses and keys of any
// window reach its view, at the same place on the (headless) screen, inside
// the pop-up or not; disposing of it, or of its owner, gives the input back.
TEST(CarbonViews, PopUpHoldsTheInputWhileItExists) {
  ManualClock clock;
  Window owner(100, 80), other(50, 50);
  ASSERT_EQ(CarbonStandInMoveWindow(owner.ref, 200, 100), noErr);
  ASSERT_EQ(CarbonStandInMoveWindow(other.ref, 400, 100), noErr);
  ControlRef ownerRoot, otherRoot;
  GetRootControl(owner.ref, &ownerRoot);
  GetRootControl(other.ref, &otherRoot);
  std::string log;
  LoggingView inOwner(ownerRoot, Rect{10, 10, 70, 90}, 0.0, "owner");
  LoggingView inOther(otherRoot, Rect{0, 0, 50, 50}, 0.0, "other");
  inOwner.log = inOther.log = &log;
  SInt32 sw, sh, vx, vy;
  ASSERT_EQ(CarbonStandInGetScreenPlacement(inOwner.control, &sw, &sh, &vx, &vy), noErr);
  EXPECT_EQ(std::vector<SInt32>({sw, sh, vx, vy}), std::vector<SInt32>({1920, 1080, 210, 110}));

  WindowRef popUp = nullptr;
  ASSERT_EQ(CarbonStandInCreatePopUpWindow(owner.ref, 250, 150, 40, 30, "menu", &popUp), noErr);
  ControlRef popUpRoot;
  GetRootControl(popUp, &popUpRoot);
  LoggingView content(popUpRoot, Rect{0, 0, 30, 40}, 1.0, "menu");
  content.log = &log;
  CarbonStandInPostMouse(owner.ref, kCarbonStandInMouseDown, 60, 60, 1, 0); // screen 260,160
  CarbonStandInPostMouse(other.ref, kCarbonStandInMouseDown, 10, 10, 1, 0); // screen 410,110
  CarbonStandInPostMouse(owner.ref, kCarbonStandInMouseMoved, 5, 5, 0, 0);  // screen 205,105
  CarbonStandInPostKey(other.ref, kCarbonStandInKeyEscape, 0);
  CarbonStandInProcessEvents();
  EXPECT_EQ(log, "menu:D10,10 menu:D160,-40 menu:M-45,-45 menu:K65307 ");

  DisposeWindow(owner.ref); // its pop-up goes with it
  owner.ref = nullptr;
  log.clear();
  CarbonStandInPostMouse(other.ref, kCarbonStandInMouseDown, 10, 10, 1, 0);
  CarbonStandInProcessEvents();
  EXPECT_EQ(log, "other:D10,10 ");
  EXPECT_EQ(CarbonStandInCreatePopUpWindow(other.ref, 0, 0, 0, 10, "", &popUp), paramErr);
  EXPECT_EQ(CarbonStandInCreatePopUpWindow(nullptr, 0, 0, 10, 10, "", &popUp), paramErr);
}

TEST(CarbonViews, BadInputAnswersAnErrorNeverACrash) {
  WindowRef w = reinterpret_cast<WindowRef>(0x1234);
  ControlRef c = nullptr;
  struct Case {
    const char *name;
    OSStatus got, want;
  } cases[] = {
      {"zero width", CarbonStandInCreateWindow(kCarbonStandInHeadless, 0, 0, 10, "", &w), paramErr},
      {"huge height", CarbonStandInCreateWindow(kCarbonStandInHeadless, 0, 10, 9000, "", &w),
       paramErr},
      {"stale window root", GetRootControl(w, &c), errInvalidWindowRef},
      {"pane in stale window", CreateUserPaneControl(w, nullptr, 0, &c), paramErr},
      {"post to stale window", CarbonStandInPostMouse(w, kCarbonStandInMouseDown, 0, 0, 1, 0),
       paramErr},
      {"embed nothing", EmbedControl(nullptr, nullptr), paramErr},
      {"no timer proc", InstallEventLoopTimer(GetMainEventLoop(), 0, 0, nullptr, nullptr, nullptr),
       paramErr},
      {"png of stale window", CarbonStandInWriteWindowPNG(w, "/tmp/x.png"), paramErr},
  };
  for (const Case &k : cases)
    EXPECT_EQ(k.got, k.want) << k.name;
  Window good;
  EXPECT_EQ(CarbonStandInWriteWindowPNG(good.ref, "/nonexistent-dir/x.png"), ioErr);
  EXPECT_EQ(CarbonStandInGetXWindow(good.ref), 0u);
  EXPECT_FALSE(CarbonStandInWindowClosed(good.ref));
}

// A window keeps the scale factor it is given for its views; anything but a
// positive number is refused and leaves the factor as it was.
TEST(CarbonWindows, ScaleFactorIsAPositiveNumber) {
  Window w;
  EXPECT_EQ(CarbonStandInGetWindowScaleFactor(w.ref), 1.0) << "until set";
  EXPECT_EQ(CarbonStandInSetWindowScaleFactor(w.ref, 1.75), noErr);
  for (double bad : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(CarbonStandInSetWindowScaleFactor(w.ref, bad), paramErr) << bad;
    EXPECT_EQ(CarbonStandInGetWindowScaleFactor(w.ref), 1.75) << bad;
  }
  WindowRef stale = reinterpret_cast<WindowRef>(0x1234);
  EXPECT_EQ(CarbonStandInSetWindowScaleFactor(stale, 2.0), paramErr);
  EXPECT_EQ(CarbonStandInGetWindowScaleFactor(stale), 1.0);
}

// Without an X server to ask for Xft.dpi, the desktop's scale is GDK_SCALE
// when that is a positive number, else 1.
TEST(CarbonWindows, DesktopScaleFromGdkScale) {
  auto saved = [](const char *name) -> std::optional<std::string> {
    const char *v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const std::optional<std::string> display = saved("DISPLAY"), gdkScale = saved("GDK_SCALE");
  unsetenv("DISPLAY");
  const struct {
    const char *gdkScale; // nullptr: not set
    double want;
  } cases[] = {{"2", 2.0},  {"1.5", 1.5}, {"3", 3.0},  {nullptr, 1.0}, {"", 1.0},   {"0", 1.0},
               {"-2", 1.0}, {"x2", 1.0},  {"2x", 1.0}, {"nan", 1.0},   {"inf", 1.0}};
  for (const auto &c : cases) {
    if (c.gdkScale)
      setenv("GDK_SCALE", c.gdkScale, 1);
    else
      unsetenv("GDK_SCALE");
    EXPECT_EQ(CarbonStandInGetDesktopScaleFactor(), c.want) << (c.gdkScale ? c.gdkScale : "unset");
  }
  for (const auto &[name, value] : {std::pair{"DISPLAY", display}, {"GDK_SCALE", gdkScale}}) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
}

} // namespace
