// The kit's view base: gesture reporting of a view.
#include <AUKit/AUCarbonViewBase.h>

namespace {
// The view's own event listener only marks the view as a sender; it hears nothing.
void EventListenerDispatch(void *, void *, const AudioUnitEvent *, UInt64, AudioUnitParameterValue) {}
} // namespace

void AUCarbonViewBase::ParamListenerDispatch(void *inRefCon, void *inObject,
                                             const AudioUnitParameter *inParameter,
                                             AudioUnitParameterValue inValue) {
  static_cast<AUCarbonViewBase *>(inRefCon)->ParameterListener(inObject, inParameter, inValue);
}

AUCarbonViewBase::AUCarbonViewBase(AudioUnitCarbonView inInstance) : mCompInstance(inInstance) {
  AUListenerCreate(ParamListenerDispatch, this, &mParameterListener);
  AUEventListenerCreate(EventListenerDispatch, this, &mEventListener);
}

AUCarbonViewBase::~AUCarbonViewBase() {
  if (mParameterListener)
    AUListenerDispose(mParameterListener);
  if (mEventListener)
    AUListenerDispose(mEventListener);
}

void AUCarbonViewBase::SetEventListener(AudioUnitCarbonViewEventListener inCallback,
                                        void *inUserData) {
  mEventCallback = inCallback;
  mEventCallbackUserData = inUserData;
}

void AUCarbonViewBase::TellListener(const CAAUParameter &auvp, AudioUnitCarbonViewEventID event,
                                    void *evpar) {
  if (mEventCallback)
    mEventCallback(mEventCallbackUserData, mCompInstance, &auvp, event, evpar);
  AudioUnitEvent gesture{};
  switch (event) {
  case kAudioUnitCarbonViewEvent_MouseDownInControl:
    gesture.mEventType = kAudioUnitEvent_BeginParameterChangeGesture;
    break;
  case kAudioUnitCarbonViewEvent_MouseUpInControl:
    gesture.mEventType = kAudioUnitEvent_EndParameterChangeGesture;
    break;
  default:
    return;
  }
  gesture.mArgument.mParameter = auvp;
  AUEventListenerNotify(mEventListener, nullptr, &gesture);
}
