// Stand-in extensions for Carbon: what a Linux host needs that Carbon does not
// name. A host creates a window (top-level X11, an X11 child of a window it
// owns, or headless in memory), drives the loop without blocking and learns
// when the user closed the window; the widget kit hands its drawing and input
// handlers to a view and opens pop-up windows (menus) beside its views;
// headless tests post input, move a manual clock, place windows on a screen
// of their own and read the pixels.
//
// Threads: all of it is the UI thread's, like the rest of Carbon.h. Nothing
// here blocks except RunCurrentEventLoop (up to its timeout). Each X11 window
// opens its own display connection and never touches the process-wide X error
// handler except for a moment around its own creation.
#pragma once
#include <Carbon/Carbon.h>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

enum CarbonStandInWindowKind : UInt32 {
  kCarbonStandInHeadless = 0, // in memory only: no X server needed
  kCarbonStandInTopLevel = 1, // a window of its own on $DISPLAY, with a title
  kCarbonStandInChild = 2,    // an X11 child of inParentXWindow (a host's window)
};

enum : SInt32 {
  kCarbonStandInNoDisplayErr = -25800, // no X server at $DISPLAY
  kCarbonStandInBadParentErr = -25801, // the parent X window does not exist
};

// Creates a window of width x height pixels (1 to 8192 each, else paramErr).
// inParentXWindow is used only for kCarbonStandInChild. The window is shown
// at once; its first drawing comes from the loop (a queued update event).
// On failure *outWindow is NULL and CarbonStandInLastError() says why.
OSStatus CarbonStandInCreateWindow(CarbonStandInWindowKind inKind, unsigned long inParentXWindow,
                                   SInt32 inWidth, SInt32 inHeight, const char *inTitle,
                                   WindowRef *outWindow);
const char *CarbonStandInLastError(void);
// Handles everything pending and returns at once: X11 input, window drawing,
// timers that are due (real clock) and all posted headless input. For a
// host's idle callback or a command-line loop; call it at least every 50 ms.
void CarbonStandInProcessEvents(void);
// True once the user asked the window manager to close a top-level window,
// or another client destroyed the X window.
Boolean CarbonStandInWindowClosed(WindowRef inWindow);
// Changes the window's size (same bounds as at creation); the views keep
// their bounds and the window is redrawn. A top-level window stays fixed at
// its new size.
OSStatus CarbonStandInResizeWindow(WindowRef inWindow, SInt32 inWidth, SInt32 inHeight);
void CarbonStandInGetWindowSize(WindowRef inWindow, SInt32 *outWidth, SInt32 *outHeight);
// A window's scale factor: the device pixels a view in it gives each of its
// own pixels (2 on a screen of twice the usual density). The window, its
// views' bounds, their drawing and the input stay in device pixels; a view
// reads the factor when it is built and sizes and draws itself for it, so a
// host sets it before it creates the view. 1 until set; paramErr for a value
// that is not a positive number, or a bad window (which answers 1).
OSStatus CarbonStandInSetWindowScaleFactor(WindowRef inWindow, Float64 inScale);
Float64 CarbonStandInGetWindowScaleFactor(WindowRef inWindow);
// The scale the desktop asks of programs that have no host to tell them:
// GDK_SCALE from the environment, else the X resource Xft.dpi of $DISPLAY
// divided by 96, else 1; a value that is not a positive number is passed
// over. Reading Xft.dpi opens a connection to the X server for a moment.
Float64 CarbonStandInGetDesktopScaleFactor(void);
// The X11 window id, 0 for a headless window.
unsigned long CarbonStandInGetXWindow(WindowRef inWindow);
// The X11 connection's file descriptor, -1 for a headless window (to poll).
int CarbonStandInGetConnectionNumber(WindowRef inWindow);

// ---- pop-up windows and the screen ----
// A pop-up window (a menu) of width x height pixels with its top left at
// (inScreenX, inScreenY) on the screen of inOwner, shown at once above every
// other window, undecorated, and holding the pointer and the keyboard while
// it exists: every mouse event and key, wherever the pointer is (over the
// owner, the host's other windows or the desktop), goes to the pop-up's
// content view, mouse positions relative to the pop-up (outside it when the
// pointer is). X11: an override-redirect window on the owner's connection
// that grabs pointer and keyboard (retried while another client holds them).
// Headless: posted input of every window goes to the newest pop-up, its
// position translated through the windows' places on the headless screen.
// Disposed of with DisposeWindow, which gives input back; an owner's
// DisposeWindow disposes of its pop-ups first.
OSStatus CarbonStandInCreatePopUpWindow(WindowRef inOwner, SInt32 inScreenX, SInt32 inScreenY,
                                        SInt32 inWidth, SInt32 inHeight, const char *inTitle,
                                        WindowRef *outWindow);
