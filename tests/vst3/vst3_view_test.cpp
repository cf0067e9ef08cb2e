// vorlen.vst3's view as a VST3 host shows it, on an X server of the test's
// own (Xvfb): created by the controller, scaled before and after it is
// attached (IPlugViewContentScaleSupport), attached into a host window and
// driven by the host's run loop alone (our Linux::IRunLoop), every handler
// and timer gone after removed(). A knob dragged with a real pointer
// (xdotool) for 1.5 s never holds the host (no run-loop callback over
// 20 ms of the thread's own time) and reaches the host as one edit
// gesture: beginEdit, the performEdits, endEdit. A host change of a
// parameter shows on the panel. Skipped without Xvfb or xdotool.
#include "vst3_host.h"

#include "support/config_folder.h"
#include "support/spawn.h"

#include "PluginParams.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vst3host;
using vorlen_vst3::kBypassId;

// The run-queue wait of this thread so far, in nanoseconds: subtracted from
// a callback's wall time, so a busy machine does not count as the plug-in's.
long long WaitedForCpu() {
  std::ifstream stat("/proc/thread-self/schedstat");
  long long running = 0, waiting = 0;
  return stat >> running >> waiting ? waiting : 0;
}

// The panel draws text; the process-wide font caches are released once every
// test has run, as a program does at its exit.
struct FontCaches : ::testing::Environment {
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};
const auto *const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

// An X server of this program's own, started once.
class XServer {
public:
  static XServer &Get() {
    static XServer d;
    return d;
  }
  bool Ok() const { return display_ != nullptr; }
  const std::string &Why() const { return why_; }
  ::Display *X() const { return display_; }
  ~XServer() {
    if (display_)
      XCloseDisplay(display_);
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }

private:
  XServer() {
    if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1")) {
      why_ = "Xvfb or xdotool is missing (scripts/setup installs both)";
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      why_ = "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"Xvfb",        "-displayfd", "3",   "-noreset",   "-screen", "0",
                                  "1280x800x24", "-nolisten",  "tcp", "-extension", "MIT-SHM"};
    const pid_t server = testsupport::Spawn(std::move(args), &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (server < 0) {
      why_ = "Xvfb does not start";
      close(fds[0]);
      return;
    }
    server_ = server;
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (number.empty()) {
      why_ = "Xvfb gives no display";
      return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    display_ = XOpenDisplay(nullptr);
    if (!display_)
      why_ = "Xvfb does not answer on :" + number;
  }
  pid_t server_ = 0;
  ::Display *display_ = nullptr;
  std::string why_;
};

class Vst3View : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(Module::Get().factory, nullptr) << Module::Get().error;
    if (!XServer::Get().Ok())
      GTEST_SKIP() << XServer::Get().Why();
    x = XServer::Get().X();
    parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1000, 700, 0, 0, 0);
    XMapWindow(x, parent);
    XSync(x, False);
    ASSERT_TRUE(vst);
    vst.handler.runLoop = &loop;
    frame.runLoop = &loop;
    view = Ptr<IPlugView>::Adopt(vst.controller->createView(ViewType::kEditor));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
  }
  void TearDown() override {
    if (view) {
      view->removed();
      view->setFrame(nullptr);
      view = Ptr<IPlugView>();
    }
    if (x && parent) {
      XDestroyWindow(x, parent);
      XSync(x, False);
    }
  }

  // The panel's window: the parent's one child.
  Window Child() {
    Window root = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(x, parent, &root, &up, &children, &n);
    const Window w = n == 1 ? children[0] : 0;
    if (children)
      XFree(children);
    return w;
  }
  // The pixels of a panel rectangle (panel pixels at `scale`), as drawn.
  std::vector<unsigned long> Pixels(const panel::Box &box, double scale) {
    const int l = panel::DeviceLength(box.left, scale), t = panel::DeviceLength(box.top, scale);
    const int w = panel::DeviceLength(box.Width(), scale);
    const int h = panel::DeviceLength(box.Height(), scale);
    std::vector<unsigned long> px;
    XImage *image = XGetImage(x, Child(), l, t, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image)
      return px;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        px.push_back(XGetPixel(image, i, j));
    XDestroyImage(image);
    return px;
  }
  void Attach() {
    ASSERT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    ASSERT_EQ(view->attached(reinterpret_cast<void *>(parent), kPlatformTypeX11EmbedWindowID),
              kResultOk);
  }
  // A block through the processor, with the host's points.
  void Block(ParamChanges &changes) {
    std::vector<float> in(512, 0.1f), outL(512), outR(512);
    ASSERT_EQ(vst.Process(in.data(), in.data(), outL.data(), outR.data(), 512, &changes),
              kResultOk);
  }

  testhost::ConfigFolder config;
  ::Display *x = nullptr;
  Window parent = 0;
  Instance vst;
  RunLoop loop;
  Frame frame;
  Ptr<IPlugView> view;
};

// Scaled before attached, then after: 920 x 580 at 2, the host asked for
// each new size; the run loop drives it (a descriptor handler and a timer),
// and removed() takes both back and the panel's window away.
TEST_F(Vst3View, AttachesAtItsScaleAndRunsFromTheHostsRunLoopAlone) {
  auto scaling = Ptr<IPlugViewContentScaleSupport>::Query(view.get());
  ASSERT_TRUE(scaling);
  ASSERT_EQ(scaling->setContentScaleFactor(2.0), kResultTrue);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultOk);
  EXPECT_EQ(size.getWidth(), 920);
  EXPECT_EQ(size.getHeight(), 580);
  EXPECT_EQ(view->canResize(), kResultFalse);
  EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);

  Attach();
  EXPECT_EQ(loop.timers.size(), 1u);
  EXPECT_EQ(loop.handlers.size(), 1u);
  loop.Run(300);
  EXPECT_GT(loop.timerCalls, 5);
  ASSERT_NE(Child(), Window(0)) << "no panel window in the host's";
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(x, Child(), &a));
  EXPECT_EQ(a.width, 920);
  EXPECT_EQ(a.height, 580);
  EXPECT_EQ(a.map_state, IsViewable);

  // A quarter step after attached: the host is asked for the new size.
  frame.resizes.clear();
  ASSERT_EQ(scaling->setContentScaleFactor(1.5), kResultTrue);
  loop.Run(100);
  ASSERT_FALSE(frame.resizes.empty());
  EXPECT_EQ(frame.resizes.back().getWidth(), 690);
  EXPECT_EQ(frame.resizes.back().getHeight(), 435);
  ASSERT_EQ(view->getSize(&size), kResultOk);
  EXPECT_EQ(size.getWidth(), 690);

  ASSERT_EQ(view->removed(), kResultOk);
  EXPECT_TRUE(loop.timers.empty()) << "a timer left registered";
  EXPECT_TRUE(loop.handlers.empty()) << "an event handler left registered";
  XSync(x, False);
  EXPECT_EQ(Child(), Window(0)) << "the panel's window outlived removed()";
  EXPECT_TRUE(vst.handler.trace.empty()) << "the untouched panel edited: " << vst.handler.trace;
}

// Without a run loop nothing could drive the panel: attached() refuses.
TEST_F(Vst3View, RefusesAHostWithoutARunLoop) {
  frame.runLoop = nullptr;
  vst.handler.runLoop = nullptr;
  EXPECT_NE(view->attached(reinterpret_cast<void *>(parent), kPlatformTypeX11EmbedWindowID),
            kResultOk);
  EXPECT_EQ(Child(), Window(0));
}

// A knob dragged for 1.5 s at scale 2 while the host runs its loop: no
// callback holds the host, and the host gets one gesture with the ride.
TEST_F(Vst3View, DragIsOneEditGestureAndNeverHoldsTheHost) {
  auto scaling = Ptr<IPlugViewContentScaleSupport>::Query(view.get());
  ASSERT_TRUE(scaling);
  ASSERT_EQ(scaling->setContentScaleFactor(2.0), kResultTrue);
  ParamChanges host;
  host.Add(kSwell, 0, 0.0);
  Block(host); // the host's Swell at 0
  vst.controller->setParamNormalized(kSwell, 0.0);
  Attach();
  loop.Run(400); // mapped and drawn
  vst.handler.trace.clear();
  vst.handler.performed.clear();
  loop.longestMs = 0;

  // From the Swell knob's centre: 15 moves of 16 px up (8 panel pixels), 0.1 s apart.
  const double scale = 2.0;
  const std::string cx = std::to_string(int(ParamInfo[kSwell].control.box.CenterX() * scale));
  const int cy = int(ParamInfo[kSwell].control.box.CenterY() * scale);
  std::vector<std::string> args{"xdotool", "mousemove", cx, std::to_string(cy), "mousedown", "1"};
  for (int i = 1; i <= 15; ++i)
    for (const std::string &a : {std::string("sleep"), std::string("0.1"), std::string("mousemove"),
                                 cx, std::to_string(cy - 16 * i)})
      args.push_back(a);
  for (const char *a : {"sleep", "0.1", "mouseup", "1"})
    args.push_back(a);
  const pid_t xdotool = testsupport::Spawn(std::move(args));
  ASSERT_GT(xdotool, 0) << "xdotool does not start";
  int status = 0;
  double longest = 0;
  for (int after = 0; after < 20;) { // 20 more slices once xdotool is done
    if (after > 0 || waitpid(xdotool, &status, WNOHANG) != 0)
      ++after;
    const long long waited = WaitedForCpu();
    const double before = loop.longestMs;
    loop.longestMs = 0;
    loop.Run(10);
    longest = std::max(longest, loop.longestMs - double(WaitedForCpu() - waited) / 1e6);
    loop.longestMs = std::max(before, loop.longestMs);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
  EXPECT_LT(longest, 20.0) << "a run-loop callback held the host (longest " << loop.longestMs
                           << " ms by the clock)";

  // The Swell edits: B first, E last, only P between, at least 5 of them.
  std::string order;
  for (size_t at = 0; (at = vst.handler.trace.find_first_of("BPE", at)) != std::string::npos;
       ++at) {
    const size_t end = vst.handler.trace.find(' ', at);
    if (vst.handler.trace.substr(at + 1, end - at - 1) == std::to_string(kSwell))
      order += vst.handler.trace[at];
  }
  ASSERT_GE(order.size(), 7u) << vst.handler.trace;
  EXPECT_EQ(order.front(), 'B') << order;
  EXPECT_EQ(order.back(), 'E') << order;
  EXPECT_EQ(order.find_first_not_of('P', 1), order.size() - 1) << order;
  ASSERT_FALSE(vst.handler.performed.empty());
  EXPECT_GT(vst.handler.performed.back().second, 0.3) << "the ride ends up the knob";
  EXPECT_EQ(vst.controller->getParamNormalized(kSwell), vst.handler.performed.back().second);
  std::printf("drag: longest run-loop callback %.2f ms (%.2f ms by the clock), %zu edits\n",
              longest, loop.longestMs, order.size() - 2);
}

// Runs xdotool with `args` while the host's run loop goes on, and a while after.
void DriveWhileRunning(RunLoop &loop, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  const pid_t xdotool = testsupport::Spawn(std::move(args));
  ASSERT_GT(xdotool, 0) << "xdotool does not start";
  int status = 0;
  while (waitpid(xdotool, &status, WNOHANG) == 0)
    loop.Run(10);
  loop.Run(200);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
}

// MIDI learn on the panel, as a user does it: a right click on the Sustain
// knob, "MIDI Learn" in its menu; the next controller the host maps through
// IMidiMapping is learnt, and from then on moves Sustain, which the host
// hears of as an output change.
TEST_F(Vst3View, ALearnOnThePanelThenControlChangesThroughTheMapping) {
  Attach();
  loop.Run(300);
  const int cx = int(ParamInfo[kSustain].control.box.CenterX()),
            cy = int(ParamInfo[kSustain].control.box.CenterY());
  // The menu opens at the click: its fourth row (after a margin of 3 and
  // rows of 18 panel pixels) is "MIDI Learn".
  DriveWhileRunning(loop, {"mousemove", std::to_string(cx), std::to_string(cy), "click", "3",
                           "sleep", "0.3", "mousemove", std::to_string(cx + 30),
                           std::to_string(cy + 3 + 3 * 18 + 9), "sleep", "0.1", "click", "1"});
  auto mapping = Ptr<IMidiMapping>::Query(vst.controller.get());
  ASSERT_TRUE(mapping);
  ParamID cc = 0;
  ASSERT_EQ(mapping->getMidiControllerAssignment(0, 3, 30, cc), kResultTrue);
  ParamChanges learn;
  learn.Add(cc, 100, 64 / 127.0); // the controller the learn takes
  Block(learn);
  for (float v : {100.0f, 5.0f}) {
    ParamChanges move, reported;
    move.Add(cc, 10, v / 127.0);
    std::vector<float> in(512, 0.1f), outL(512), outR(512);
    ASSERT_EQ(vst.Process(in.data(), in.data(), outL.data(), outR.data(), 512, &move, &reported),
              kResultOk);
    int32 offset = 0;
    ParamValue value = 0;
    ASSERT_TRUE(reported.Last(kSustain, offset, value)) << "controller value " << v;
    EXPECT_EQ(float(value), v * 0.007874016f);
  }
  loop.Run(300); // the map file is written by the effect's own saver
  EXPECT_NE(config.ReadMap().find("Sustain=30"), std::string::npos) << config.ReadMap();
}

// The host turns Head 1 on (a point its automation plays): the panel shows
// it; the host's bypass darkens nothing it should not and is noted. What the
// host sets is never sent back as an edit.
TEST_F(Vst3View, HostChangesShowOnThePanel) {
  Attach();
  loop.Run(300);
  const std::vector<unsigned long> off = Pixels(ParamInfo[kHead1].control.box, 1.0);
  ASSERT_FALSE(off.empty());
  ParamChanges host;
  host.Add(kHead1, 0, 1.0);
  Block(host);
  vst.controller->setParamNormalized(kHead1, 1.0);
  loop.Run(300);
  EXPECT_NE(Pixels(ParamInfo[kHead1].control.box, 1.0), off)
      << "the switch does not show the host's value";
  vst.controller->setParamNormalized(kBypassId, 1.0);
  loop.Run(200);
  EXPECT_TRUE(vst.handler.trace.empty()) << "host values came back as edits: " << vst.handler.trace;
}

} // namespace
