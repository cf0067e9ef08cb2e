// The VST3 plug-in: one more host of the echo, as glue between the VST3
// interfaces and the face kit. The factory makes one class, a single
// component: the processor (IComponent, IAudioProcessor) and the controller
// (IEditController, IMidiMapping) are one object, which opens the effect of
// the Vorlen.component inside vorlen.vst3 through the face runner. Hosts take
// the controller from the component (queryInterface), as the SDK's rules let
// them for a component that names no controller class; the panel, which
// shows the very unit the processor renders, needs both in one process, and
// no message has to carry a pointer between them.
//
// Parameters: the unit's eight under their unit ids, the dry level and the
// bypass (kIsBypass, the runner's 15 ms crossfade), all automatable; and 128
// hidden ones that IMidiMapping maps every channel's control changes to,
// which reach the unit as control changes at their offsets (the unit's
// controller map reads the controller number alone, whatever the channel).
// A host's parameter point reaches the unit at its sample offset, and only
// when the host changed its value (the kit's ports-seen rule). A value the
// unit changed on its own (a learnt controller, the panel) goes back to the
// host as an output parameter change.
//
// State: the runner's one blob (the unit's class-info XML, dry, bypass and
// the values the host had set); a state that is not one is refused and
// changes nothing. The controller's own state is empty.
//
// Threads (the SDK's): the factory, IPluginBase, IComponent, setupProcessing,
// setProcessing and the whole controller on the host's UI thread; process()
// on the audio thread, where it neither allocates, locks nor prints
// (tests/realtime checks it). The panel lives in vorlen_view.so, loaded at
// the first createView, so that a host that never shows it (and the scan)
// loads no display libraries.
#include "VorlenVst3.h"

#include "FaceRunner.h"
#include "Vst3Com.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace vorlen_vst3 {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

void Complain(const std::string &what) { std::fprintf(stderr, "vorlen.vst3: %s\n", what.c_str()); }

// The folder of this shared object (Contents/<arch>-linux).
std::string BinaryFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void *>(&BinaryFolder), &info) || !info.dli_fname)
    return ".";
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

const TUID &ClassId() {
  static const TUID id =
      INLINE_UID(kClassIdWords[0], kClassIdWords[1], kClassIdWords[2], kClassIdWords[3]);
  return id;
}

// The maker's name as hosts list it: the component name's part before ':'.
std::string Vendor() {
  const std::string name = kVorlenComponentName;
  return name.substr(0, name.find(':'));
}

// The whole text must be a number (white space around it allowed).
bool ParseNumber(const std::string &text, double &value) {
  const char *begin = text.c_str();
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE || !std::isfinite(v))
    return false;
  while (*end == ' ' || *end == '\t')
    ++end;
  if (*end)
    return false;
  value = v;
  return true;
}

