// The editor base as the effect sees it: the effect keeps a reference to an
// attached editor, passes it parameter values and tears it down when the
// effect goes first. The view component itself is built on this later.
#pragma once
#include <MacTypes.h>

class AudioEffectX;

class AEffGUIEditor {
public:
  explicit AEffGUIEditor(AudioEffectX *effect = nullptr) : effect(effect) {}
  virtual ~AEffGUIEditor() {}
  // A parameter changed (normalised value); the panel redraws on its timer.
  virtual void setParameter(SInt32 index, float value) { (void)index, (void)value; }
  AudioEffectX *getEffect() const { return effect; }
  // The effect is going away: forget it.
  void clearEffect() { effect = nullptr; }

protected:
  AudioEffectX *effect;
};