// The size of the screen a view is shown on and the view's top left on it,
// in pixels. X11: the root window and the view's place on it; headless: the
// headless screen and the window's place set by CarbonStandInMoveWindow.
OSStatus CarbonStandInGetScreenPlacement(ControlRef inView, SInt32 *outScreenWidth,
                                         SInt32 *outScreenHeight, SInt32 *outViewX,
                                         SInt32 *outViewY);
// The size of the screen headless windows are on (1920 x 1080 until set).
void CarbonStandInSetHeadlessScreen(SInt32 inWidth, SInt32 inHeight);
// Moves a window's top left to (inX, inY): on the screen for a top-level,
// headless or pop-up window, in its parent for a child window.
OSStatus CarbonStandInMoveWindow(WindowRef inWindow, SInt32 inX, SInt32 inY);

// ---- views: how the widget kit draws and hears input ----
enum CarbonStandInMouseKind : UInt32 {
  kCarbonStandInMouseDown = 1,
  kCarbonStandInMouseUp = 2,
  kCarbonStandInMouseMoved = 3,
};
struct CarbonStandInMouseEvent {
  CarbonStandInMouseKind kind;
  SInt32 x, y;      // in the view's coordinates
  UInt32 button;    // the button that changed: 1 primary, 2 secondary, 3 tertiary; 0 on moves
  UInt32 buttons;   // GetCurrentEventButtonState's mask after the event
  UInt32 modifiers; // as GetCurrentEventKeyModifiers
};
// Keys by X11 keysym; characters by their code (a = 0x61).
enum : UInt32 {
  kCarbonStandInKeyReturn = 0xff0d,
  kCarbonStandInKeyEscape = 0xff1b,
  kCarbonStandInKeyUp = 0xff52,
  kCarbonStandInKeyDown = 0xff54,
};
struct CarbonStandInControlHandler {
  void *userData;
  // Draws the whole view; cr's origin is the view's top left, clipped to it.
  void (*draw)(void *userData, cairo_t *cr);
  // Mouse events: a down goes to the deepest view under the pointer that has a
  // handler, moves and the up to the view that got the down. true: handled.
  Boolean (*mouse)(void *userData, const CarbonStandInMouseEvent *event);
  // A key went down (keyDown true) or up; given to the views with a handler.
  Boolean (*key)(void *userData, UInt32 keysym, UInt32 modifiers, Boolean keyDown);
};
// Installs (or, with NULL, removes) the view's handler.
void CarbonStandInSetControlHandler(ControlRef inControl,
                                    const CarbonStandInControlHandler *inHandler);
// A cairo context on the window's picture, origin at the view's top left and
// clipped to the view (and its parents). NULL when the view is in no window.
// What is drawn reaches the screen at CarbonStandInEndDrawing.
cairo_t *CarbonStandInBeginDrawing(ControlRef inControl);
void CarbonStandInEndDrawing(ControlRef inControl, cairo_t *inContext);
// The pointer's last known position, in the view's coordinates.
void CarbonStandInGetMouse(ControlRef inControl, SInt32 *outX, SInt32 *outY);
// GetCurrentEventButtonState for the view's window alone: the buttons
// pressed in that window and not yet released, plus the latest button
// pressed there since the last call for that window, even when already
// released. A press in another window (another view's, a pop-up's, a host's)
// is not this window's: two panels in one process, each polling the buttons
// from its own timer, never take each other's clicks. 0 for a bad view.
UInt32 CarbonStandInGetViewButtonState(ControlRef inControl);

// ---- headless tests ----
// Switches the whole loop to a manual clock that only CarbonStandInAdvanceClock
// and RunCurrentEventLoop move (true), or back to the real clock (false).
void CarbonStandInUseManualClock(Boolean inManual);
// Moves the manual clock forward, firing each timer at its due time in order.
void CarbonStandInAdvanceClock(EventTimerInterval inSeconds);
// Queue input for a window, as if the user did it; x, y in window pixels.
// button: 1 primary (left), 2 secondary (right), 3 tertiary; modifiers as
// GetCurrentEventKeyModifiers. A press also moves the pointer there. While a
// pop-up window exists, it takes the input (see CarbonStandInCreatePopUpWindow).
OSStatus CarbonStandInPostMouse(WindowRef inWindow, CarbonStandInMouseKind inKind, SInt32 inX,
                                SInt32 inY, UInt32 inButton, UInt32 inModifiers);
OSStatus CarbonStandInPostKey(WindowRef inWindow, UInt32 inKeysym, UInt32 inModifiers);
// Number of posted input events not yet taken by the loop.
UInt32 CarbonStandInPendingInput(void);
// The window's picture as it is on screen, after drawing any pending update.
// The caller destroys the returned surface (an ARGB32 copy); NULL on failure.
cairo_surface_t *CarbonStandInCopyWindowSurface(WindowRef inWindow);
// The same picture written to a PNG file (ioErr when it cannot be written).
OSStatus CarbonStandInWriteWindowPNG(WindowRef inWindow, const char *inPath);