std::string Lower(std::string s) {
  for (char &c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.pop_back();
  s.erase(0, s.find_first_not_of(" \t"));
  return s;
}

bool IsUnitParam(ParamID id) { return id < ParamID(kNumParams); }
bool IsController(ParamID id) {
  return id >= kControllerId && id < kControllerId + kNumControllers;
}

// A switch's value as the SDK's rule for one step reads it: on from 0.5.
double SwitchValue(double normalized) { return normalized >= 0.5 ? 1.0 : 0.0; }

// A controller parameter's value as the 7-bit value of a control change.
uint8_t ControllerValue(double normalized) {
  return uint8_t(std::lround(std::clamp(normalized, 0.0, 1.0) * 127.0));
}

class Vorlen final : public IComponent,
                     public IAudioProcessor,
                     public IEditController,
                     public IMidiMapping,
                     public ViewSide {
public:
  Vorlen() = default;

  // ------------------------------------------------------- FUnknown (any)
  tresult PLUGIN_API queryInterface(const TUID iid, void **obj) override {
    if (!obj)
      return kInvalidArgument;
    *obj = nullptr;
    if (Offer<FUnknown, IComponent>(this, iid, obj) ||
        Offer<IPluginBase, IComponent>(this, iid, obj) || Offer<IComponent>(this, iid, obj) ||
        Offer<IAudioProcessor>(this, iid, obj) || Offer<IEditController>(this, iid, obj) ||
        Offer<IMidiMapping>(this, iid, obj))
      return kResultOk;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return refs_.Add(); }
  uint32 PLUGIN_API release() override { return refs_.Release(this); }

  // ------------------------------------------------ IPluginBase (UI thread)

  // Opens the unit, and a second instance that never renders, which answers
  // value texts: the unit gives the text of a value by applying it for the
  // time of the question, which must not reach the instance that plays.
  tresult PLUGIN_API initialize(FUnknown *) override {
    if (initialized_)
      return kResultOk; // the host's second call, as controller
    componentPath_ = BinaryFolder() + "/" + kComponentFromBinary;
    vorlen::UnitStatus s = runner_.Open(componentPath_);
    if (s.Ok())
      s = words_.Open(componentPath_, runner_.Client().Description());
    if (!s.Ok()) {
      Complain(componentPath_ + ": " + s.Message());
      runner_.Client().Close();
      words_.Close();
      return kResultFalse;
    }
    initialized_ = true;
    TakeValuesFromUnit();
    return kResultOk;
  }
  tresult PLUGIN_API terminate() override {
    handler_ = Ptr<IComponentHandler>();
    words_.Close();
    runner_.Client().Close();
    initialized_ = false;
    return kResultOk;
  }

  // ------------------------------------------------- IComponent (UI thread)

  // No controller class of its own: the host takes this object's.
  tresult PLUGIN_API getControllerClassId(TUID) override { return kResultFalse; }
  tresult PLUGIN_API setIoMode(IoMode) override { return kResultOk; }
  int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override {
    if (type == kAudio)
      return 1;
    return type == kEvent && dir == kInput ? 1 : 0;
  }
  tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index,
                                BusInfo &bus) override {
    if (index != 0 || getBusCount(type, dir) == 0)
      return kInvalidArgument;
    std::memset(&bus, 0, sizeof bus);
    bus.mediaType = type;
    bus.direction = dir;
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    bus.channelCount = type == kAudio ? 2 : 16;
    ToUtf16(type == kEvent ? "MIDI In" : dir == kInput ? "Stereo In" : "Stereo Out", bus.name, 128);
    return kResultOk;
  }
  tresult PLUGIN_API getRoutingInfo(RoutingInfo &, RoutingInfo &) override { return kResultFalse; }
  tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool) override {
    return index == 0 && getBusCount(type, dir) ? kResultOk : kInvalidArgument;
  }
  // A new run of audio starts with a fresh tape.
  tresult PLUGIN_API setActive(TBool state) override {
    if (!state || !runner_.Prepared())
      return kResultOk;
    const vorlen::UnitStatus s = runner_.Reset();
    if (!s.Ok())
      Complain(s.Message());
    return s.Ok() ? kResultOk : kResultFalse;
  }
  // The state, for the component and the controller alike: a host that
  // stores both gets the same bytes twice and restores them twice.
  tresult PLUGIN_API setState(IBStream *state) override;
  tresult PLUGIN_API getState(IBStream *state) override;

  // ------------------------------------ IAudioProcessor (UI thread, process)

  // Stereo in and out, nothing else.
  tresult PLUGIN_API setBusArrangements(SpeakerArrangement *inputs, int32 numIns,
                                        SpeakerArrangement *outputs, int32 numOuts) override {
    const bool stereo = numIns == 1 && numOuts == 1 && inputs && outputs &&
                        inputs[0] == SpeakerArr::kStereo && outputs[0] == SpeakerArr::kStereo;
    return stereo ? kResultTrue : kResultFalse;
  }
  tresult PLUGIN_API getBusArrangement(BusDirection, int32 index,
                                       SpeakerArrangement &arr) override {
    if (index != 0)
      return kInvalidArgument;
    arr = SpeakerArr::kStereo;
    return kResultOk;
  }
  tresult PLUGIN_API canProcessSampleSize(int32 size) override {
    return size == kSample32 ? kResultTrue : kResultFalse;
  }
  uint32 PLUGIN_API getLatencySamples() override { return runner_.LatencyFrames(); }
  uint32 PLUGIN_API getTailSamples() override { return runner_.TailFrames(); }
  tresult PLUGIN_API setupProcessing(ProcessSetup &setup) override {
    if (!initialized_ || setup.symbolicSampleSize != kSample32 || !(setup.sampleRate > 0) ||
        setup.maxSamplesPerBlock < 0)
      return kResultFalse;
    const vorlen::UnitStatus s =
        runner_.Prepare(setup.sampleRate, uint32_t(setup.maxSamplesPerBlock));
    if (!s.Ok()) {
      Complain(s.Message());
      return kResultFalse;
    }
    for (int32 i = 0; i < kNumParams; ++i) {
      AudioUnitParameterValue v = 0;
      runner_.Client().GetParameter(AudioUnitParameterID(i), v);
      reported_[i] = v;
    }
    return kResultOk;
  }
  tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
  tresult PLUGIN_API process(ProcessData &data) override;

  // --------------------------------------------- IEditController (UI thread)

  // The host hands the component's state over after setState; it is this
  // object's own, already restored: the controller checks it and takes its
  // values again.
  tresult PLUGIN_API setComponentState(IBStream *state) override {
    std::vector<uint8_t> bytes;
    if (!ReadAll(state, bytes))
      return kResultFalse;
    const uint8_t *xml = nullptr;
    size_t xmlSize = 0;
    vorlen_hosts::FaceExtras extras;
    if (!vorlen_hosts::FaceRunner::DecodeState(bytes.data(), bytes.size(), xml, xmlSize, extras)
             .Ok())
      return kResultFalse;
    TakeValuesFromUnit();
    return kResultOk;
  }
  // (IEditController's getState and setState are IComponent's, one function
  // each: in a single component the controller's state is the component's.)
  int32 PLUGIN_API getParameterCount() override { return kNumVst3Params; }
  tresult PLUGIN_API getParameterInfo(int32 index, ParameterInfo &info) override;
  tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue value, String128 string) override;
  tresult PLUGIN_API getParamValueByString(ParamID id, TChar *string, ParamValue &value) override;
  // Plain values: the unit's own (0 to 1, a switch 0 or 1), the dry level's
  // 0 to 1, the bypass 0 or 1, a controller's 0 to 127.
  ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue v) override {
    if (IsUnitParam(id) && ParamInfo[id].isSwitch)
      return SwitchValue(v);
    if (id == kBypassId)
      return SwitchValue(v);
    if (IsController(id))
      return ControllerValue(v);
    return v;
  }
  ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue plain) override {
    if (IsController(id))
      return std::clamp(plain / 127.0, 0.0, 1.0);
    if ((IsUnitParam(id) && ParamInfo[id].isSwitch) || id == kBypassId)
      return SwitchValue(plain);
    return std::clamp(plain, 0.0, 1.0);
  }
  ParamValue PLUGIN_API getParamNormalized(ParamID id) override {
    const int32 i = Index(id);
    return i < 0 ? 0.0 : values_[i].load(std::memory_order_relaxed);
  }
  // The host's value: noted and shown on the panel; the unit gets it from
  // process(), where the host's parameter changes arrive.
  tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override {
    const int32 i = Index(id);
    if (i < 0 || !std::isfinite(value))
      return kInvalidArgument;
    value = std::clamp(value, 0.0, 1.0);
    values_[i].store(value, std::memory_order_relaxed);
    for (HostValueSink *sink : sinks_)
      sink->ViewHostValue(id, value);
    return kResultOk;
  }
  tresult PLUGIN_API setComponentHandler(IComponentHandler *handler) override {
    handler_ = Ptr<IComponentHandler>::Share(handler);
    return kResultOk;
  }
  IPlugView *PLUGIN_API createView(FIDString name) override;

  // ------------------------------------------------ IMidiMapping (any thread)

  // Control change n on any channel of the event bus drives the hidden
  // parameter kControllerId + n.
  tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                 CtrlNumber midiControllerNumber,
                                                 ParamID &id) override {
    if (busIndex != 0 || channel < 0 || channel > 15 || midiControllerNumber < 0 ||
        midiControllerNumber >= kNumControllers)
      return kResultFalse;
    id = kControllerId + ParamID(midiControllerNumber);
    return kResultTrue;
  }

  // ---------------------------------------------- ViewSide (UI thread)
  AudioUnit Unit() override { return runner_.Unit(); }
  const char *ComponentPath() override { return componentPath_.c_str(); }
  double HostValue(ParamID id) override { return getParamNormalized(id); }
  void BeginEdit(ParamID id) override {
    if (handler_)
      handler_->beginEdit(id);
  }
  void PerformEdit(ParamID id, double value) override {
    const int32 i = Index(id);
    if (i >= 0)
      values_[i].store(value, std::memory_order_relaxed);
    if (handler_)
      handler_->performEdit(id, value);
  }
  void EndEdit(ParamID id) override {
    if (handler_)
      handler_->endEdit(id);
  }
  FUnknown *Handler() override { return handler_.get(); }
  void ViewOpened(HostValueSink *sink) override { sinks_.push_back(sink); }
  void ViewClosed(HostValueSink *sink) override {
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
  }

