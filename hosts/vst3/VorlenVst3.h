// What the VST3 plug-in, its view module and its tests share: the class id,
// the parameter ids, where the bundle keeps the component, and the small
// interface through which the view module (loaded at the first createView)
// reaches the plug-in's controller. Constants and declarations only.
#pragma once
#include <AudioUnit/AudioUnit.h>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/vsttypes.h"

#include "PluginParams.h"

#include <VorlenIdentity.h>

#include <cstdint>

namespace vorlen_vst3 {

// The component's class id. Hosts store it in their sessions: it never
// changes. Built from the component's codes: 'VST3', then the manufacturer
// and subtype of the identity header, then 'Echo'.
constexpr uint32_t kClassIdWords[4] = {0x56535433u, kVorlenManufacturer, kVorlenSubType,
                                       0x4563686Fu};

// Parameter ids. Hosts store automation and values by id: none ever moves.
//   0 .. kNumParams-1     the unit's parameters, id = the unit's id
//   kDryId, kBypassId     the plug-in's own: the dry level (0 to 1, as the
//                         LV2 plug-in's `dry`), and the bypass (kIsBypass)
//   kControllerId + n     hidden: MIDI control change n, as IMidiMapping maps
//                         it from every channel (n = 0 .. 127)
constexpr Steinberg::Vst::ParamID kDryId = 1000;
constexpr Steinberg::Vst::ParamID kBypassId = 1001;
constexpr Steinberg::Vst::ParamID kControllerId = 2000;
constexpr int32_t kNumControllers = 128;
// A later parameter takes the next id of the unit's: below the plug-in's own.
static_assert(kNumParams <= int32_t(kDryId), "the unit's parameter ids stay below kDryId");
// getParameterInfo's order: the unit's, dry, bypass, then the controllers.
constexpr int32_t kNumVst3Params = kNumParams + 2 + kNumControllers;

// The component bundle inside vorlen.vst3, relative to the folder of the
// plug-in's shared object (Contents/<arch>-linux/).
constexpr const char *kComponentFromBinary = "../Resources/Vorlen.component";
// The view module beside the plug-in's shared object, and its one entry.
constexpr const char *kViewModule = "vorlen_view.so";
constexpr const char *kViewEntry = "VorlenVst3CreateView";

// What the view reaches of the controller, on the host's UI thread. The
// controller implements it; the view holds a counted reference to the
// controller's FUnknown for as long as it lives.
class ViewSide {
public:
  // The unit the panel shows; the component bundle's path.
  virtual AudioUnit Unit() = 0;
  virtual const char *ComponentPath() = 0;
  // The host's value of a parameter as the controller holds it (0 to 1),
  // and the host's bypass.
  virtual double HostValue(Steinberg::Vst::ParamID id) = 0;
  // A panel edit: the host's beginEdit / performEdit / endEdit, and the
  // controller's value.
  virtual void BeginEdit(Steinberg::Vst::ParamID id) = 0;
  virtual void PerformEdit(Steinberg::Vst::ParamID id, double value) = 0;
  virtual void EndEdit(Steinberg::Vst::ParamID id) = 0;
  // The host's component handler (for its run loop), or NULL.
  virtual Steinberg::FUnknown *Handler() = 0;
  // The view tells the controller it opened or goes: the controller passes
  // the host's later changes on (ViewHostValue) while one is open.
  virtual void ViewOpened(class HostValueSink *sink) = 0;
  virtual void ViewClosed(HostValueSink *sink) = 0;

protected:
  ~ViewSide() = default;
};

// Where the controller sends the host's changes while a view is open.
class HostValueSink {
public:
  virtual void ViewHostValue(Steinberg::Vst::ParamID id, double value) = 0;

protected:
  ~HostValueSink() = default;
};

// The view module's entry: a new view (one reference, the caller's) for the
// controller, or NULL.
using CreateViewFunction = Steinberg::IPlugView *(*)(ViewSide *side, Steinberg::FUnknown *owner);

} // namespace vorlen_vst3
