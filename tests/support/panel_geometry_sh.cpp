// Prints the panel's geometry as shell assignments, for the scripts that
// drive the panel in a real host (scripts/test-lv2-gui): they read it with
// eval instead of keeping their own copy of the numbers.
//   PANEL_WIDTH=460 ...
#include "PluginParams.h"

#include <cstdio>

int main() {
  std::printf("PANEL_WIDTH=%d\nPANEL_HEIGHT=%d\n", panel::kWidth, panel::kHeight);
  // Knob centres: Swell and Sustain.
  std::printf("SWELL_X=%d\nSWELL_Y=%d\n", int(ParamInfo[kSwell].control.box.CenterX()),
              int(ParamInfo[kSwell].control.box.CenterY()));
  std::printf("SUSTAIN_X=%d\nSUSTAIN_Y=%d\n", int(ParamInfo[kSustain].control.box.CenterX()),
              int(ParamInfo[kSustain].control.box.CenterY()));
  const panel::Box &head1 = ParamInfo[kHead1].control.box;
  std::printf("HEAD1_LEFT=%d\nHEAD1_TOP=%d\nHEAD1_WIDTH=%d\nHEAD1_HEIGHT=%d\n", head1.left,
              head1.top, head1.Width(), head1.Height());
  return 0;
}
