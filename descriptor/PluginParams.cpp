// The parameter table and the factory program: one table for the effect, the
// command line and the LV2 description.
#include "PluginParams.h"

// Sustain: the loop gain per pass is at most 2.08 x the value (CPlugin::
// getGetTailSize), 0.75 of that below about -52 dBFS. From about 0.48 an echo
// (and the hiss) circulates at around -58 dBFS RMS instead of fading; from
// about 0.52 it grows to a roar near -15 dBFS (renders of a 50 ms tone and of
// silence at 48 kHz, seeds 1 to 5; tests/frame/echo_tail_test.cpp).
const ParamInfoRow ParamInfo[kNumParams] = {
    {"Swell", "", 0, "swell", false, 0.5f, false,
     "Level of the echo in the output: the echo, at 1.3 times this value, is added to the "
     "untouched input."},
    {"Sustain", "", 0, "sustain", false, 0.5f, false,
     "Feedback: how much of the echo is recorded back onto the tape (1.5 times this value). From "
     "about 0.48 up (the factory 0.5 included) the echo sustains itself: after the input stops it "
     "no longer fades into the hiss but keeps circulating quietly (around -58 dBFS), and the hiss "
     "with it; from about 0.52 it grows on its own to a loud, steady roar."},
    {"Gain 1", "", 0, "gain1", false, 1.0f, true,
     "Level at which the left input is recorded onto the tape (a gain: 1 is unity). The dry "
     "signal is not changed."},
    {"Gain 2", "", 0, "gain2", false, 1.0f, true,
     "Level at which the right input is recorded onto the tape (a gain: 1 is unity). The dry "
     "signal is not changed."},
    {"Head 1", "", 0, "head1", true, 0.0f, false,
     "Playback head 1, the shortest delay (about 0.125 s), in the echo: on or off. The heads "
     "that are on share the echo equally."},
    {"Head 2", "", 0, "head2", true, 0.0f, false,
     "Playback head 2, the middle delay (about 0.243 s), in the echo: on or off. The heads that "
     "are on share the echo equally."},
    {"Head 3", "", 0, "head3", true, 1.0f, false,
     "Playback head 3, the longest delay (about 0.341 s), in the echo: on or off. With every "
     "head off there is no echo."},
    {"Hack", "", 0, "hack", true, 0.0f, false,
     "Drift: while on, the tape delay slowly grows longer (by up to about 0.15 s at 48 kHz) and "
     "the flutter deepens; off, the delay comes back within about 15 ms."},
};

const char kFactoryProgramName[] = "Orv Vorlen";
