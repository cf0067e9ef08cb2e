// A small effect for the host-face tests: three programs of four parameters,
// parameter 2 indexed with five positions, names only for programs 0 and 2,
// and a record of every call the frame makes into it.
#pragma once
#include "support/host.h"

#include "audioeffectx.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace hosttest {

// Holds one row of values per program, and curProgram picks which row setParameter and
// getParameter use.
class RecordingEffect : public AudioEffectX {
public:
  enum { kPrograms = 3, kParams = 4 };
  // Every program starts with parameters 0.1, 0.2, 0.3 and 0.4.
  explicit RecordingEffect(ComponentInstance ci) : AudioEffectX(ci, kPrograms, kParams) {
    for (int p = 0; p < kPrograms; ++p)
      for (int i = 0; i < kParams; ++i)
        values[p][i] = 0.1f * float(i + 1);
    fetchProgramNames();
  }
  void processReplacing(float **, float **, SInt32) override {}

  // Every call is recorded, even when out of range; only 0 to 2 actually switch the program.
  void setProgram(SInt32 program) override {
    programCalls.push_back(program);
    if (program >= 0 && program < kPrograms)
      curProgram = program;
  }
  // Only records the name it is given; no stored name changes.
  void setProgramName(char *name) override { programNames.emplace_back(name); }
  // Programs 0 and 2 have names; for any other index it returns false and leaves text untouched.
  bool getProgramNameIndexed(SInt32, SInt32 index, char *text) override {
    if (index == 0)
      std::strcpy(text, "Alpha");
    else if (index == 2)
      std::strcpy(text, "Gamma");
    else
      return false;
    return true;
  }
  // Every call is logged, even when its index is bad. An in-range value goes into the current
  // program's row and is also written to the frame's global store at element 0.
  void setParameter(SInt32 index, float value) override {
    parameterCalls.emplace_back(index, value);
    if (index < 0 || index >= kParams)
      return;
    values[curProgram][index] = value;
    AUBase::SetParameter(UInt32(index), kAudioUnitScope_Global, 0, value, 0);
  }
  float getParameter(SInt32 index) override {
    // Out-of-range indices read as 0.
    return index >= 0 && index < kParams ? values[curProgram][index] : 0.0f;
  }
  void getParameterName(SInt32 index, char *text) override {
    std::sprintf(text, "P%d", int(index));
  }
  void getParameterDisplay(SInt32 index, char *text) override {
    std::sprintf(text, "%.3f", double(getParameter(index)));
  }
  void getParameterLabel(SInt32, char *label) override { std::strcpy(label, "u"); }
  SInt32 getIndexNumber(SInt32 index) override { return index == 2 ? 5 : 0; }
  // Positions 0 to 2 have names of their own; 3 and 4 go through the display.
  bool getIndexedParameterDisplayForValue(SInt32 index, SInt32 value, char *text) override {
    // Only parameter 2 is indexed, and only positions 0 to 2 get their own text.
    if (index != 2 || value < 0 || value > 2)
      return false;
    std::sprintf(text, "pos%d", int(value));
    return true;
  }

  float values[kPrograms][kParams];
  std::vector<SInt32> programCalls;
  std::vector<std::string> programNames;
  std::vector<std::pair<SInt32, float>> parameterCalls;
};

// The storage handle is taken to be the effect object itself.
inline ComponentResult RecordingEntry(ComponentParameters *p, Handle storage) {
  return ComponentEntryPoint<RecordingEffect>::Dispatch(
      p, reinterpret_cast<RecordingEffect *>(storage));
}

inline Component RecordingComponent() {
  // Registration runs once, on the first call, and later calls return the same component.
  static Component c = [] {
    ComponentDescription d{kAudioUnitType_MusicEffect, MakeFourCC("Trec"), kVorlenManufacturer, 0,
                           0};
    return RegisterComponentEntry(&d, "Orv: Recording test effect", 0x10000, RecordingEntry);
  }();
  return c;
}

// A parameter listener that records the values it hears.
struct ValueLog {
  std::vector<std::pair<AudioUnitParameterID, float>> values;
  static void Proc(void *refCon, void *, const AudioUnitParameter *p, AudioUnitParameterValue v) {
    // refCon must point to a ValueLog; each call appends the parameter id and its value.
    static_cast<ValueLog *>(refCon)->values.emplace_back(p->mParameterID, v);
  }
};

} // namespace hosttest
