// Parameter and event listener services: parameter changes and gestures sent
// to the listeners registered for a unit.
#pragma once
#include <AudioUnit/AudioUnit.h>

enum : UInt32 {
  kAudioUnitEvent_ParameterValueChange = 0,
  kAudioUnitEvent_BeginParameterChangeGesture = 1,
  kAudioUnitEvent_EndParameterChangeGesture = 2,
  kAudioUnitEvent_PropertyChange = 3,
};
typedef UInt32 AudioUnitEventType;

struct AudioUnitEvent {
  AudioUnitEventType mEventType;
  union {
    AudioUnitParameter mParameter;
    AudioUnitProperty mProperty;
  } mArgument;
};

struct AUListenerBase;
typedef AUListenerBase *AUParameterListenerRef;
typedef AUListenerBase *AUEventListenerRef;

typedef void (*AUParameterListenerProc)(void *inRefCon, void *inObject,
                                        const AudioUnitParameter *inParameter,
                                        AudioUnitParameterValue inValue);
typedef void (*AUEventListenerProc)(void *inCallbackRefCon, void *inObject,
                                    const AudioUnitEvent *inEvent, UInt64 inEventHostTime,
                                    AudioUnitParameterValue inParameterValue);

// Listeners are called synchronously on the thread that sends (this stand-in
// has no run loops); the run loop arguments of the platform are dropped.
OSStatus AUListenerCreate(AUParameterListenerProc inProc, void *inRefCon,
                          AUParameterListenerRef *outListener);
OSStatus AUEventListenerCreate(AUEventListenerProc inProc, void *inCallbackRefCon,
                               AUEventListenerRef *outListener);
OSStatus AUListenerDispose(AUParameterListenerRef inListener);
OSStatus AUListenerAddParameter(AUParameterListenerRef inListener, void *inObject,
                                const AudioUnitParameter *inParameter);
OSStatus AUListenerRemoveParameter(AUParameterListenerRef inListener, void *inObject,
                                   const AudioUnitParameter *inParameter);
OSStatus AUEventListenerAddEventType(AUEventListenerRef inListener, void *inObject,
                                     const AudioUnitEvent *inEvent);
OSStatus AUEventListenerRemoveEventType(AUEventListenerRef inListener, void *inObject,
                                        const AudioUnitEvent *inEvent);
// Sets the value on the unit (AudioUnitSetParameter) and tells the parameter
// listeners other than the sender.
OSStatus AUParameterSet(AUParameterListenerRef inSendingListener, void *inSendingObject,
                        const AudioUnitParameter *inParameter, AudioUnitParameterValue inValue,
                        UInt32 inBufferOffsetInFrames);
OSStatus AUParameterListenerNotify(AUParameterListenerRef inSendingListener, void *inSendingObject,
                                   const AudioUnitParameter *inParameter);
// Delivers an event to every registered event listener other than the sender.
OSStatus AUEventListenerNotify(AUEventListenerRef inSendingListener, void *inSendingObject,
                               const AudioUnitEvent *inEvent);
