// The panel's pictures as the build draws them into the bundle, at every scale the panel shows
// them at: the sizes the panel relies on (a wrong size breaks it without a word), the knob
// pointer's sweep through the strip, and the head switch's two states in the order the switch
// reads them.
#include "PanelGeometry.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// A picture resource as drawn for the scale of a step: bmp00101.png at scale 1,
// bmp00101@1.25x.png at the next step, and so on.
struct Drawn {
  std::string name;
  double scale;
  Surface surface;
};
Drawn Load(int resource, int step) {
  const double scale = panel::ScaleAt(step);
  char name[32];
  if (step == 0)
    std::snprintf(name, sizeof name, "bmp%05d.png", resource);
  else
    std::snprintf(name, sizeof name, "bmp%05d@%gx.png", resource, scale);
  std::string path = std::string(VORLEN_BUNDLE_PATH) + "/Contents/Resources/" + name;
  return {name, scale,
          Surface(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy)};
}
int Length(double panelPixels, double scale) { return panel::DeviceLength(panelPixels, scale); }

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

using panel::kKnobFrames;

TEST(Artwork, PictureSizes) {
  for (int step = 0; step < panel::kNumScales; ++step) {
    const double scale = panel::ScaleAt(step);
    const struct {
      int resource;
      int width, height;
      bool atLeast; // the size is a minimum, not exact
    } cases[] = {
        // The controls reach x = 459 and y = 288.
        {panel::kBackgroundPicture, Length(panel::kWidth, scale), Length(panel::kHeight, scale),
         true},
        // Each frame and state on whole device pixels: as many as the kit draws it on.
        {panel::kKnobStripPicture, Length(panel::kKnobSize, scale),
         Length(panel::kKnobSize, scale) * kKnobFrames, false},
        {panel::kSwitchPicture, Length(panel::kSwitchWidth, scale),
         2 * Length(panel::kSwitchHeight, scale), false},
    };
    for (const auto &c : cases) {
      Drawn d = Load(c.resource, step);
      ASSERT_EQ(cairo_surface_status(d.surface.get()), CAIRO_STATUS_SUCCESS) << d.name;
      int w = cairo_image_surface_get_width(d.surface.get());
      int h = cairo_image_surface_get_height(d.surface.get());
      if (c.atLeast) {
        EXPECT_GE(w, c.width) << d.name;
        EXPECT_GE(h, c.height) << d.name;
      } else {
        EXPECT_EQ(w, c.width) << d.name;
        EXPECT_EQ(h, c.height) << d.name;
      }
    }
    // The information screen is drawn at the panel's top left: it must fit on the panel.
    Drawn background = Load(panel::kBackgroundPicture, step);
    Drawn info = Load(panel::kInfoPicture, step);
    ASSERT_EQ(cairo_surface_status(info.surface.get()), CAIRO_STATUS_SUCCESS) << info.name;
    EXPECT_GT(cairo_image_surface_get_width(info.surface.get()), 0);
    EXPECT_LE(cairo_image_surface_get_width(info.surface.get()),
              cairo_image_surface_get_width(background.surface.get()))
        << info.name;
    EXPECT_LE(cairo_image_surface_get_height(info.surface.get()),
              cairo_image_surface_get_height(background.surface.get()))
        << info.name;
  }
}

// Frame i shows value i / 48: the white pointer turns clockwise, frame by frame, from about
// 135 degrees left of straight up to 135 degrees right of it. Only opaque pixels change between
// frames, so drawing one frame over another leaves no trace of the old pointer.
TEST(Artwork, KnobPointerSweepsClockwiseFrameByFrame) {
  for (int step = 0; step < panel::kNumScales; ++step) {
    Drawn strip = Load(panel::kKnobStripPicture, step);
    SCOPED_TRACE(strip.name);
    ASSERT_EQ(cairo_surface_status(strip.surface.get()), CAIRO_STATUS_SUCCESS);
    const int size = Length(panel::kKnobSize, strip.scale);
    ASSERT_EQ(cairo_image_surface_get_height(strip.surface.get()), size * kKnobFrames);
    double degrees[kKnobFrames];
    for (int frame = 0; frame < kKnobFrames; ++frame) {
      double sx = 0, sy = 0;
      int count = 0;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          Pixel p = At(strip.surface.get(), x, frame * size + y);
          if (p.a > 0.9 && p.r > 0.85 && p.g > 0.85 && p.b > 0.85) {
            sx += x + 0.5 - size / 2.0;
            sy += y + 0.5 - size / 2.0;
            ++count;
          }
        }
      ASSERT_GE(count, 5) << "frame " << frame << " has no visible pointer";
      int alphaChanges = 0;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          alphaChanges +=
              At(strip.surface.get(), x, frame * size + y).a != At(strip.surface.get(), x, y).a;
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
}

// The switch shows its upper half when off and its lower half when on; only "on" is lit amber.
TEST(Artwork, SwitchOffAboveOnBelow) {
  for (int step = 0; step < panel::kNumScales; ++step) {
    Drawn s = Load(panel::kSwitchPicture, step);
    SCOPED_TRACE(s.name);
    ASSERT_EQ(cairo_surface_status(s.surface.get()), CAIRO_STATUS_SUCCESS);
    const int width = Length(panel::kSwitchWidth, s.scale);
    const int height = Length(panel::kSwitchHeight, s.scale);
    ASSERT_EQ(cairo_image_surface_get_height(s.surface.get()), 2 * height);
    int lit[2] = {0, 0};
    for (int half = 0; half < 2; ++half)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          Pixel p = At(s.surface.get(), x, half * height + y);
          if (p.r > 0.8 && p.g > 0.4 && p.b < 0.5 && p.r - p.b > 0.4)
            ++lit[half];
        }
    EXPECT_EQ(lit[0], 0) << "the off state (upper half) is lit";
    EXPECT_GE(lit[1], 30) << "the on state (lower half) is not lit";
  }
}

} // namespace
