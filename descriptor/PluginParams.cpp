// The parameter table and the factory program: one table for the effect, its
// panel and artwork, the faces and the command line.
#include "PluginParams.h"

namespace {

// The panel's controls, each with its rectangle and (x, y), the centre of its
// name's baseline. A knob on the knob strip, read out in percent, its name 8
// pixels over it; a head switch, read out ON or OFF, its name on the label
// line (Head 1's and Head 3's moved out between the knobs); a push button the
// face draws, with a line of its own for the readout, its name under it.
constexpr PanelControl Knob(panel::Box box, double x, double y) {
  return {Control::kKnob, box, panel::kKnobStripPicture, Readout::kPercent, nullptr, x, y};
}
constexpr PanelControl Switch(panel::Box box, double x, double y) {
  return {Control::kSwitch, box, panel::kSwitchPicture, Readout::kOnOff, nullptr, x, y};
}
constexpr PanelControl Button(panel::Box box, const char *readoutLine, double x, double y) {
  return {Control::kButton, box, panel::kNoPicture, Readout::kLine, readoutLine, x, y};
}

} // namespace

// Sustain: the loop gain per pass is at most 2.08 x the value (CPlugin::
// getGetTailSize), 0.75 of that below about -52 dBFS. From about 0.48 an echo
// (and the hiss) circulates at around -58 dBFS RMS instead of fading; from
// about 0.52 it grows to a roar near -15 dBFS (renders of a 50 ms tone and of
// silence at 48 kHz, seeds 1 to 5; tests/frame/echo_tail_test.cpp).
const ParamInfoRow ParamInfo[kNumParams] = {
    {"Swell", "", 0, "swell", false, 0.5f, false,
     "Level of the echo in the output: the echo, at 1.3 times this value, is added to the "
     "untouched input.",
     Knob({177, 237, 200, 260}, 188.5, 229)},
    {"Sustain", "", 0, "sustain", false, 0.5f, false,
     "Feedback: how much of the echo is recorded back onto the tape (1.5 times this value). From "
     "about 0.48 up (the factory 0.5 included) the echo sustains itself: after the input stops it "
     "no longer fades into the hiss but keeps circulating quietly (around -58 dBFS), and the hiss "
     "with it; from about 0.52 it grows on its own to a loud, steady roar.",
     Knob({235, 237, 258, 260}, 246.5, 229)},
    {"Gain 1", "", 0, "gain1", false, 1.0f, true,
     "Level at which the left input is recorded onto the tape (a gain: 1 is unity). The dry "
     "signal is not changed.",
     Knob({292, 237, 315, 260}, 303.5, 229)},
    {"Gain 2", "", 0, "gain2", false, 1.0f, true,
     "Level at which the right input is recorded onto the tape (a gain: 1 is unity). The dry "
     "signal is not changed.",
     Knob({350, 236, 373, 259}, 361.5, 228)},
    {"Head 1", "", 0, "head1", true, 0.0f, false,
     "Playback head 1, the shortest delay (about 0.125 s), in the echo: on or off. The heads "
     "that are on share the echo equally.",
     Switch({237, 274, 261, 288}, 217.5, 269.5)},
    {"Head 2", "", 0, "head2", true, 0.0f, false,
     "Playback head 2, the middle delay (about 0.243 s), in the echo: on or off. The heads that "
     "are on share the echo equally.",
     Switch({262, 274, 286, 288}, 274, 269.5)},
    {"Head 3", "", 0, "head3", true, 1.0f, false,
     "Playback head 3, the longest delay (about 0.341 s), in the echo: on or off. With every "
     "head off there is no echo.",
     Switch({287, 274, 311, 288}, 331.5, 269.5)},
    {"Hack", "", 0, "hack", true, 0.0f, false,
     "Drift: while on, the tape delay slowly grows longer (by up to about 0.15 s at 48 kHz) and "
     "the flutter deepens; off, the delay comes back within about 15 ms.",
     Button({405, 143, 435, 173}, "You're gonna break it!", 420, 186)},
};

const char kFactoryProgramName[] = "Orv Vorlen";
