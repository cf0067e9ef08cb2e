// Carbon (HIToolbox) stand-in: the main event loop with its timers, windows,
// controls (panes) and the window event queue, as far as a view component and
// its widget kit use them. Everything here belongs to the UI thread: one
// thread, none of our own, no locks; calls from other threads are not allowed.
// Bad input (NULL or a disposed reference) answers paramErr / 0 / NULL and
// never crashes. How a Linux program creates a window and drives the loop is
// in CarbonStandIn.h.
#pragma once
#include <MacTypes.h>

typedef struct OpaqueWindowPtr *WindowRef;
typedef struct OpaqueControlRef *ControlRef;
typedef ControlRef HIViewRef;
typedef struct OpaqueEventLoopRef *EventLoopRef;
typedef struct OpaqueEventLoopTimerRef *EventLoopTimerRef;
typedef struct OpaqueEventRef *EventRef;
typedef struct OpaqueEventTargetRef *EventTargetRef;
typedef struct OpaqueEventHandlerCallRef *EventHandlerCallRef;
typedef double EventTime;
typedef EventTime EventTimeout;
typedef EventTime EventTimerInterval;
typedef double CGFloat;
typedef UInt32 OptionBits;
typedef UInt32 WindowAttributes;

struct Rect {
  SInt16 top, left, bottom, right;
};
struct Point {
  SInt16 v, h;
};
struct CGPoint {
  CGFloat x, y;
};
struct CGSize {
  CGFloat width, height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};
typedef CGRect HIRect;
struct Float32Point {
  Float32 x, y;
};
struct EventTypeSpec {
  UInt32 eventClass;
  UInt32 eventKind;
};

enum : SInt32 {
  eventLoopTimedOutErr = -9875,
  eventLoopQuitErr = -9876,
  eventNotHandledErr = -9874,
  errInvalidWindowRef = -5600,
  ioErr = -36,
};

enum : UInt32 {
  kEventClassWindow = MakeFourCC("wind"),
  kEventClassControl = MakeFourCC("cntl"),
  kEventClassMouse = MakeFourCC("mous"),
  kEventClassKeyboard = MakeFourCC("keyb"),
  kEventWindowUpdate = 1,
  kEventWindowDrawContent = 2,
};

// Window attributes; every stand-in window composites its views, so a view's
// position is relative to its parent view.
enum : WindowAttributes { kWindowCompositingAttribute = 1u << 19 };

// Key modifiers as GetCurrentEventKeyModifiers reports them. On Linux the
// Ctrl key plays the Command key's role (cmdKey) and Alt the Option key's
// (optionKey); controlKey is never reported.
enum : UInt32 {
  cmdKey = 1u << 8,
  shiftKey = 1u << 9,
  optionKey = 1u << 11,
  controlKey = 1u << 12,
};

// Mouse buttons in GetCurrentEventButtonState: bit 0 primary (left), bit 1
// secondary (right), bit 2 tertiary (middle).
enum : UInt32 {
  kEventMouseButtonPrimaryMask = 1,
  kEventMouseButtonSecondaryMask = 2,
  kEventMouseButtonTertiaryMask = 4,
};

constexpr EventTime kEventDurationNoWait = 0.0;
constexpr EventTime kEventDurationSecond = 1.0;

typedef void (*EventLoopTimerProcPtr)(EventLoopTimerRef inTimer, void *inUserData);
typedef EventLoopTimerProcPtr EventLoopTimerUPP;
inline EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr p) { return p; }
inline void DisposeEventLoopTimerUPP(EventLoopTimerUPP) {}

// ---- event loop and timers ----
EventLoopRef GetMainEventLoop(void);
EventLoopRef GetCurrentEventLoop(void);
// A timer on the main loop: first call after inFireDelay seconds, then every
// inInterval seconds (0: once). A timer never fires again while its own
// callback runs. A callback may remove any timer, itself included.
OSStatus InstallEventLoopTimer(EventLoopRef inEventLoop, EventTimerInterval inFireDelay,
                               EventTimerInterval inInterval, EventLoopTimerUPP inTimerProc,
                               void *inTimerData, EventLoopTimerRef *outTimer);
OSStatus RemoveEventLoopTimer(EventLoopTimerRef inTimer);
// Runs the loop for up to inTimeout seconds: window input, window drawing and
// due timers. It returns early after a mouse button went down or up, so that
// a modal loop sees every press and release. With the stand-in's manual clock
// (headless tests) it takes at most one posted input event, advances the
// clock by inTimeout firing the timers that fall due, and answers
// eventLoopQuitErr when it took none and none was posted meanwhile (then
// every mouse button counts as released: a headless session has no hand on
// the mouse).
OSStatus RunCurrentEventLoop(EventTimeout inTimeout);
// Sixtieths of a second since an arbitrary start (the stand-in's clock).
UInt32 TickCount(void);
// The buttons held now, plus the latest button pressed since the last call
// even when already released (so a right click quicker than one timer
// period is still seen once).
UInt32 GetCurrentEventButtonState(void);
UInt32 GetCurrentEventKeyModifiers(void);

// ---- the window event queue ----
// Takes (pullEvent true) or peeks at the first queued event matching one of
// the specs. The stand-in queues window update events (kEventClassWindow,
// kEventWindowUpdate) when a window needs drawing. The caller releases it.
OSStatus ReceiveNextEvent(UInt32 inNumTypes, const EventTypeSpec *inList, EventTimeout inTimeout,
                          Boolean inPullEvent, EventRef *outEvent);
EventTargetRef GetEventDispatcherTarget(void);
// Dispatching a window update event draws the window's views and shows them.
OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget);
void ReleaseEvent(EventRef inEvent);
UInt32 GetEventClass(EventRef inEvent);
UInt32 GetEventKind(EventRef inEvent);

// ---- windows and controls (views) ----
OSStatus GetWindowAttributes(WindowRef window, WindowAttributes *outAttributes);
Boolean IsWindowCollapsed(WindowRef window);
// The window's content view, the parent of everything shown in it.
OSStatus GetRootControl(WindowRef inWindow, ControlRef *outControl);
WindowRef GetControlOwner(ControlRef inControl);
// A plain view with bounds relative to the window's root (composited: to its
// future parent once embedded). Features are accepted and ignored.
OSStatus CreateUserPaneControl(WindowRef window, const Rect *boundsRect, UInt32 features,
                               ControlRef *outControl);
// Makes inControl a child of inContainer (taking it from its old parent).
OSStatus EmbedControl(ControlRef inControl, ControlRef inContainer);
// Disposes of the control and every control embedded in it.
void DisposeControl(ControlRef theControl);
void SizeControl(ControlRef theControl, SInt16 w, SInt16 h);
void MoveControl(ControlRef theControl, SInt16 h, SInt16 v);
Rect *GetControlBounds(ControlRef theControl, Rect *bounds);
// Bounds relative to the parent view.
OSStatus HIViewGetFrame(HIViewRef inView, HIRect *outRect);
Boolean HIViewIsCompositingEnabled(HIViewRef inView);
OSStatus HIViewSetNeedsDisplay(HIViewRef inView, Boolean inNeedsDisplay);
// Disposes of the window and every view in it: a host closes the view
// components shown in a window before it disposes of the window.
void DisposeWindow(WindowRef window);
