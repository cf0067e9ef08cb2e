// CPlugin: identity, parameters and the single program; construction and
// teardown.
#include "Plugin.h"

#include "Modules.h"

#include <VorlenIdentity.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

AudioEffectX *createEffectInstance(ComponentInstance instance) { return new CPlugin(instance); }

CPlugin::CPlugin(ComponentInstance instance)
    : AudioEffectX(instance, kNumPrograms, kNumParams), midiLearn(false), midiLearnParam(-1),
      midiCtrlMap(nullptr), midiMapFilename(nullptr), prepared(false), rateScale(1.0f),
      tapeBuffer(nullptr), noiseBed(nullptr), writePos(0), tapeLength(0), headDelay1(0),
      headDelay2(0), headDelay3(0), wobbleStart(0), wobbleEnd(0), dropoutCount(0), dropoutLength(0),
      wobble(0), hissCutoff(0), drift(0), echo(0), envRelease(0), envelope(0), echoFilter1(nullptr),
      echoFilter2(nullptr), echoFilter3(nullptr), echoFilter4(nullptr), hissFilter(nullptr),
      bedFilter(nullptr), lfo(nullptr), noise(nullptr), swell(0), sustain(0), gain1(0), gain2(0),
      headWeight1(0), headWeight2(0), headWeight3(0), hack(0), swellSmooth(nullptr),
      gain1Smooth(nullptr), gain2Smooth(nullptr) {
  try {
    srand((unsigned)time(0));
    prepared = false;
    canProcessReplacing();
    setNumInputs(2);
    setNumOutputs(2);
    skipEmptyEventLists(); // processEvents has nothing to do without events
    setUniqueID(SInt32(kVorlenSubType));
    noTail();
    SetFactorySounds();
    curProgram = 0;

    midiLearn = false;
    midiLearnParam = -1;
    midiCtrlMap = new std::atomic<SInt32>[kNumParams];
    for (int i = 0; i < kNumParams; ++i)
      midiCtrlMap[i] = ParamInfo[i].defaultController;
    GetMidiMapFilename();
    OpenMidiCtrlMap();

    fetchProgramNames();
    // Opened through the component entry, the effect renders only once the
    // frame's Initialize has prepared the tape at the host's rate (the unit
    // refuses to render before), so a tape prepared here, at the default
    // rate, would be replaced unheard: it is left to that preparation, and
    // the program is applied now. Its draws would come right after the
    // seeding above and before any seed a caller sets, so leaving them out
    // changes no tape a seed reproduces. Built on its own (tests, tools), the
    // effect is prepared here.
    if (instance) {
      modelAwaited = true;
      setProgram(curProgram);
    } else {
      resume();
    }
    StartSavingMidiMap(this);
  } catch (...) {
    ReleaseModel();
    delete[] midiCtrlMap;
    delete[] midiMapFilename;
    throw;
  }
}

CPlugin::~CPlugin() {
  StopSavingMidiMap(this); // with a last save
  // An attached editor is torn down here; the view component owns its
  // storage, so it is told to forget the effect rather than deleted twice.
  if (AEffEditorLink *e = editor.exchange(nullptr))
    e->clearEffect();
  if (prepared)
    ReleaseModel();
  delete[] midiCtrlMap;
  midiCtrlMap = nullptr;
  delete[] midiMapFilename;
  midiMapFilename = nullptr;
}

// ---------------------------------------------------------------- identity
// Every text into a caller's buffer goes through WriteText with the size that
// kind of buffer has (audioeffectx.h); a null buffer gets nothing.

bool CPlugin::getEffectName(char *name) {
  WriteText(name, kEffectNameBytes, "%s", kVorlenProductName);
  return true;
}

bool CPlugin::getProductString(char *text) {
  WriteText(text, kProductStringBytes, "%s", kVorlenProductName);
  return true;
}

bool CPlugin::getVendorString(char *text) {
  WriteText(text, kVendorStringBytes, "%s", kVorlenVendor); // 38 characters
  return true;
}

SInt32 CPlugin::getVendorVersion() { return 1000; }

