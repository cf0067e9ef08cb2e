// The kit's view base: view creation in a host's window, the pane, the view's
// timer, gesture reporting and the view component's selector dispatch.
#include <AUKit/AUCarbonViewBase.h>

#include <algorithm>
#include <cstring>

namespace {
// The view's own event listener only marks the view as a sender; it hears nothing.
void EventListenerDispatch(void *, void *, const AudioUnitEvent *, UInt64,
                           AudioUnitParameterValue) {}
} // namespace

// inRefCon is the this that the constructor passed to AUListenerCreate.
void AUCarbonViewBase::ParamListenerDispatch(void *inRefCon, void *inObject,
                                             const AudioUnitParameter *inParameter,
                                             AudioUnitParameterValue inValue) {
  static_cast<AUCarbonViewBase *>(inRefCon)->ParameterListener(inObject, inParameter, inValue);
}

AUCarbonViewBase::AUCarbonViewBase(AudioUnitCarbonView inInstance, Float32 inNotificationInterval)
    : ComponentBase(inInstance), mNotificationInterval(inNotificationInterval) {
  // Both listeners carry this as their refcon, so they must be disposed before the object is gone,
  // which the destructor does.
  AUListenerCreate(ParamListenerDispatch, this, &mParameterListener);
  AUEventListenerCreate(EventListenerDispatch, this, &mEventListener);
}

AUCarbonViewBase::~AUCarbonViewBase() {
  // The timer goes first so it cannot call RespondToEventTimer on an object being torn down.
  if (mTimer)
    RemoveEventLoopTimer(mTimer);
  if (mCarbonPane)
    DisposeControl(mCarbonPane);
  if (mParameterListener)
    AUListenerDispose(mParameterListener);
  if (mEventListener)
    AUListenerDispose(mEventListener);
}

OSStatus AUCarbonViewBase::CreateCarbonView(AudioUnit inAudioUnit, WindowRef inWindow,
                                            ControlRef inParentControl,
                                            const Float32Point &inLocation,
                                            const Float32Point &inSize,
                                            ControlRef &outParentControl) {
  mEditAudioUnit = inAudioUnit;
  mCarbonWindow = inWindow;
  // A second view creation replaces the first pane once the new view is built
  // (CreateUI releases what the old pane holds first).
  ControlRef oldPane = mCarbonPane;
  // The guard runs on every return, errors included, so the old pane is disposed whether or not
  // the new one is built.
  struct DisposeOld {
    ControlRef pane;
    ~DisposeOld() {
      if (pane)
        DisposeControl(pane);
    }
  } disposeOld{oldPane};
  // Rect is top, left, bottom, right. For example, location (10, 20) with size (300, 150) gives
  // top 20, left 10, bottom 170, right 310.
  Rect area{SInt16(inLocation.y), SInt16(inLocation.x), SInt16(inLocation.y + inSize.y),
            SInt16(inLocation.x + inSize.x)};
  if (OSStatus err = CreateUserPaneControl(inWindow, &area, 0, &mCarbonPane))
    return err;
  outParentControl = mCarbonPane;
  if (OSStatus err = ::EmbedControl(mCarbonPane, inParentControl))
    return err;
  // In a compositing window the embedded controls are placed relative to the pane, so CreateUI
  // gets origin (0, 0); otherwise it gets window coordinates.
  bool composited = HIViewIsCompositingEnabled(mCarbonPane);
  // The extent is cleared and the pane shrunk to zero, so the check below can tell whether
  // CreateUI sized the pane itself.
  mBottomRight = {0, 0};
  SizeControl(mCarbonPane, 0, 0);
  if (OSStatus err = composited ? CreateUI(0, 0) : CreateUI(inLocation.x, inLocation.y))
    return err;
  Rect pane;
  GetControlBounds(mCarbonPane, &pane);
  // If controls reached right 200 and bottom 120 and CreateUI left the pane empty, the pane is
  // sized 200 by 120.
  if (pane.right == pane.left && pane.bottom == pane.top && mBottomRight.h && mBottomRight.v)
    SizeControl(mCarbonPane, mBottomRight.h, mBottomRight.v);
  return noErr;
}

OSStatus AUCarbonViewBase::CreateUI(Float32, Float32) { return noErr; }

bool AUCarbonViewBase::HandleEvent(EventHandlerCallRef, EventRef) { return false; }

void AUCarbonViewBase::RespondToEventTimer(EventLoopTimerRef) {}

