// AEffGUIEditor: the view component's object and the editor base of the
// panel. Towards the host it is the kit's Carbon view (created by the view
// component's dispatcher, given a pane in the host's window, running a 50 ms
// timer); towards the panel a VST-style editor (open, close, idle,
// setParameter, gestures). It finds its effect through the effect-object
// property and the panel's pictures in the component's own bundle.
// Threads: the host's UI thread, except setParameter (whichever thread
// changed the parameter; the panel only stores the value).
#pragma once
#include <AUKit/AUCarbonViewBase.h>
#include <MacTypes.h>

#include "vstrecords.h"

class AudioEffectX;
class CFrame;

class AEffGUIEditor : public AUCarbonViewBase {
public:
  explicit AEffGUIEditor(ComponentInstance inInstance);
  ~AEffGUIEditor() override;

  // ---- the view base's hooks (UI thread) ----
  // Attaches to the effect and builds the panel in the pane; answers
  // kAudioUnitErr_NoConnection, building nothing, when no effect is found.
  OSStatus CreateUI(Float32 inXOffset, Float32 inYOffset) override;
  bool HandleEvent(EventHandlerCallRef inHandlerRef, EventRef inEvent) override;
  // Every 50 ms: the first five ticks only count, then the panel idles.
  void RespondToEventTimer(EventLoopTimerRef inTimer) override;

  // ---- the VST-style editor interface (UI thread) ----
  virtual SInt32 onKeyDown(VstKeyCode &keyCode);
  virtual SInt32 onKeyUp(VstKeyCode &keyCode);
  virtual SInt32 open(void *ptr);
  virtual SInt32 getRect(ERect **ppRect);
  virtual void close() {}
  virtual void idle();
  virtual void resume() {}
  virtual void update() {}
  virtual void beginEdit(SInt32 index);
  virtual void endEdit(SInt32 index);
  virtual SInt32 setKnobMode(int val);
  // Any thread: the effect reports a parameter change; nothing in the base.
  virtual void setParameter(SInt32 index, float value) { (void)index, (void)value; }
  virtual void postUpdate() { updatePending = 1; }
  virtual bool onWheel(float distance) { return (void)distance, false; }

  // ---- services ----
  // The edited unit's effect object, through property 64000; NULL when the
  // unit does not answer it.
  AudioEffectX *getEffect();
  // The throttled idle the widget kit runs after each mouse event of a
  // gesture: the panel's idle at most every 46 ms, one pending window
  // drawing, the effect's masterIdle. Returns at once.
  void doIdleStuff();
  // Milliseconds of the system tick counter.
  UInt32 getTicks();
  static int getKnobMode() { return knobMode; }
  bool sizeWindow(SInt32 width, SInt32 height) { return (void)width, (void)height, true; }
  void getOffsets(int &x, int &y);
  AUParameterListenerRef getAUParameterListener() const { return GetParameterListener(); }
  CFrame *getFrame() const { return frame; }
  // The effect is going away (its destructor): forget it. The view component
  // still owns this editor and destroys it when the host closes the view.
  void clearEffect() { effect = nullptr; }

protected:
  // The editor goes away: the effect stops handing it values, and no thread
  // is still inside its setParameter when this returns. The most derived
  // destructor calls it first, before its own part is torn down.
  void detachFromEffect();

  SInt32 xOffset = 0;
  SInt32 yOffset = 0;
  AudioEffectX *effect = nullptr;
  CFrame *frame = nullptr;
  ERect rect{0, 0, 0, 0};
  SInt32 widthPad = 0;
  SInt32 uiState = 0; // 0 built, 1 after CreateUI, 2 past the start-up ticks
  SInt32 timerTicks = 0;
  SInt32 updatePending = 0;
  UInt32 nextIdleTime = 0;
  bool inMasterIdle = false;
  WindowRef systemWindow = nullptr;

  static int knobMode; // shared by all editors; 2 = linear drag
};