private:
  friend class vorlen_vst3::RefCount; // the last release deletes the echo
  ~Vorlen() { terminate(); }

  // A parameter's place in getParameterInfo's order, -1 for an unknown id.
  static int32 Index(ParamID id) {
    if (IsUnitParam(id))
      return int32(id);
    if (id == kDryId)
      return kNumParams;
    if (id == kBypassId)
      return kNumParams + 1;
    if (IsController(id))
      return kNumParams + 2 + int32(id - kControllerId);
    return -1;
  }
  static ParamID IdAt(int32 index) {
    if (index < kNumParams)
      return ParamID(index);
    if (index == kNumParams)
      return kDryId;
    if (index == kNumParams + 1)
      return kBypassId;
    return kControllerId + ParamID(index - kNumParams - 2);
  }

  // The controller's values from the unit and the runner's mixer controls
  // (after opening, after a restore).
  void TakeValuesFromUnit() {
    for (int32 i = 0; i < kNumParams; ++i) {
      AudioUnitParameterValue v = 0;
      if (runner_.Client().GetParameter(AudioUnitParameterID(i), v) == noErr)
        values_[i].store(v, std::memory_order_relaxed);
    }
    values_[Index(kDryId)].store(runner_.Dry(), std::memory_order_relaxed);
    values_[Index(kBypassId)].store(runner_.Bypassed() ? 1.0 : 0.0, std::memory_order_relaxed);
    for (int32 i = 0; i < kNumParams + 2; ++i)
      for (HostValueSink *sink : sinks_)
        sink->ViewHostValue(IdAt(i), values_[i].load(std::memory_order_relaxed));
  }

  // Reads a stream to its end; false past the largest state a restore takes.
  static bool ReadAll(IBStream *stream, std::vector<uint8_t> &bytes) {
    if (!stream)
      return false;
    uint8_t chunk[4096];
    for (;;) {
      int32 got = 0;
      if (stream->read(chunk, int32(sizeof chunk), &got) != kResultOk || got <= 0)
        return true;
      if (bytes.size() + size_t(got) > vorlen_hosts::kMaxFaceStateBytes + 4096)
        return false;
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
  }

  void ApplyHostChanges(IParameterChanges &changes);
  void ReportUnitChanges(IParameterChanges *out, int32 lastFrame);

  RefCount refs_;
  bool initialized_ = false;
  std::string componentPath_;
  vorlen_hosts::FaceRunner runner_;
  vorlen::UnitClient words_; // never initialised nor rendered: value texts only
  Ptr<IComponentHandler> handler_;
  std::vector<HostValueSink *> sinks_; // open views
  // The controller's value of each parameter, in getParameterInfo's order.
  std::atomic<double> values_[kNumVst3Params] = {};
  // Audio thread: the unit's values as the host knows them (its last
  // points, or what process() reported).
  float reported_[kNumParams] = {};
};

