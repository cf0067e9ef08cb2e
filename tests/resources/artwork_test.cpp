// The panel's pictures as the build draws them into the bundle: the sizes the panel relies on
// (a wrong size breaks it without a word), the knob pointer's sweep through the strip, and the
// head switch's two states in the order the switch reads them.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface Load(const std::string &name) {
  std::string path = std::string(VORLEN_BUNDLE_PATH) + "/Contents/Resources/" + name;
  return Surface(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
}

struct Pixel {
  double r, g, b, a; // not premultiplied, 0 to 1
};

Pixel At(cairo_surface_t *s, int x, int y) {
  const unsigned char *row =
      cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  uint32_t v = reinterpret_cast<const uint32_t *>(row)[x];
  double a = (v >> 24) / 255.0;
  if (a == 0)
    return {0, 0, 0, 0};
  return {((v >> 16) & 255) / 255.0 / a, ((v >> 8) & 255) / 255.0 / a, (v & 255) / 255.0 / a, a};
}

constexpr int kKnobSize = 23, kKnobFrames = 49;
constexpr int kSwitchWidth = 24, kSwitchHeight = 14;

TEST(Artwork, PictureSizes) {
  const struct {
    const char *name;
    int width, height;
    bool atLeast; // the size is a minimum, not exact
  } cases[] = {
      {"bmp00101.png", 460, 290, true}, // the controls reach x = 459 and y = 288
      {"bmp00103.png", kKnobSize, kKnobSize * kKnobFrames, false},
      {"bmp00104.png", kSwitchWidth, 2 * kSwitchHeight, false},
  };
  for (const auto &c : cases) {
    Surface s = Load(c.name);
    ASSERT_EQ(cairo_surface_status(s.get()), CAIRO_STATUS_SUCCESS) << c.name;
    int w = cairo_image_surface_get_width(s.get()), h = cairo_image_surface_get_height(s.get());
    if (c.atLeast) {
      EXPECT_GE(w, c.width) << c.name;
      EXPECT_GE(h, c.height) << c.name;
    } else {
      EXPECT_EQ(w, c.width) << c.name;
      EXPECT_EQ(h, c.height) << c.name;
    }
  }
  // The information screen is drawn at the panel's top left: it must fit on the panel.
  Surface background = Load("bmp00101.png"), info = Load("bmp00102.png");
  ASSERT_EQ(cairo_surface_status(info.get()), CAIRO_STATUS_SUCCESS);
  EXPECT_GT(cairo_image_surface_get_width(info.get()), 0);
  EXPECT_LE(cairo_image_surface_get_width(info.get()),
            cairo_image_surface_get_width(background.get()));
  EXPECT_LE(cairo_image_surface_get_height(info.get()),
            cairo_image_surface_get_height(background.get()));
}

// Frame i shows value i / 48: the white pointer turns clockwise, frame by frame, from about
// 135 degrees left of straight up to 135 degrees right of it. Only opaque pixels change between
// frames, so drawing one frame over another leaves no trace of the old pointer.
TEST(Artwork, KnobPointerSweepsClockwiseFrameByFrame) {
  Surface strip = Load("bmp00103.png");
  ASSERT_EQ(cairo_surface_status(strip.get()), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_height(strip.get()), kKnobSize * kKnobFrames);
  double degrees[kKnobFrames];
  for (int frame = 0; frame < kKnobFrames; ++frame) {
    double sx = 0, sy = 0;
    int count = 0;
    for (int y = 0; y < kKnobSize; ++y)
      for (int x = 0; x < kKnobSize; ++x) {
        Pixel p = At(strip.get(), x, frame * kKnobSize + y);
        if (p.a > 0.9 && p.r > 0.85 && p.g > 0.85 && p.b > 0.85) {
          sx += x + 0.5 - kKnobSize / 2.0;
          sy += y + 0.5 - kKnobSize / 2.0;
          ++count;
        }
      }
    ASSERT_GE(count, 5) << "frame " << frame << " has no visible pointer";
    int alphaChanges = 0;
    for (int y = 0; y < kKnobSize; ++y)
      for (int x = 0; x < kKnobSize; ++x)
        alphaChanges += At(strip.get(), x, frame * kKnobSize + y).a != At(strip.get(), x, y).a;
    EXPECT_EQ(alphaChanges, 0) << "frame " << frame << " changes the knob's transparent edge";
    degrees[frame] = std::atan2(sx, -sy) * 180 / M_PI; // clockwise from straight up
    if (frame > 0) {
      EXPECT_GT(degrees[frame], degrees[frame - 1]) << "frame " << frame;
    }
  }
  const struct {
    int frame;
    double degrees, tolerance;
  } marks[] = {{0, -135, 10}, {kKnobFrames / 2, 0, 5}, {kKnobFrames - 1, 135, 10}};
  for (const auto &m : marks)
    EXPECT_NEAR(degrees[m.frame], m.degrees, m.tolerance) << "frame " << m.frame;
}

// The switch shows its upper half when off and its lower half when on; only "on" is lit amber.
TEST(Artwork, SwitchOffAboveOnBelow) {
  Surface s = Load("bmp00104.png");
  ASSERT_EQ(cairo_surface_status(s.get()), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_height(s.get()), 2 * kSwitchHeight);
  int lit[2] = {0, 0};
  for (int half = 0; half < 2; ++half)
    for (int y = 0; y < kSwitchHeight; ++y)
      for (int x = 0; x < kSwitchWidth; ++x) {
        Pixel p = At(s.get(), x, half * kSwitchHeight + y);
        if (p.r > 0.8 && p.g > 0.4 && p.b < 0.5 && p.r - p.b > 0.4)
          ++lit[half];
      }
  EXPECT_EQ(lit[0], 0) << "the off state (upper half) is lit";
  EXPECT_GE(lit[1], 30) << "the on state (lower half) is not lit";
}

} // namespace
