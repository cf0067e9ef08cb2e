// Audio Unit Carbon views: a view component ('auvw') creates a panel for an
// Audio Unit inside a pane of a host's window. Host side, UI thread.
#pragma once
#include <AudioUnit/AudioUnit.h>
#include <Carbon/Carbon.h>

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

// Component selectors of a view component.
enum : SInt16 {
  kAudioUnitCarbonViewRange = 0x0300,
  kAudioUnitCarbonViewCreateSelect = 0x0301,
  kAudioUnitCarbonViewSetEventListenerSelect = 0x0302,
};

// Creates the view for inAudioUnit in a new pane of inWindow, embedded in
// inParentControl at inLocation (window pixels) with the suggested inSize; the
// pane comes back in *outControl. paramErr when an argument is missing.
OSStatus AudioUnitCarbonViewCreate(AudioUnitCarbonView inView, AudioUnit inAudioUnit,
                                   WindowRef inWindow, ControlRef inParentControl,
                                   const Float32Point *inLocation, const Float32Point *inSize,
                                   ControlRef *outControl);
// The host's callback for mouse-down / mouse-up on a parameter's control.
OSStatus AudioUnitCarbonViewSetEventListener(AudioUnitCarbonView inView,
                                             AudioUnitCarbonViewEventListener inCallback,
                                             void *inUserData);