SInt32 CPlugin::getPlugCategory() { return kPlugCategEffect; }

SInt32 CPlugin::canDo(char *text) {
  if (!text)
    return -1;
  if (!std::strcmp(text, "receiveVstEvents") || !std::strcmp(text, "receiveVstMidiEvent") ||
      !std::strcmp(text, "receiveVstTimeInfo"))
    return 1;
  return -1;
}

static bool FillPin(SInt32 index, VstPinProperties *properties) {
  if (index > 1 || !properties)
    return false;
  WriteText(properties->label, sizeof(properties->label), "%s", kVorlenProductName);
  WriteText(properties->shortLabel, sizeof(properties->shortLabel), "%s", kVorlenProductName);
  properties->flags = kVstPinIsActive | kVstPinIsStereo;
  return true;
}

bool CPlugin::getInputProperties(SInt32 index, VstPinProperties *properties) {
  return FillPin(index, properties);
}

bool CPlugin::getOutputProperties(SInt32 index, VstPinProperties *properties) {
  return FillPin(index, properties);
}

SInt32 CPlugin::getNumMidiInputChannels() { return 1; }
SInt32 CPlugin::getNumMidiOutputChannels() { return 0; }

void CPlugin::setSampleRate(float rate) { AudioEffectX::setSampleRate(rate); }
void CPlugin::setBlockSize(SInt32 frames) { AudioEffectX::setBlockSize(frames); }

// The tail a host must keep rendering after the input stops: the tape's
// 1.8 s lap (1.2 % of each pass survives one lap), then, for each pass of the
// feedback that a full-scale echo needs to sink to the hiss (-50 dBFS), the
// delay of the longest head that is on (with the wobble's 30 and, for Hack,
// the drift's 7000 samples), plus two for the filters' ring. Per pass the
// loop gains at most 2.08 x Sustain (1.5 x Sustain through the filter
// bank's resonances); from Sustain 0.48 up the echo can sustain itself, and
// the tail is the longest one reported, 30 s. No head on: no echo.
SInt32 CPlugin::getGetTailSize() {
  constexpr double kLoopGainPerSustain = 2.08;
  constexpr double kHissLevel = 0.00316; // -50 dBFS
  constexpr double kMaxTailSeconds = 30.0;
  double rate = sampleRate;
  if (!(rate >= 1000.0))
    rate = 1000.0;
  if (rate > 768000.0)
    rate = 768000.0;
  double head = 0.0;
  if (getParameter(kHead3) > 0.0f)
    head = 0.341;
  else if (getParameter(kHead2) > 0.0f)
    head = 0.243;
  else if (getParameter(kHead1) > 0.0f)
    head = 0.125;
  else
    return 1;
  const double pass = head * rate + 20.0 + 30.0 + (getParameter(kHack) > 0.0f ? 7001.0 : 0.0);
  const double gain = kLoopGainPerSustain * double(getParameter(kSustain));
  const double longest = kMaxTailSeconds * rate;
  if (!(gain < 1.0))
    return SInt32(longest);
  const double passes = gain > 0.0 ? std::ceil(std::log(kHissLevel) / std::log(gain)) : 0.0;
  const double tail = 1.8 * rate + (passes + 2.0) * pass;
  return SInt32(tail < longest ? tail : longest);
}

void CPlugin::OnNoteOn(UInt8, UInt8, SInt32) {}
void CPlugin::OnNoteOff(UInt8, UInt8, SInt32) {}
void CPlugin::OnDamper(bool) {}

// -------------------------------------------------------------- parameters

