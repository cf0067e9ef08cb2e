// AEffEditorLink: what an effect asks of the editor attached to it. The frame
// holds its editor only through this, so the effect needs nothing of the
// view's window system or widget kit; the panel's editor base (AEffGUIEditor)
// answers it. Threads: setParameter from whichever thread changed the value
// (the render thread for a MIDI control change); the rest from the host's
// thread that drives the effect or the view.
#pragma once
#include <AUKit/AUBase.h>
#include <AudioToolbox/AudioToolbox.h>
#include <AudioUnit/AudioUnitCarbonView.h>

class AEffEditorLink {
public:
  // A parameter's new value to show; the editor only stores it. Lock-free.
  virtual void setParameter(SInt32 index, float value) = 0;
  // A control event on a parameter (mouse down or up): to the host's view
  // event callback and, as a gesture, to the event listeners.
  virtual void reportControlEvent(const CAAUParameter &parameter,
                                  AudioUnitCarbonViewEventID event) = 0;
  // The listener through which the effect's automated values reach the host.
  virtual AUParameterListenerRef getAUParameterListener() const = 0;
  // The effect asks for another panel size; true when granted.
  virtual bool sizeWindow(SInt32 width, SInt32 height) = 0;
  // The effect is going away: forget it. The view component still owns the
  // editor and destroys it when the host closes the view.
  virtual void clearEffect() = 0;

protected:
  ~AEffEditorLink() = default;
};
