// The parameter table and the factory program: one table for the effect, the
// command line and the LV2 description.
#include "PluginParams.h"

const ParamInfoRow ParamInfo[kNumParams] = {
    {"Swell", "", 0, "swell", false, 0.5f},  {"Sustain", "", 0, "sustain", false, 0.5f},
    {"Gain 1", "", 0, "gain1", false, 1.0f}, {"Gain 2", "", 0, "gain2", false, 1.0f},
    {"Head 1", "", 0, "head1", true, 0.0f},  {"Head 2", "", 0, "head2", true, 0.0f},
    {"Head 3", "", 0, "head3", true, 1.0f},  {"Hack", "", 0, "hack", true, 0.0f},
};

const char kFactoryProgramName[] = "Orv Vorlen";