void AUCarbonViewBase::EmbedControl(ControlRef ctl) {
  // A control that fails to embed leaves the recorded extent unchanged.
  if (!mCarbonPane || ::EmbedControl(ctl, mCarbonPane) != noErr)
    return;
  Rect r;
  GetControlBounds(ctl, &r);
  mBottomRight.h = std::max(mBottomRight.h, r.right);
  mBottomRight.v = std::max(mBottomRight.v, r.bottom);
}

void AUCarbonViewBase::TimerDispatch(EventLoopTimerRef inTimer, void *inUserData) {
  static_cast<AUCarbonViewBase *>(inUserData)->RespondToEventTimer(inTimer);
}

void AUCarbonViewBase::CreateEventLoopTimer(Float32 inDelay, Float32 inInterval) {
  if (mTimer)
    return;
  // A second call keeps the first timer and its interval.
  InstallEventLoopTimer(GetMainEventLoop(), std::max(inDelay, 0.005f), inInterval, TimerDispatch,
                        this, &mTimer);
}

void AUCarbonViewBase::SetEventListener(AudioUnitCarbonViewEventListener inCallback,
                                        void *inUserData) {
  mEventCallback = inCallback;
  mEventCallbackUserData = inUserData;
}

void AUCarbonViewBase::TellListener(const CAAUParameter &auvp, AudioUnitCarbonViewEventID event,
                                    void *evpar) {
  if (mEventCallback)
    mEventCallback(mEventCallbackUserData, mComponentInstance, &auvp, event, evpar);
  AudioUnitEvent gesture{};
  switch (event) {
  case kAudioUnitCarbonViewEvent_MouseDownInControl:
    gesture.mEventType = kAudioUnitEvent_BeginParameterChangeGesture;
    break;
  case kAudioUnitCarbonViewEvent_MouseUpInControl:
    gesture.mEventType = kAudioUnitEvent_EndParameterChangeGesture;
    break;
  default:
    // Other events reach only the host's callback.
    return;
  }
  gesture.mArgument.mParameter = auvp;
  // Passing the view's own listener as sender keeps it from being notified of its own gesture.
  AUEventListenerNotify(mEventListener, nullptr, &gesture);
}

OSStatus AUCarbonViewBase::ComponentEntryDispatch(ComponentParameters *params,
                                                  AUCarbonViewBase *This) {
  if (!This)
    return paramErr;
  // Each parameter slot is reinterpreted as a pointer; view creation checks all six for null
  // before use.
  auto arg = [params](int i) { return reinterpret_cast<void *>(params->params[i]); };
  try {
    switch (params->what) {
    case kComponentCloseSelect:
      // PreDestructor runs before delete so overrides still see a whole object.
      This->PreDestructor();
      delete This;
      return noErr;
    case kComponentVersionSelect:
      return This->Version();
    case kComponentCanDoSelect:
      // The answer is 1 for the listed selectors and 0 for every other selector.
      switch (SInt16(params->params[0])) {
      case kComponentOpenSelect:
      case kComponentCloseSelect:
      case kComponentVersionSelect:
      case kComponentCanDoSelect:
      case kAudioUnitCarbonViewCreateSelect:
      case kAudioUnitCarbonViewSetEventListenerSelect:
      case kAudioUnitCarbonViewStandInSetHostBypassSelect:
        return 1;
      default:
        return 0;
      }
    case kAudioUnitCarbonViewCreateSelect: {
      auto unit = static_cast<AudioUnit>(arg(0));
      auto window = static_cast<WindowRef>(arg(1));
      auto parent = static_cast<ControlRef>(arg(2));
      auto *location = static_cast<const Float32Point *>(arg(3));
      auto *size = static_cast<const Float32Point *>(arg(4));
      auto *out = static_cast<ControlRef *>(arg(5));
      if (!unit || !window || !parent || !location || !size || !out)
        return paramErr;
      return This->CreateCarbonView(unit, window, parent, *location, *size, *out);
    }
    case kAudioUnitCarbonViewSetEventListenerSelect:
      This->SetEventListener(reinterpret_cast<AudioUnitCarbonViewEventListener>(params->params[0]),
                             arg(1));
      return noErr;
    case kAudioUnitCarbonViewStandInSetHostBypassSelect:
      This->SetHostBypass(params->params[0] != 0);
      return noErr;
    default:
      return badComponentSelector;
    }
  } catch (...) {
    // Any exception is turned into a status, so none leaves the component entry.
    return AUKitResultFromException();
  }
}
