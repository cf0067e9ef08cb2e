// The effect's parameter table: its eight parameters, one row each (name,
// label, default controller, a stable symbol, switch or continuous, factory
// value, whether the value is a gain, a description for hosts, and the
// control that stands for it on the panel: its kind, rectangle, picture,
// readout and label), and the factory program's name. The one list of the
// parameters: the effect, the panel, the artwork program, the LV2 and VST3
// faces and the tests read it (build-time tools without constructing the
// effect). Constant data: any thread.
//
// A new parameter is a new row at the end (and its enum name below): the
// faces give it the host ids after theirs (VorlenLv2.h, VorlenVst3.h), so
// no saved session's ids move.
#pragma once
#include "PanelGeometry.h"

#include <cstdint>

enum { kNumPrograms = 1, kNumParams = 8 };

enum {
  kSwell = 0,
  kSustain,
  kGain1,
  kGain2,
  kHead1,
  kHead2,
  kHead3,
  kHack,
};

// The parameters of the first release: every face numbered its host ids
// (LV2 ports, VST3 ids) for these before its own controls; a later
// parameter's ids come after the faces' own.
constexpr int kNumFirstReleaseParams = 8;
static_assert(kNumParams >= kNumFirstReleaseParams, "a parameter is never taken away");

// The control that stands for a parameter on the panel.
enum class Control {
  kKnob,   // a knob on the knob strip (kKnobStripPicture), its scale and name drawn round it
  kSwitch, // a head switch (kSwitchPicture) in the switch slot, its name on the label line
  kButton, // momentary, drawn by the face itself (no picture); its label is part of that art
};

// What the readout shows while a control moves: the name and the value in
// percent ("Swell: 50.00 %"), the name and ON or OFF ("Head 1: ON", ON for
// any value above 0), or a fixed line (readoutLine).
enum class Readout { kPercent, kOnOff, kLine };

// A parameter's control on the panel. Its tag is the parameter's index.
struct PanelControl {
  Control kind;
  panel::Box box;         // where the control lies; the artwork draws under it
  panel::Picture picture; // the control's picture, or kNoPicture
  Readout readout;
  const char *readoutLine; // the line shown for Readout::kLine, else nullptr
  // Where the control's name is drawn: the centre of its baseline. A switch
  // whose name stands away from it is reached by a leader line.
  double labelX, labelY;
};

// One row per parameter, in parameter order.
struct ParamInfoRow {
  const char *name;
  const char *label;
  int32_t defaultController;
  const char *symbol; // stable identifier for hosts: lower case, no spaces, never renamed
  // A switch: 0 is off and any value above 0 is on (the engine's rule, which
  // the LV2 face passes on as it comes). Hosts are told it toggles; the VST3
  // face first takes its host's value as that format's one step reads it (on
  // from 0.5), and the panel's switches set 0 or 1.
  bool isSwitch;
  float factoryValue;      // normalised value of the factory program
  bool isGain;             // the value is the linear gain it applies (engine value = x)
  const char *description; // what it does, in a host's words (shown beside the control)
  PanelControl control;    // the control that stands for it on the panel
};
extern const ParamInfoRow ParamInfo[kNumParams];

// The factory program's name (at most 23 characters).
extern const char kFactoryProgramName[];