// ------------------------------------------------------ process (audio thread)

// Every point of every queue reaches the runner at its offset: the unit's
// parameters as host values (applied only when the host changed them), the
// controllers as control changes on channel 1, dry and bypass as the
// mixer's targets for this block.
void Vorlen::ApplyHostChanges(IParameterChanges &changes) {
  const int32 queues = changes.getParameterCount();
  for (int32 q = 0; q < queues; ++q) {
    IParamValueQueue *queue = changes.getParameterData(q);
    if (!queue)
      continue;
    const ParamID id = queue->getParameterId();
    const int32 points = queue->getPointCount();
    for (int32 k = 0; k < points; ++k) {
      int32 offset = 0;
      ParamValue value = 0;
      if (queue->getPoint(k, offset, value) != kResultOk || !std::isfinite(value))
        continue;
      const uint32_t at = offset < 0 ? 0u : uint32_t(offset);
      if (IsUnitParam(id)) {
        const float v = ParamInfo[id].isSwitch ? float(SwitchValue(value)) : float(value);
        runner_.HostValue(AudioUnitParameterID(id), v, at);
        reported_[id] = v;
      } else if (id == kDryId) {
        runner_.SetDry(float(std::clamp(value, 0.0, 1.0)));
      } else if (id == kBypassId) {
        runner_.SetBypass(value >= 0.5);
      } else if (IsController(id)) {
        runner_.MidiAt(at, 0xB0, uint8_t(id - kControllerId), ControllerValue(value));
      }
    }
  }
}

