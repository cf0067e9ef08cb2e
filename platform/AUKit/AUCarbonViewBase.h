// The kit's view base, reduced to what an effect's gestures need: the view's
// own parameter and event listeners, the host's view-event callback, and
// TellListener, which reports a mouse-down or mouse-up on a parameter's
// control. Window and control handling is built on top of this later.
#pragma once
#include <AUKit/AUBase.h>
#include <AudioToolbox/AudioToolbox.h>

typedef ComponentInstance AudioUnitCarbonView;

typedef UInt32 AudioUnitCarbonViewEventID;
enum : AudioUnitCarbonViewEventID {
  kAudioUnitCarbonViewEvent_MouseDownInControl = 0,
  kAudioUnitCarbonViewEvent_MouseUpInControl = 1,
};

typedef void (*AudioUnitCarbonViewEventListener)(void *inUserData, AudioUnitCarbonView inView,
                                                 const AudioUnitParameter *inParameter,
                                                 AudioUnitCarbonViewEventID inEvent,
                                                 const void *inEventParam);

class AUCarbonViewBase {
public:
  // Creates the view's own parameter and event listeners (host control thread).
  explicit AUCarbonViewBase(AudioUnitCarbonView inInstance = nullptr);
  virtual ~AUCarbonViewBase();
  AUCarbonViewBase(const AUCarbonViewBase &) = delete;
  AUCarbonViewBase &operator=(const AUCarbonViewBase &) = delete;

  AudioUnitCarbonView GetComponentInstance() const { return mCompInstance; }
  AudioUnit GetEditAudioUnit() const { return mEditAudioUnit; }
  void SetEditAudioUnit(AudioUnit inUnit) { mEditAudioUnit = inUnit; }
  // The host's view-event callback (kAudioUnitCarbonViewSetEventListenerSelect).
  void SetEventListener(AudioUnitCarbonViewEventListener inCallback, void *inUserData);

  // Reports a control event: to the host's view-event callback when one is
  // installed, and, for mouse-down / mouse-up, as a begin / end gesture to
  // every event listener other than the view's own.
  void TellListener(const CAAUParameter &auvp, AudioUnitCarbonViewEventID event, void *evpar);

  AUParameterListenerRef GetParameterListener() const { return mParameterListener; }
  AUEventListenerRef GetEventListener() const { return mEventListener; }

protected:
  // Called for value changes of parameters the view listens to; no-op here.
  virtual void ParameterListener(void *, const AudioUnitParameter *, AudioUnitParameterValue) {}

  AudioUnitCarbonView mCompInstance;
  static void ParamListenerDispatch(void *inRefCon, void *inObject,
                                    const AudioUnitParameter *inParameter,
                                    AudioUnitParameterValue inValue);

  AudioUnit mEditAudioUnit = nullptr;
  AUParameterListenerRef mParameterListener = nullptr;
  AUEventListenerRef mEventListener = nullptr;
  AudioUnitCarbonViewEventListener mEventCallback = nullptr;
  void *mEventCallbackUserData = nullptr;
};
