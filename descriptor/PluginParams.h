// The effect's static tables: its eight parameters (name, label, default
// controller, a stable symbol, switch or continuous, factory value, whether
// the value is a gain, a description for hosts) and the
// factory program's name. Read by the effect and by build-time tools that must
// not construct it (the LV2 description generator). Constant data: any thread.
#pragma once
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

// One row per parameter, in parameter order.
struct ParamInfoRow {
  const char *name;
  const char *label;
  int32_t defaultController;
  const char *symbol;      // stable identifier for hosts: lower case, no spaces, never renamed
  bool isSwitch;           // read as off below 0.5 and on from 0.5
  float factoryValue;      // normalised value of the factory program
  bool isGain;             // the value is the linear gain it applies (engine value = x)
  const char *description; // what it does, in a host's words (shown beside the control)
};
extern const ParamInfoRow ParamInfo[kNumParams];

// The factory program's name (at most 23 characters).
extern const char kFactoryProgramName[];
