// The VST3 plug-in's view: the component's own panel, shown by the face
// kit's view host in an X11 child of the host's window (IPlugView for
// kPlatformTypeX11EmbedWindowID). Its own module, vorlen_view.so, which the
// plug-in loads at the first createView: only it links the display libraries.
//
// It runs from the host's Linux::IRunLoop alone (asked of the IPlugFrame,
// else of the component handler): an event handler on the panel's X
// connection and a timer for the panel's idle; no thread of its own, and
// both are unregistered in removed(). The scale comes through
// IPlugViewContentScaleSupport (quarter steps, before or after attached);
// the size goes to the host through IPlugFrame::resizeView. A gesture on the
// panel is the host's beginEdit / performEdit / endEdit; a value a learnt
// controller set is a performEdit bracketed alone; the host's values and its
// bypass reach the panel through the controller (setParamNormalized).
//
// Threads: every call here comes on the host's UI thread.
#include "VorlenVst3.h"

#include "ViewHost.h"
#include "Vst3Com.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace vorlen_vst3 {
namespace {

using namespace Steinberg;
using Steinberg::Vst::ParamID;

// The panel's idle: well within the 50 ms its own timer needs.
constexpr Linux::TimerInterval kIdleMilliseconds = 20;

void Complain(const std::string &what) {
  std::fprintf(stderr, "vorlen.vst3 view: %s\n", what.c_str());
}

class View final : public IPlugView,
                   public IPlugViewContentScaleSupport,
                   public Linux::IEventHandler,
                   public Linux::ITimerHandler,
                   public vorlen_hosts::ViewHost::Client,
                   public HostValueSink {
public:
  View(ViewSide *side, FUnknown *owner)
      : side_(side), owner_(Ptr<FUnknown>::Share(owner)), host_(*this) {}

  tresult PLUGIN_API queryInterface(const TUID iid, void **obj) override {
    if (!obj)
      return kInvalidArgument;
    *obj = nullptr;
    if (Offer<FUnknown, IPlugView>(this, iid, obj) || Offer<IPlugView>(this, iid, obj) ||
        Offer<IPlugViewContentScaleSupport>(this, iid, obj) ||
        Offer<Linux::IEventHandler>(this, iid, obj) || Offer<Linux::ITimerHandler>(this, iid, obj))
      return kResultOk;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return refs_.Add(); }
  uint32 PLUGIN_API release() override { return refs_.Release(this); }

  // -------------------------------------------------------------- IPlugView
  tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override {
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue
                                                                         : kResultFalse;
  }
  tresult PLUGIN_API attached(void *parent, FIDString type) override;
  tresult PLUGIN_API removed() override;
  tresult PLUGIN_API onWheel(float) override { return kResultFalse; }
  tresult PLUGIN_API onKeyDown(char16, int16, int16) override { return kResultFalse; }
  tresult PLUGIN_API onKeyUp(char16, int16, int16) override { return kResultFalse; }
  tresult PLUGIN_API getSize(ViewRect *size) override {
    if (!size)
      return kInvalidArgument;
    *size = ViewRect(0, 0, host_.Width(), host_.Height());
    return kResultOk;
  }
  // The panel has one size per scale: the host's window follows it.
  tresult PLUGIN_API onSize(ViewRect *newSize) override {
    return newSize ? kResultOk : kInvalidArgument;
  }
  tresult PLUGIN_API onFocus(TBool) override { return kResultOk; }
  tresult PLUGIN_API setFrame(IPlugFrame *frame) override {
    frame_ = frame; // the host's, alive until it sets another
    return kResultOk;
  }
  tresult PLUGIN_API canResize() override { return kResultFalse; }
  tresult PLUGIN_API checkSizeConstraint(ViewRect *rect) override {
    if (!rect)
      return kInvalidArgument;
    rect->right = rect->left + host_.Width();
    rect->bottom = rect->top + host_.Height();
    return kResultTrue;
  }

  // ---------------------------------------- IPlugViewContentScaleSupport
  tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override {
    const vorlen::UnitStatus s = host_.SetScale(factor);
    if (!s.Ok())
      Complain(s.Message());
    return s.Ok() ? kResultTrue : kResultFalse;
  }

  // ------------------------------------------------------------ run loop
  void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override { host_.ProcessEvents(); }
  void PLUGIN_API onTimer() override { host_.Idle(); }

  // ---------------------------------------------------- view host's client
  void BeginGesture(uint32_t id) override {
    if (id >= uint32_t(kNumParams))
      return;
    inGesture_[id] = true;
    side_->BeginEdit(id);
  }
  void EndGesture(uint32_t id) override {
    if (id >= uint32_t(kNumParams) || !inGesture_[id])
      return;
    inGesture_[id] = false;
    side_->EndEdit(id);
  }
  // Outside a gesture (a learnt controller) the edit is bracketed alone, so
  // that a host recording touch automation takes it.
  void ParameterChanged(uint32_t id, float value) override {
    if (id >= uint32_t(kNumParams))
      return;
    if (inGesture_[id]) {
      side_->PerformEdit(id, value);
      return;
    }
    side_->BeginEdit(id);
    side_->PerformEdit(id, value);
    side_->EndEdit(id);
  }
  void ResizeRequested(int32_t width, int32_t height) override {
    if (!frame_ || !attached_)
      return;
    ViewRect rect(0, 0, width, height);
    frame_->resizeView(this, &rect);
  }

  // ------------------------------------------------------ controller's values
  void ViewHostValue(ParamID id, double value) override {
    if (id < ParamID(kNumParams))
      host_.SetHostValue(id, float(value));
    else if (id == kBypassId)
      host_.SetBypassed(value >= 0.5);
  }

private:
  friend class vorlen_vst3::RefCount; // the last release deletes the view
  ~View() { removed(); }

  RefCount refs_;
  ViewSide *side_;
  Ptr<FUnknown> owner_; // keeps the controller alive while the view is
  vorlen_hosts::ViewHost host_;
  IPlugFrame *frame_ = nullptr;
  Ptr<Linux::IRunLoop> runLoop_;
  bool attached_ = false;
  bool watchingFd_ = false;
  bool inGesture_[kNumParams] = {};
};

// Opens the panel in the host's window, once the host's run loop is found:
// without one nothing could drive it, and the view refuses.
tresult PLUGIN_API View::attached(void *parent, FIDString type) {
  if (!parent || isPlatformTypeSupported(type) != kResultTrue)
    return kInvalidArgument;
  if (attached_)
    return kResultFalse;
  runLoop_ = Ptr<Linux::IRunLoop>::Query(frame_);
  if (!runLoop_)
    runLoop_ = Ptr<Linux::IRunLoop>::Query(side_->Handler());
  if (!runLoop_) {
    Complain("the host offers no run loop (Linux::IRunLoop) to drive the panel");
    return kResultFalse;
  }
  host_.SetBypassed(side_->HostValue(kBypassId) >= 0.5);
  vorlen_hosts::ViewHost::Options options;
  options.window = vorlen_hosts::ViewWindow::kChild;
  options.parentXWindow = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(parent));
  options.componentBundle = side_->ComponentPath();
  const vorlen::UnitStatus s = host_.Open(side_->Unit(), options);
  if (!s.Ok()) {
    Complain(s.Message());
    runLoop_ = Ptr<Linux::IRunLoop>();
    return kResultFalse;
  }
  attached_ = true;
  for (int32_t i = 0; i < kNumParams; ++i)
    host_.SetHostValue(uint32_t(i), float(side_->HostValue(ParamID(i))));
  side_->ViewOpened(this);
  const int fd = host_.ConnectionFd();
  watchingFd_ = fd >= 0 && runLoop_->registerEventHandler(this, fd) == kResultOk;
  if (runLoop_->registerTimer(this, kIdleMilliseconds) != kResultOk)
    Complain("the host's run loop refuses a timer: the panel will not update");
  ResizeRequested(host_.Width(), host_.Height());
  return kResultOk;
}

// Everything registered goes before the panel and its window.
tresult PLUGIN_API View::removed() {
  if (!attached_)
    return kResultOk;
  if (runLoop_) {
    runLoop_->unregisterTimer(this);
    if (watchingFd_)
      runLoop_->unregisterEventHandler(this);
  }
  runLoop_ = Ptr<Linux::IRunLoop>();
  watchingFd_ = false;
  for (int32_t i = 0; i < kNumParams; ++i)
    if (inGesture_[i])
      EndGesture(uint32_t(i));
  side_->ViewClosed(this);
  host_.Close();
  attached_ = false;
  return kResultOk;
}

} // namespace
} // namespace vorlen_vst3

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPlugView *
VorlenVst3CreateView(vorlen_vst3::ViewSide *side, Steinberg::FUnknown *owner) {
  if (!side)
    return nullptr;
  return new (std::nothrow) vorlen_vst3::View(side, owner);
}