// Also without a tape model (a failed preparation) the value is kept: the
// next preparation applies the program's values. Values are normalised: one
// outside 0 to 1 is held at the nearer end (-0 becomes 0, which displays
// without a sign), and one that is not a number is ignored (the host-facing
// calls refuse it before it gets here).
void CPlugin::setParameter(SInt32 index, float value) {
  if (index < 0 || index >= kNumParams || std::isnan(value))
    return;
  value = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
  programs[curProgram].values[index].store(value, std::memory_order_relaxed);
  switch (index) {
  case kSwell:
    swell.store(1.3f * value, std::memory_order_relaxed);
    break;
  case kSustain:
    sustain.store(1.5f * value, std::memory_order_relaxed);
    break;
  case kGain1:
    gain1.store(value, std::memory_order_relaxed);
    break;
  case kGain2:
    gain2.store(value, std::memory_order_relaxed);
    break;
  case kHead1:
  case kHead2:
  case kHead3: {
    float w1 = getParameter(kHead1) > 0.0f ? 1.0f : 0.0f;
    float w2 = getParameter(kHead2) > 0.0f ? 1.0f : 0.0f;
    float w3 = getParameter(kHead3) > 0.0f ? 1.0f : 0.0f;
    float s = (w1 + w2) + w3;
    float scale = s > 0.0f ? 1.0f / s : 0.0f;
    headWeight1.store(w1 * scale, std::memory_order_relaxed);
    headWeight2.store(w2 * scale, std::memory_order_relaxed);
    headWeight3.store(w3 * scale, std::memory_order_relaxed);
    break;
  }
  case kHack:
    hack.store(value > 0.0f ? 1.0f : 0.0f, std::memory_order_relaxed);
    break;
  }
  showParameterInEditor(index, value);
  AUBase::SetParameter(UInt32(index), kAudioUnitScope_Global, 0, value, 0);
}

float CPlugin::getParameter(SInt32 index) {
  if (index < 0 || index >= kNumParams)
    return 0.0f;
  return programs[curProgram].values[index].load(std::memory_order_relaxed);
}

// An index outside the table gets an empty text.
void CPlugin::getParameterName(SInt32 index, char *text) {
  const bool known = index >= 0 && index < kNumParams;
  WriteText(text, kParamNameBytes, "%s", known ? ParamInfo[index].name : "");
}

void CPlugin::getParameterLabel(SInt32 index, char *label) {
  const bool known = index >= 0 && index < kNumParams;
  WriteText(label, kParamLabelBytes, "%s", known ? ParamInfo[index].label : "");
}

// Six decimals, rounded: 0.5 shows as 0.500000. setParameter keeps values in
// 0 to 1, so the text has 8 characters.
void CPlugin::getParameterDisplay(SInt32 index, char *text) {
  if (index < 0 || index >= kNumParams) {
    WriteText(text, kParamDisplayBytes, "%s", "");
    return;
  }
  WriteText(text, kParamDisplayBytes, "%f",
            double(programs[curProgram].values[index].load(std::memory_order_relaxed)));
}

// ---------------------------------------------------------------- programs

SInt32 CPlugin::getProgram() { return AudioEffectX::getProgram(); }

void CPlugin::setProgram(SInt32 program) {
  if (!(prepared || modelAwaited) || program != 0)
    return;
  curProgram = 0;
  for (SInt32 i = 0; i < kNumParams; ++i)
    setParameter(i, programs[curProgram].values[i].load(std::memory_order_relaxed));
}

void CPlugin::setProgramName(char *name) {
  if (!name)
    return;
  // Longer names are cut to the 23 characters the field holds.
  WriteText(programs[curProgram].name, sizeof(programs[curProgram].name), "%s", name);
}

void CPlugin::getProgramName(char *name) {
  const char *stored = programs[curProgram].name;
  if (!std::strcmp(stored, "Init"))
    WriteText(name, kProgramNameBytes, "%s %d", stored, int(curProgram + 1));
  else
    WriteText(name, kProgramNameBytes, "%s", stored);
}

bool CPlugin::getProgramNameIndexed(SInt32, SInt32 index, char *text) {
  if (index != 0)
    return false;
  WriteText(text, kProgramNameBytes, "%s", programs[0].name);
  return true;
}

void CPlugin::SetFactorySounds() {
  WriteText(programs[0].name, sizeof(programs[0].name), "%s", kFactoryProgramName);
  for (int i = 0; i < kNumParams; ++i)
    programs[0].values[i].store(ParamInfo[i].factoryValue, std::memory_order_relaxed);
}