// A value the unit took on its own (a learnt controller, the panel) goes to
// the host as an output change at the block's last frame.
void Vorlen::ReportUnitChanges(IParameterChanges *out, int32 lastFrame) {
  for (int32 i = 0; i < kNumParams; ++i) {
    AudioUnitParameterValue v = 0;
    if (runner_.Client().GetParameter(AudioUnitParameterID(i), v) != noErr || v == reported_[i])
      continue;
    int32 slot = 0;
    IParamValueQueue *queue = out ? out->addParameterData(ParamID(i), slot) : nullptr;
    if (queue && queue->addPoint(lastFrame, v, slot) == kResultOk)
      reported_[i] = v;
  }
}

tresult PLUGIN_API Vorlen::process(ProcessData &data) {
  if (!runner_.Prepared() || data.symbolicSampleSize != kSample32 || data.numSamples < 0)
    return kNotInitialized;
  if (data.inputParameterChanges)
    ApplyHostChanges(*data.inputParameterChanges);
  const float *in[2] = {nullptr, nullptr};
  float *out[2] = {nullptr, nullptr};
  if (data.numInputs > 0 && data.inputs && data.inputs[0].numChannels >= 2 &&
      data.inputs[0].channelBuffers32)
    in[0] = data.inputs[0].channelBuffers32[0], in[1] = data.inputs[0].channelBuffers32[1];
  if (data.numOutputs > 0 && data.outputs && data.outputs[0].numChannels >= 2 &&
      data.outputs[0].channelBuffers32) {
    out[0] = data.outputs[0].channelBuffers32[0], out[1] = data.outputs[0].channelBuffers32[1];
    data.outputs[0].silenceFlags = 0;
  }
  runner_.Process(in, out, uint32_t(data.numSamples));
  ReportUnitChanges(data.outputParameterChanges, data.numSamples > 0 ? data.numSamples - 1 : 0);
  return kResultOk;
}

// -------------------------------------------------------- state (UI thread)

tresult PLUGIN_API Vorlen::getState(IBStream *state) {
  if (!state || !initialized_)
    return kInvalidArgument;
  vorlen::CFHolder<CFDataRef> xml;
  vorlen_hosts::FaceExtras extras;
  const vorlen::UnitStatus s = runner_.SaveState(xml, extras);
  if (!s.Ok()) {
    Complain(s.Message());
    return kResultFalse;
  }
  const std::vector<uint8_t> bytes = vorlen_hosts::FaceRunner::EncodeState(
      CFDataGetBytePtr(xml.get()), size_t(CFDataGetLength(xml.get())), extras);
  int32 written = 0;
  if (state->write(const_cast<uint8_t *>(bytes.data()), int32(bytes.size()), &written) !=
          kResultOk ||
      written != int32(bytes.size()))
    return kResultFalse;
  return kResultOk;
}

// Refuses what is not this plug-in's state (garbage, another plug-in's,
// another unit's) and changes nothing then. Hosts that restore parameter
// values first and the state after (Ardour) send those values with the next
// block: a value the saving instance had seen is a repeat and leaves the
// restored one (a learnt controller's) alone.
tresult PLUGIN_API Vorlen::setState(IBStream *state) {
  if (!initialized_)
    return kResultFalse;
  std::vector<uint8_t> bytes;
  if (!state)
    return kInvalidArgument;
  if (!ReadAll(state, bytes)) {
    Complain("the state is larger than any this plug-in saves: refused");
    return kResultFalse;
  }
  const uint8_t *xml = nullptr;
  size_t xmlSize = 0;
  vorlen_hosts::FaceExtras extras;
  vorlen::UnitStatus s =
      vorlen_hosts::FaceRunner::DecodeState(bytes.data(), bytes.size(), xml, xmlSize, extras);
  if (s.Ok())
    s = runner_.RestoreState(xml, xmlSize, &extras);
  if (!s.Ok()) {
    Complain("state refused: " + s.Message());
    return kResultFalse;
  }
  TakeValuesFromUnit();
  if (handler_)
    handler_->restartComponent(kParamValuesChanged);
  return kResultOk;
}

