// The kit's Carbon view base: a view component's object. It records the
// edited Audio Unit and the host's window, owns the pane that the view's
// controls are embedded in and the view's event-loop timer, reports control
// events (TellListener) and answers the view component selectors.
// Threads: the host's UI thread, except TellListener's listeners (any).
#pragma once
#include <AUKit/AUBase.h>
#include <AudioToolbox/AudioToolbox.h>
#include <AudioUnit/AudioUnitCarbonView.h>
#include <AudioUnit/AudioUnitCarbonViewStandIn.h>
#include <Carbon/Carbon.h>

// The component object's lifecycle hooks, as the kit's component entry calls them.
class ComponentBase {
public:
  explicit ComponentBase(ComponentInstance inInstance) : mComponentInstance(inInstance) {}
  virtual ~ComponentBase() {}
  virtual OSStatus Version() { return 0; }
  virtual void PostConstructor() {}
  virtual void PreDestructor() {}
  ComponentInstance GetComponentInstance() const { return mComponentInstance; }

protected:
  ComponentInstance mComponentInstance;
};

// An object that hears Carbon events.
class CarbonEventHandler {
public:
  virtual ~CarbonEventHandler() {}
  virtual bool HandleEvent(EventHandlerCallRef inHandlerRef, EventRef event) = 0;
};

class AUCarbonViewBase : public ComponentBase, public CarbonEventHandler {
public:
  // Creates the view's own parameter and event listeners (UI thread).
  explicit AUCarbonViewBase(AudioUnitCarbonView inInstance, Float32 inNotificationInterval = 0.1f);
  // Removes the timer and disposes of the pane with everything embedded in it.
  ~AUCarbonViewBase() override;
  AUCarbonViewBase(const AUCarbonViewBase &) = delete;
  AUCarbonViewBase &operator=(const AUCarbonViewBase &) = delete;

  // ---- the host's view creation (UI thread) ----
  // Records the unit and the window, creates the pane in inParentControl at
  // inLocation, then calls CreateUI with the pane's origin: (0, 0) in a
  // compositing window, inLocation otherwise. The pane is sized to what
  // EmbedControl saw when CreateUI did not size it.
  virtual OSStatus CreateCarbonView(AudioUnit inAudioUnit, WindowRef inWindow,
                                    ControlRef inParentControl, const Float32Point &inLocation,
                                    const Float32Point &inSize, ControlRef &outParentControl);
  // Builds the view's controls in the pane; nothing here.
  virtual OSStatus CreateUI(Float32 inXOffset, Float32 inYOffset);
  // The pane's own events: none handled here.
  bool HandleEvent(EventHandlerCallRef inHandlerRef, EventRef event) override;
  // Called by the view's timer; nothing here.
  virtual void RespondToEventTimer(EventLoopTimerRef inTimer);

  AudioUnit GetEditAudioUnit() const { return mEditAudioUnit; }
  WindowRef GetCarbonWindow() const { return mCarbonWindow; }
  ControlRef GetCarbonPane() const { return mCarbonPane; }
  // The host's bypass (stand-in selector kAudioUnitCarbonViewStandInSetHostBypassSelect),
  // before or after CreateCarbonView; nothing shown here.
  virtual void SetHostBypass(bool inBypassed) { (void)inBypassed; }
  // The host's view-event callback (kAudioUnitCarbonViewSetEventListenerSelect).
  void SetEventListener(AudioUnitCarbonViewEventListener inCallback, void *inUserData);

  // Reports a control event: to the host's view-event callback when one is
  // installed, and, for mouse-down / mouse-up, as a begin / end gesture to
  // every event listener other than the view's own.
  void TellListener(const CAAUParameter &auvp, AudioUnitCarbonViewEventID event, void *evpar);

  AUParameterListenerRef GetParameterListener() const { return mParameterListener; }
  AUEventListenerRef GetEventListener() const { return mEventListener; }

  // The view component's selectors: close, version, can-do, view creation
  // (paramErr when an argument is missing) and the event listener.
  static OSStatus ComponentEntryDispatch(ComponentParameters *params, AUCarbonViewBase *This);

protected:
  // Embeds a control into the pane and widens the pane's recorded extent to it.
  void EmbedControl(ControlRef ctl);
  // Installs the view's timer on the main loop once (a delay below 5 ms is
  // raised to 5 ms); it calls RespondToEventTimer.
  void CreateEventLoopTimer(Float32 inDelay, Float32 inInterval);

  // Called for value changes of parameters the view listens to; no-op here.
  virtual void ParameterListener(void *, const AudioUnitParameter *, AudioUnitParameterValue) {}
  static void ParamListenerDispatch(void *inRefCon, void *inObject,
                                    const AudioUnitParameter *inParameter,
                                    AudioUnitParameterValue inValue);

  AudioUnit mEditAudioUnit = nullptr;
  WindowRef mCarbonWindow = nullptr;
  ControlRef mCarbonPane = nullptr;
  Float32 mNotificationInterval;
  Point mBottomRight{0, 0}; // the extent of the embedded controls, in the pane
  EventLoopTimerRef mTimer = nullptr;
  AUParameterListenerRef mParameterListener = nullptr;
  AUEventListenerRef mEventListener = nullptr;
  AudioUnitCarbonViewEventListener mEventCallback = nullptr;
  void *mEventCallbackUserData = nullptr;

private:
  static void TimerDispatch(EventLoopTimerRef inTimer, void *inUserData);
};
