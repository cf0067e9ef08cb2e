// The face kit's view host as a plug-in face uses it, headless on the loop's
// manual clock: the panel's size at each scale (920 x 580 at 2) and a scale
// changed on an open panel, the gesture order a host's automation needs
// (begin, values, the last value, end), the rule that nothing is reported
// merely because the unit has not caught up with the host, and the power lamp
// following the host's bypass.
#include "../frame/render_fixture.h"

#include "Editor.h"
#include "PluginParams.h"
#include "ViewHost.h"

#include <Carbon/CarbonStandIn.h>

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using vorlen_hosts::ViewHost;
using vorlen_hosts::ViewWindow;

const char *const kArtwork = VORLEN_BUNDLE_PATH "/Contents/Resources";

// What the panel told the face, as a compact trace: "B0 V0=0.5 E0 R920x580".
struct Face : ViewHost::Client {
  std::string trace;
  bool caughtUp = true;
  void BeginGesture(uint32_t id) override { trace += "B" + std::to_string(id) + " "; }
  void EndGesture(uint32_t id) override { trace += "E" + std::to_string(id) + " "; }
  void ParameterChanged(uint32_t id, float value) override {
    char v[32];
    std::snprintf(v, sizeof v, "%g", double(value));
    trace += "V" + std::to_string(id) + "=" + v + " ";
  }
  void ResizeRequested(int32_t w, int32_t h) override {
    trace += "R" + std::to_string(w) + "x" + std::to_string(h) + " ";
  }
  bool UnitHasTakenHostValue(uint32_t, float) override { return caughtUp; }
};

class ViewHostTest : public ::testing::Test {
protected:
  void SetUp() override {
    static Component editor = RegisterVorlenEditorInProcess();
    ASSERT_NE(editor, nullptr);
    CarbonStandInUseManualClock(true);
    RunCurrentEventLoop(0); // no mouse button held from a test before
    VSTGUIStandInSetPictureFolder(kArtwork);
    host.emplace(testhost::VorlenComponent(), 2, 2);
    ASSERT_EQ(host->Initialize(), noErr);
  }
  void TearDown() override {
    view.Close();
    host.reset();
    CarbonStandInUseManualClock(false);
    VSTGUIStandInSetPictureFolder(nullptr);
  }
  void Open() {
    ViewHost::Options o;
    o.window = ViewWindow::kHeadless;
    ASSERT_TRUE(view.Open(host->unit, o).Ok());
    CarbonStandInAdvanceClock(0.3); // past the panel's start-up ticks
  }
  float Param(AudioUnitParameterID id) {
    AudioUnitParameterValue v = -1;
    AudioUnitGetParameter(host->unit, id, kAudioUnitScope_Global, 0, &v);
    return v;
  }
  // Every parameter's value as the host's.
  void HostHoldsTheUnitsValues() {
    for (uint32_t i = 0; i < kNumParams; ++i)
      view.SetHostValue(i, Param(i));
  }
  void Post(CarbonStandInMouseKind kind, double px, double py, UInt32 button = 1) {
    CarbonStandInPostMouse(view.Window(), kind, SInt32(std::lround(px * view.Scale())),
                           SInt32(std::lround(py * view.Scale())), button, 0);
  }
  // The mean of the red, green and blue of the lamp's lens (0 to 255).
  double LampBrightness() {
    cairo_surface_t *s = CarbonStandInCopyWindowSurface(view.Window());
    if (!s)
      return -1;
    const double scale = view.Scale();
    const int r = int(panel::kLampLens * scale * 0.6);
    const int cx = int(panel::kLampX * scale), cy = int(panel::kLampY * scale);
    double sum = 0;
    for (int y = cy - r; y < cy + r; ++y)
      for (int x = cx - r; x < cx + r; ++x) {
        const UInt32 p = reinterpret_cast<const UInt32 *>(cairo_image_surface_get_data(s) +
                                                          y * cairo_image_surface_get_stride(s))[x];
        sum += double(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
      }
    cairo_surface_destroy(s);
    return sum / (4.0 * r * r);
  }

  std::optional<rendertest::Host> host;
  Face face;
  ViewHost view{face};
};

// The size at a scale before and after opening, the size asked of the host,
// and a new scale on an open panel: the view rebuilt, the new size asked.
TEST_F(ViewHostTest, SizeFollowsTheScale) {
  const struct {
    double asked, shown;
    int width, height;
  } cases[] = {{1, 1, 460, 290}, {2, 2, 920, 580},  {2.1, 2, 920, 580},  {1.3, 1.25, 575, 363},
               {0, 1, 460, 290}, {-2, 1, 460, 290}, {3.5, 3, 1380, 870}, {NAN, 1, 460, 290}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.asked);
    face.trace.clear();
    ASSERT_TRUE(view.SetScale(c.asked).Ok());
    EXPECT_EQ(view.Scale(), c.shown);
    EXPECT_EQ(view.Width(), c.width);
    EXPECT_EQ(view.Height(), c.height);
    Open();
    const std::string size = "R" + std::to_string(c.width) + "x" + std::to_string(c.height) + " ";
    EXPECT_EQ(face.trace, size);
    SInt32 w = 0, h = 0;
    CarbonStandInGetWindowSize(view.Window(), &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(view.ConnectionFd(), -1) << "a headless window has no X connection";
    view.Close();
  }
  ASSERT_TRUE(view.SetScale(1).Ok());
  Open();
  face.trace.clear();
  ASSERT_TRUE(view.SetScale(2).Ok());
  EXPECT_EQ(face.trace, "R920x580 ");
  SInt32 w = 0, h = 0;
  CarbonStandInGetWindowSize(view.Window(), &w, &h);
  EXPECT_EQ(w, 920);
  // The rebuilt panel answers at its new scale: a click on Head 1.
  CarbonStandInAdvanceClock(0.3);
  HostHoldsTheUnitsValues();
  const float head1 = Param(kHead1);
  Post(kCarbonStandInMouseDown, ParamInfo[kHead1].control.box.CenterX(),
       ParamInfo[kHead1].control.box.CenterY());
  Post(kCarbonStandInMouseUp, ParamInfo[kHead1].control.box.CenterX(),
       ParamInfo[kHead1].control.box.CenterY());
  view.Idle();
  EXPECT_EQ(Param(kHead1), 1.0f - head1);
}

// A drag: begin, the values as the knob moves (each idle reports what moved),
// the last value, then the end; nothing more once the host holds it.
TEST_F(ViewHostTest, GestureIsBeginValuesEnd) {
  ASSERT_TRUE(view.SetScale(2).Ok());
  Open();
  HostHoldsTheUnitsValues();
  view.Idle();
  face.trace.clear();
  const panel::Box &k = ParamInfo[kSwell].control.box;
  Post(kCarbonStandInMouseDown, k.CenterX(), k.CenterY());
  view.Idle();
  for (int step = 1; step <= 3; ++step) {
    Post(kCarbonStandInMouseMoved, k.CenterX(), k.CenterY() - 5 * step);
    view.Idle();
  }
  Post(kCarbonStandInMouseMoved, k.CenterX(), k.CenterY() - 20);
  Post(kCarbonStandInMouseUp, k.CenterX(), k.CenterY() - 20);
  view.Idle();
  view.Idle();
  // B0, three values from the idles, the release's value, E0.
  const std::string &t = face.trace;
  ASSERT_EQ(t.rfind("B0 ", 0), 0u) << t;
  EXPECT_EQ(t.substr(t.size() - 3), "E0 ") << t;
  size_t values = 0;
  for (size_t at = t.find("V0="); at != std::string::npos; at = t.find("V0=", at + 1))
    ++values;
  EXPECT_EQ(values, 4u) << t;
  char last[32];
  std::snprintf(last, sizeof last, "V0=%g E0 ", double(Param(kSwell)));
  EXPECT_NE(t.find(last), std::string::npos) << "the last value before the end: " << t;
  EXPECT_EQ(t.find("V1"), std::string::npos) << t;

  // The panel closes in the middle of a drag: the gesture ends with its last
  // value.
  face.trace.clear();
  Post(kCarbonStandInMouseDown, k.CenterX(), k.CenterY());
  Post(kCarbonStandInMouseMoved, k.CenterX(), k.CenterY() + 10);
  CarbonStandInProcessEvents();
  view.Close();
  std::snprintf(last, sizeof last, "B0 V0=%g E0 ", double(Param(kSwell)));
  EXPECT_EQ(face.trace, last);
}

// The unit holds other values than the host (it has not taken the host's
// restored values in): nothing is reported while it has not caught up, even
// when the unit moves; a gesture on the panel is reported all the same; once
// caught up, the unit's own value is. A parameter whose host value was never
// told is reported only when it moves.
TEST_F(ViewHostTest, NothingReportedUntilTheUnitHasCaughtUp) {
  Open();
  face.trace.clear();
  face.caughtUp = false;
  view.SetHostValue(kSwell, 0.8f);
  view.SetHostValue(kSustain, 0.25f);
  view.SetHostValue(kHead1, 1.0f);
  for (int i = 0; i < 5; ++i) {
    view.Idle();
    CarbonStandInAdvanceClock(0.05);
  }
  EXPECT_EQ(face.trace, "");
  ASSERT_EQ(AudioUnitSetParameter(host->unit, kSwell, kAudioUnitScope_Global, 0, 0.3f, 0), noErr);
  view.Idle();
  EXPECT_EQ(face.trace, "") << "the unit moved while it had not caught up";

  // A click on Head 2 (host value never told: it moves, so it is news).
  Post(kCarbonStandInMouseDown, ParamInfo[kHead2].control.box.CenterX(),
       ParamInfo[kHead2].control.box.CenterY());
  Post(kCarbonStandInMouseUp, ParamInfo[kHead2].control.box.CenterX(),
       ParamInfo[kHead2].control.box.CenterY());
  view.Idle();
  EXPECT_EQ(face.trace, "B5 V5=1 E5 ");

  // Caught up: where the unit's own values differ from the host's, they are
  // reported (a learnt controller's Swell; Sustain and Head 1 as a restore of
  // the unit's state left them).
  face.trace.clear();
  face.caughtUp = true;
  view.Idle();
  Face expected;
  expected.ParameterChanged(kSwell, 0.3f);
  expected.ParameterChanged(kSustain, Param(kSustain));
  expected.ParameterChanged(kHead1, Param(kHead1));
  EXPECT_EQ(face.trace, expected.trace);
  face.trace.clear();
  view.Idle();
  EXPECT_EQ(face.trace, "") << "reported twice";
}

// Lit while the host plays the echo, dark while it bypasses it, also when the
// bypass was told before the panel opened.
TEST_F(ViewHostTest, PowerLampFollowsTheHostsBypass) {
  ASSERT_TRUE(view.SetScale(2).Ok());
  view.SetBypassed(true);
  Open();
  view.Idle();
  const double darkAtOpen = LampBrightness();
  view.SetBypassed(false);
  CarbonStandInAdvanceClock(0.1);
  view.Idle();
  const double lit = LampBrightness();
  view.SetBypassed(true);
  CarbonStandInAdvanceClock(0.1);
  view.Idle();
  const double dark = LampBrightness();
  // Kept for a look by eye: the panel at scale 2, bypassed.
  const std::string out = VORLEN_BINARY_DIR "/test-output";
  std::filesystem::create_directories(out);
  EXPECT_EQ(CarbonStandInWriteWindowPNG(view.Window(), (out + "/panel-bypassed@2x.png").c_str()),
            noErr);
  EXPECT_GT(lit, 150);
  EXPECT_LT(darkAtOpen, 90);
  EXPECT_NEAR(dark, darkAtOpen, 1.0);
}

} // namespace