// ------------------------------------------------------ parameters (UI thread)

tresult PLUGIN_API Vorlen::getParameterInfo(int32 index, ParameterInfo &info) {
  if (index < 0 || index >= kNumVst3Params)
    return kInvalidArgument;
  std::memset(&info, 0, sizeof info);
  info.id = IdAt(index);
  info.unitId = kRootUnitId;
  if (IsUnitParam(info.id)) {
    const ParamInfoRow &row = ParamInfo[info.id];
    ToUtf16(row.name, info.title, 128);
    ToUtf16(row.name, info.shortTitle, 128);
    ToUtf16(row.label, info.units, 128);
    info.stepCount = row.isSwitch ? 1 : 0;
    info.defaultNormalizedValue = row.factoryValue;
    info.flags = ParameterInfo::kCanAutomate;
  } else if (info.id == kDryId) {
    ToUtf16("Dry Level", info.title, 128);
    ToUtf16("Dry", info.shortTitle, 128);
    info.defaultNormalizedValue = 1.0;
    info.flags = ParameterInfo::kCanAutomate;
  } else if (info.id == kBypassId) {
    ToUtf16("Bypass", info.title, 128);
    ToUtf16("Bypass", info.shortTitle, 128);
    info.stepCount = 1;
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
  } else {
    const std::string name = "MIDI CC " + std::to_string(info.id - kControllerId);
    ToUtf16(name, info.title, 128);
    ToUtf16(name, info.shortTitle, 128);
    info.stepCount = 127;
    info.flags = ParameterInfo::kIsHidden; // neither shown nor automated: MIDI alone moves it
  }
  return kResultOk;
}

tresult PLUGIN_API Vorlen::getParamStringByValue(ParamID id, ParamValue value, String128 string) {
  if (Index(id) < 0 || !string || !std::isfinite(value))
    return kInvalidArgument;
  value = std::clamp(value, 0.0, 1.0);
  std::string text;
  if (IsUnitParam(id)) {
    text = words_.ValueText(AudioUnitParameterID(id), float(normalizedParamToPlain(id, value)));
    if (text.empty())
      return kResultFalse;
  } else if (id == kBypassId) {
    text = value >= 0.5 ? "On" : "Off";
  } else if (IsController(id)) {
    text = std::to_string(ControllerValue(value));
  } else {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    text = buffer;
  }
  ToUtf16(text, string, 128);
  return kResultOk;
}

// The texts getParamStringByValue gives, read back: a number (the unit's
// own text is its value, the dry level's too; a controller's 0 to 127), or
// for the bypass and the switches "on" / "off" as well.
tresult PLUGIN_API Vorlen::getParamValueByString(ParamID id, TChar *string, ParamValue &value) {
  if (Index(id) < 0 || !string)
    return kInvalidArgument;
  const std::string text = Lower(FromUtf16(string));
  const bool toggles = id == kBypassId || (IsUnitParam(id) && ParamInfo[id].isSwitch);
  if (toggles && (text == "on" || text == "off")) {
    value = text == "on" ? 1.0 : 0.0;
    return kResultOk;
  }
  double number = 0;
  if (!ParseNumber(text, number))
    return kResultFalse;
  if (IsController(id))
    number /= 127.0;
  if (number < 0.0 || number > 1.0)
    return kResultFalse;
  value = toggles ? SwitchValue(number) : number;
  return kResultOk;
}

// --------------------------------------------------------- view (UI thread)

// The view module, loaded once and kept for the life of the process (its
// code may still be on the host's call stack when a view goes).
CreateViewFunction ViewEntry() {
  static std::once_flag once;
  static CreateViewFunction entry = nullptr;
  std::call_once(once, [] {
    const std::string path = BinaryFolder() + "/" + kViewModule;
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char *why = dlerror();
      Complain(std::string("no panel: ") + (why ? why : path));
      return;
    }
    entry = reinterpret_cast<CreateViewFunction>(dlsym(module, kViewEntry));
    if (!entry)
      Complain(path + ": no " + kViewEntry);
  });
  return entry;
}

IPlugView *PLUGIN_API Vorlen::createView(FIDString name) {
  if (!initialized_ || !name || std::strcmp(name, ViewType::kEditor) != 0)
    return nullptr;
  CreateViewFunction entry = ViewEntry();
  return entry ? entry(this, static_cast<IComponent *>(this)) : nullptr;
}

