// The editor base as the effect sees it: the effect keeps a reference to an
// attached editor, passes it parameter values and tears it down when the
// effect goes first. The view component itself is built on this later.
#pragma once
#include <AUKit/AUCarbonViewBase.h>
#include <MacTypes.h>

class AudioEffectX;

class AEffGUIEditor : public AUCarbonViewBase {
public:
  explicit AEffGUIEditor(AudioEffectX *effect = nullptr, AudioUnitCarbonView view = nullptr)
      : AUCarbonViewBase(view), effect(effect) {}
  virtual ~AEffGUIEditor() {}
  // A parameter changed (normalised value); the panel redraws on its timer.
  virtual void setParameter(SInt32 index, float value) { (void)index, (void)value; }
  // The panel may take any size.
  virtual bool sizeWindow(SInt32 width, SInt32 height) { return (void)width, (void)height, true; }
  AudioEffectX *getEffect() const { return effect; }
  // The effect is going away: forget it.
  void clearEffect() { effect = nullptr; }
  // The view's parameter listener: the sender named when the effect sets a
  // parameter on the editor's behalf.
  AUParameterListenerRef getAUParameterListener() const { return GetParameterListener(); }

protected:
  AudioEffectX *effect;
};
