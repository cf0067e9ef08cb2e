// The echo panel's geometry: its size, the picture resources with their cell
// sizes, the areas that are not a parameter's control, and the scales its
// pictures are drawn at (each control's rectangle is in its parameter's row,
// PluginParams.h). The one home of these numbers: the artwork program draws
// from them, the panel (Editor.cpp) places its views by them, the LV2 UI and
// vorlen edit size their windows by them and the tests aim by them. Header
// only, no dependencies; constant data, any thread. Lengths are panel
// pixels: device pixels at scale 1.
#pragma once
#include <algorithm>
#include <cmath>

namespace panel {

// Left, top, right, bottom; right and bottom exclusive, as the widget kit's
// rectangles are.
struct Box {
  int left, top, right, bottom;
  constexpr int Width() const { return right - left; }
  constexpr int Height() const { return bottom - top; }
  constexpr double CenterX() const { return (left + right) / 2.0; }
  constexpr double CenterY() const { return (top + bottom) / 2.0; }
};

// The panel face (picture 101) is this size; the controls reach x = 459 and
// y = 288. The upper deck (the tape window) ends at kPlateTop, where the
// control plate begins.
constexpr int kWidth = 460, kHeight = 290;
constexpr int kPlateTop = 206;

// Picture resources, found in the bundle's Resources as bmp%05d.png.
enum Picture : int {
  kNoPicture = 0,           // a control the face itself shows
  kBackgroundPicture = 101, // the panel face, kWidth x kHeight
  kInfoPicture = 102,       // the information screen, drawn at the top left
  kKnobStripPicture = 103,  // kKnobFrames knobs stacked, minimum first
  kSwitchPicture = 104,     // a head switch: off above, on below
};

// Knob strip: kKnobFrames square images of kKnobSize stacked top to bottom.
constexpr int kKnobSize = 23, kKnobFrames = 49;
// Head switch: two kSwitchWidth x kSwitchHeight states stacked.
constexpr int kSwitchWidth = 24, kSwitchHeight = 14;

// The information area (a click shows picture 102) and the readout's label.
constexpr Box kInfo = {369, 26, 459, 86};
constexpr Box kReadout = {205, 150, 325, 166};
// The power lamp: a jewel lens of radius kLampLens in a bezel of radius
// kLampBezel, centred at (kLampX, kLampY). The face shows it lit; the panel
// darkens the lens while the host bypasses the echo.
constexpr double kLampX = 418, kLampY = 250, kLampLens = 6.3, kLampBezel = 8.5;

// ---- Scale: device pixels per panel pixel ----
// The pictures are drawn for every scale from kMinScale to kMaxScale in
// steps of kScaleStep (bmp00101.png at 1, bmp00101@1.25x.png, ...,
// bmp00101@3x.png); the panel takes the nearest of them, so its pictures are
// always drawn for the scale it shows them at.
constexpr double kMinScale = 1.0, kMaxScale = 3.0, kScaleStep = 0.25;
constexpr int kNumScales = 9;
static_assert(kMinScale + (kNumScales - 1) * kScaleStep == kMaxScale);

constexpr double ScaleAt(int step) { return kMinScale + step * kScaleStep; }

// The drawn scale nearest to what a host or a user asks for; kMinScale for
// anything that is not a positive number.
inline double NearestScale(double requested) {
  if (!(requested > 0) || !std::isfinite(requested))
    return kMinScale;
  return std::clamp(std::round(requested / kScaleStep) * kScaleStep, kMinScale, kMaxScale);
}

// A length in device pixels at a scale, rounded as the widget kit rounds the
// frame's size and the cells of its pictures.
inline int DeviceLength(double length, double scale) { return int(std::lround(length * scale)); }

} // namespace panel