// ----------------------------------------------------- factory (UI thread)

// One factory for the module's life (static storage): hosts count their
// references, and the last release leaves it in place for the next caller.
class Factory final : public IPluginFactory3 {
public:
  tresult PLUGIN_API queryInterface(const TUID iid, void **obj) override {
    if (!obj)
      return kInvalidArgument;
    *obj = nullptr;
    if (Offer<FUnknown>(this, iid, obj) || Offer<IPluginFactory>(this, iid, obj) ||
        Offer<IPluginFactory2>(this, iid, obj) || Offer<IPluginFactory3>(this, iid, obj))
      return kResultOk;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return refs_.Add(); }
  uint32 PLUGIN_API release() override { return refs_.Drop(); }

  tresult PLUGIN_API getFactoryInfo(PFactoryInfo *info) override {
    if (!info)
      return kInvalidArgument;
    *info = PFactoryInfo();
    CopyText(info->vendor, sizeof info->vendor, Vendor().c_str());
    CopyText(info->url, sizeof info->url, "");
    CopyText(info->email, sizeof info->email, "");
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
  }
  int32 PLUGIN_API countClasses() override { return 1; }
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo *info) override {
    if (index != 0 || !info)
      return kInvalidArgument;
    FillClassInfo(info);
    return kResultOk;
  }
  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2 *info) override {
    if (index != 0 || !info)
      return kInvalidArgument;
    FillClassInfo(info);
    info->classFlags = 0; // not distributable: the panel shares the processor's unit
    CopyText(info->subCategories, sizeof info->subCategories, PlugType::kFxDelay);
    CopyText(info->vendor, sizeof info->vendor, Vendor().c_str());
    CopyText(info->version, sizeof info->version, VORLEN_VERSION_TEXT);
    CopyText(info->sdkVersion, sizeof info->sdkVersion, kVstVersionString);
    return kResultOk;
  }
  tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW *info) override {
    PClassInfo2 ascii;
    if (!info || getClassInfo2(index, &ascii) != kResultOk)
      return kInvalidArgument;
    *info = PClassInfoW();
    std::memcpy(info->cid, ascii.cid, sizeof(TUID));
    info->cardinality = ascii.cardinality;
    CopyText(info->category, sizeof info->category, ascii.category);
    ToUtf16(ascii.name, info->name, PClassInfo::kNameSize);
    info->classFlags = ascii.classFlags;
    CopyText(info->subCategories, sizeof info->subCategories, ascii.subCategories);
    ToUtf16(ascii.vendor, info->vendor, PClassInfoW::kVendorSize);
    ToUtf16(ascii.version, info->version, PClassInfoW::kVersionSize);
    ToUtf16(ascii.sdkVersion, info->sdkVersion, PClassInfoW::kVersionSize);
    return kResultOk;
  }
  tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void **obj) override {
    if (!obj)
      return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid || !FUnknownPrivate::iidEqual(cid, ClassId()))
      return kInvalidArgument;
    auto *instance = new (std::nothrow) Vorlen;
    if (!instance)
      return kOutOfMemory;
    const tresult r = instance->queryInterface(iid, obj);
    instance->release(); // the caller's reference is the one queryInterface added
    return r;
  }
  tresult PLUGIN_API setHostContext(FUnknown *) override { return kResultOk; }

private:
  // What the class's info and its second form say alike: one class, the
  // echo, as many instances as the host wants.
  template <class Info> static void FillClassInfo(Info *info) {
    *info = Info();
    std::memcpy(info->cid, ClassId(), sizeof(TUID));
    info->cardinality = PClassInfo::kManyInstances;
    CopyText(info->category, sizeof info->category, kVstAudioEffectClass);
    CopyText(info->name, sizeof info->name, kVorlenProductName);
  }

  RefCount refs_;
};

} // namespace
} // namespace vorlen_vst3

// ------------------------------------------------------------ module entries

// The module's factory, with a reference for the caller.
extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory *PLUGIN_API GetPluginFactory() {
  static vorlen_vst3::Factory factory;
  factory.addRef();
  return &factory;
}

// Linux hosts call these around the module's life; nothing to set up.
extern "C" SMTG_EXPORT_SYMBOL bool ModuleEntry(void *) { return true; }
extern "C" SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }
