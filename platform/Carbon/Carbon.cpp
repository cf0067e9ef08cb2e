// Carbon stand-in: the main event loop (timers, a clock that tests may drive
// by hand), windows with their views, the window event queue, pop-up windows
// that hold the input while they exist, and the two window backends: Xlib
// with cairo, and headless in memory (with a screen of its own).
// Threads: the UI thread only (see Carbon.h); no locks.
#include <Carbon/CarbonStandIn.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <string>
#include <unordered_set>
#include <vector>

// A node in a window's view tree; a view without a handler is never hit by the mouse itself, so it
// only groups and clips its children.
struct OpaqueControlRef {
  WindowRef window = nullptr;
  ControlRef parent = nullptr;
  std::vector<ControlRef> children;
  Rect bounds{}; // relative to the parent
  CarbonStandInControlHandler handler{};
  bool hasHandler = false;
};

// One window, whether on X11 or headless: picture is the off-screen image all views draw into, and
// the X window only shows copies of it.
struct OpaqueWindowPtr {
  CarbonStandInWindowKind kind = kCarbonStandInHeadless;
  SInt32 width = 0, height = 0;
  Float64 scale = 1.0;                // device pixels per view pixel, for the views to read
  cairo_surface_t *picture = nullptr; // what is on screen, kept for exposes
  Display *display = nullptr;
  bool ownsDisplay = false; // a pop-up uses its owner's connection
  Window xwindow = 0;
  Atom wmDelete = 0;
  cairo_surface_t *xsurface = nullptr;
  ControlRef root = nullptr;
  ControlRef capture = nullptr; // the view that got the last mouse-down
  SInt32 pointerX = 0, pointerY = 0;
  bool closed = false;
  bool destroyed = false; // the X window went away under us
  // At most one update event per window sits in gQueue; DrawWindow clears the flag.
  bool updateQueued = false;
  WindowRef owner = nullptr;       // set for a pop-up window
  SInt32 screenX = 0, screenY = 0; // headless and pop-up: top left on the screen
  bool pointerGrabbed = false, keyboardGrabbed = false; // X11 pop-up
  // The buttons pressed in this window and not yet released, and the latest
  // press here not yet asked for (CarbonStandInGetViewButtonState).
  UInt32 buttonsHeld = 0, buttonsLatched = 0;
};

// Reference-counted: created with one reference, ReceiveNextEvent adds one when it peeks without
// pulling, and ReleaseEvent deletes the event at zero.
struct OpaqueEventRef {
  UInt32 eventClass, eventKind;
  WindowRef window;
  int refs;
};

// A timer's handle is the address of its element in gTimers; std::list keeps element addresses
// fixed while other timers are added or erased.
struct OpaqueEventLoopTimerRef {
  SInt64 due, interval; // microseconds of the loop clock
  EventLoopTimerUPP proc;
  void *userData;
  bool running = false, removed = false;
};

namespace {

// Posted input waiting in gPosted; a key uses keysym and ignores kind, x, y and button.
struct PostedInput {
  WindowRef window;
  bool isKey;
  CarbonStandInMouseKind kind;
  SInt32 x, y;
  UInt32 button, modifiers, keysym;
};

// Kept in creation order, so the newest window is last; InputHolder relies on that.
std::vector<WindowRef> gWindows;
std::unordered_set<ControlRef> gControls; // every view not yet disposed of
std::list<OpaqueEventLoopTimerRef> gTimers;
// Holds update events only; QueueUpdate is the one producer in this file.
std::deque<EventRef> gQueue;     // window update events
std::deque<PostedInput> gPosted; // headless input
bool gManualClock = false;
SInt64 gManualMicros = 0;
// Button bits 1, 2 and 4 stand for buttons 1 to 3, as ButtonMask gives them.
UInt32 gButtons = 0, gButtonsLatched = 0, gModifiers = 0;
std::string gLastError;
// How many timer procs are running now, nested; while above zero no timer is erased from gTimers,
// because FireDue still holds a pointer into the list.
int gTimerDepth = 0;
SInt32 gScreenWidth = 1920, gScreenHeight = 1080; // the headless screen

// Tokens that are only compared against, never dereferenced: one loop and one dispatcher target.
OpaqueEventLoopRef *const kMainLoop = reinterpret_cast<OpaqueEventLoopRef *>(0x1);
OpaqueEventTargetRef *const kDispatcher = reinterpret_cast<OpaqueEventTargetRef *>(0x2);

// Real clock: 2 s and 500 000 ns give 2 000 500 µs; with the manual clock on, the value moves only
// through AdvanceManual.
SInt64 NowMicros() {
  if (gManualClock)
    return gManualMicros;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return SInt64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Lets any call reject a disposed or unknown window handle; null gives null.
WindowRef LiveWindow(WindowRef w) {
  return (w && std::find(gWindows.begin(), gWindows.end(), w) != gWindows.end()) ? w : nullptr;
}
// Same check for views, against the set of views not yet disposed of.
ControlRef LiveControl(ControlRef c) { return (c && gControls.count(c)) ? c : nullptr; }

// The newest pop-up window: it holds the input while it exists.
WindowRef InputHolder() {
  // Walks from the newest window back, so when pop-ups nest in time the most recent one wins.
  for (auto it = gWindows.rbegin(); it != gWindows.rend(); ++it)
    if ((*it)->owner)
      return *it;
  return nullptr;
}

int gXError = 0;
// Returning 0 lets Xlib carry on; the code is read after an XSync that brackets the call being
// checked.
int RecordXError(Display *, XErrorEvent *e) {
  gXError = e->error_code;
  return 0;
}

// The window's top left on its screen. X11 asks the server (0, 0 when the
// window has gone); headless and pop-up windows keep their own.
void ScreenOrigin(WindowRef w, SInt32 &x, SInt32 &y) {
  x = w->screenX;
  y = w->screenY;
  if (!w->display || w->owner || w->destroyed)
    return;
  int rx = 0, ry = 0;
  Window child;
  gXError = 0;
  // The XSync before restoring the handler makes any error from XTranslateCoordinates arrive while
  // RecordXError is installed.
  XErrorHandler old = XSetErrorHandler(RecordXError);
  Bool ok = XTranslateCoordinates(w->display, w->xwindow, DefaultRootWindow(w->display), 0, 0, &rx,
                                  &ry, &child);
  XSync(w->display, False);
  XSetErrorHandler(old);
  if (ok && !gXError) {
    x = rx;
    y = ry;
  } else {
    x = y = 0;
  }
}

// Takes the pointer and the keyboard for an X11 pop-up, as far as another
// client does not hold them (then the next pass of the loop tries again).
void GrabInput(WindowRef w) {
  // Each grab is remembered once taken, so a later pass only asks for the one still missing.
  if (!w->display || !w->owner || w->destroyed)
    return;
  if (!w->pointerGrabbed)
    w->pointerGrabbed =
        XGrabPointer(w->display, w->xwindow, False,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
  if (!w->keyboardGrabbed)
    w->keyboardGrabbed = XGrabKeyboard(w->display, w->xwindow, False, GrabModeAsync, GrabModeAsync,
                                       CurrentTime) == GrabSuccess;
}

// Sums the bounds of the view and every parent up to the root: a view at left 10 in a parent at
// left 20 has x 30 in window pixels.
void Origin(ControlRef c, SInt32 &x, SInt32 &y) {
  x = y = 0;
  for (; c; c = c->parent) {
    x += c->bounds.left;
    y += c->bounds.top;
  }
}

// A second request before the window is drawn is dropped, so many changes give one redraw.
void QueueUpdate(WindowRef w) {
  if (w->updateQueued)
    return;
  w->updateQueued = true;
  gQueue.push_back(new OpaqueEventRef{kEventClassWindow, kEventWindowUpdate, w, 1});
}

// Copies a rectangle of the window's picture to its X11 window.
void Show(WindowRef w, double x, double y, double width, double height) {
  // Headless windows have no xsurface, so drawing stays in the picture only.
  if (!w->xsurface || w->destroyed)
    return;
  cairo_t *cr = cairo_create(w->xsurface);
  cairo_set_source_surface(cr, w->picture, 0, 0);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(w->xsurface);
  XFlush(w->display);
}

// The children are copied before the loop, so a draw handler that adds or removes views does not
// break the iteration; the clip cuts a child at its parent's bounds.
void DrawTree(ControlRef c, cairo_t *cr) {
  cairo_save(cr);
  cairo_translate(cr, c->bounds.left, c->bounds.top);
  cairo_rectangle(cr, 0, 0, c->bounds.right - c->bounds.left, c->bounds.bottom - c->bounds.top);
  cairo_clip(cr);
  if (c->hasHandler && c->handler.draw) {
    // The extra save and restore keep the handler's transforms and clip out of its children's
    // drawing.
    cairo_save(cr);
    c->handler.draw(c->handler.userData, cr);
    cairo_restore(cr);
  }
  for (ControlRef child : std::vector<ControlRef>(c->children))
    DrawTree(child, cr);
  cairo_restore(cr);
}

// A full redraw: every view draws itself into the window's picture.
void DrawWindow(WindowRef w) {
  // Cleared before drawing, so a view that asks for an update while drawing gets a new one queued.
  w->updateQueued = false;
  cairo_t *cr = cairo_create(w->picture);
  cairo_set_source_rgb(cr, 0.12, 0.12, 0.12);
  cairo_paint(cr);
  DrawTree(w->root, cr);
  cairo_destroy(cr);
  cairo_surface_flush(w->picture);
  Show(w, 0, 0, w->width, w->height);
}

// x and y are in the parent's coordinates; children are tried last first, the one drawn on top,
// and a view without a handler passes the hit to its children only.
ControlRef HitView(ControlRef c, SInt32 x, SInt32 y) {
  if (x < c->bounds.left || y < c->bounds.top || x >= c->bounds.right || y >= c->bounds.bottom)
    return nullptr;
  for (auto it = c->children.rbegin(); it != c->children.rend(); ++it)
    if (ControlRef hit = HitView(*it, x - c->bounds.left, y - c->bounds.top))
      return hit;
  return c->hasHandler ? c : nullptr;
}

// Button 1 maps to 1, 2 to 2, 3 to 4; anything else gives 0 and changes no state.
UInt32 ButtonMask(UInt32 button) { return button >= 1 && button <= 3 ? 1u << (button - 1) : 0; }

// heldBefore: the buttons held before the event as the X server reports
// them (a release that went to another client's window is then forgotten
// at our next event); ~0 for posted input, which has no such report.
void DeliverMouse(WindowRef w, CarbonStandInMouseKind kind, SInt32 x, SInt32 y, UInt32 button,
                  UInt32 modifiers, UInt32 heldBefore = ~0u) {
  w->pointerX = x;
  w->pointerY = y;
  gModifiers = modifiers;
  // Brings the held buttons in line with the X server's report, so a release we never saw is
  // forgotten here.
  if (heldBefore != ~0u)
    gButtons = w->buttonsHeld = heldBefore;
  if (kind == kCarbonStandInMouseDown) {
    gButtons |= ButtonMask(button);
    // The latch keeps a press that is released before anyone reads the state; it holds only the
    // newest press.
    gButtonsLatched = ButtonMask(button); // the latest press only
    w->buttonsHeld |= ButtonMask(button);
    w->buttonsLatched = ButtonMask(button);
  } else if (kind == kCarbonStandInMouseUp) {
    gButtons &= ~ButtonMask(button);
    w->buttonsHeld &= ~ButtonMask(button);
  }
  // Moves and releases go to the view that took the last mouse-down, even outside it; a press
  // always hit-tests afresh.
  ControlRef target = w->capture;
  if (kind == kCarbonStandInMouseDown || !target)
    target = HitView(w->root, x, y);
  // A pop-up gives a miss to the topmost child of its root that has a handler.
  if (!target && w->owner) // a pop-up hears the pointer wherever it is
    for (auto it = w->root->children.rbegin(); it != w->root->children.rend() && !target; ++it)
      if ((*it)->hasHandler)
        target = *it;
  if (kind == kCarbonStandInMouseDown)
    w->capture = target;
  // Capture ends only when no button is held in gButtons, so releasing one of two held buttons
  // keeps it.
  if (kind == kCarbonStandInMouseUp && gButtons == 0)
    w->capture = nullptr;
  if (!target || !target->handler.mouse)
    return;
  SInt32 ox, oy;
  Origin(target, ox, oy);
  // Coordinates are made relative to the target view; a move reports button 0, with the held
  // buttons in the same event.
  CarbonStandInMouseEvent e{
      kind, x - ox, y - oy, kind == kCarbonStandInMouseMoved ? 0 : button, gButtons, modifiers};
  target->handler.mouse(target->handler.userData, &e);
}

// Depth first, topmost child first; the first handler that returns true stops the search.
bool DeliverKeyTo(ControlRef c, UInt32 keysym, UInt32 modifiers, bool down) {
  for (auto it = c->children.rbegin(); it != c->children.rend(); ++it)
    if (DeliverKeyTo(*it, keysym, modifiers, down))
      return true;
  return c->hasHandler && c->handler.key &&
         c->handler.key(c->handler.userData, keysym, modifiers, down);
}

void DeliverKey(WindowRef w, UInt32 keysym, UInt32 modifiers, bool down) {
  gModifiers = modifiers;
  DeliverKeyTo(w->root, keysym, modifiers, down);
}

// X's Control maps to cmdKey and Mod1 to optionKey.
UInt32 ModifiersOf(unsigned int state) {
  UInt32 m = 0;
  if (state & ControlMask)
    m |= cmdKey;
  if (state & ShiftMask)
    m |= shiftKey;
  if (state & Mod1Mask)
    m |= optionKey;
  return m;
}

// X's right button (Button3) maps to the secondary bit and the middle (Button2) to the tertiary,
// the same numbering ButtonOf uses.
UInt32 ButtonsOf(unsigned int state) {
  return (state & Button1Mask ? UInt32(kEventMouseButtonPrimaryMask) : 0u) |
         (state & Button3Mask ? UInt32(kEventMouseButtonSecondaryMask) : 0u) |
         (state & Button2Mask ? UInt32(kEventMouseButtonTertiaryMask) : 0u);
}

// Wheel steps come as buttons 4 to 7 and give 0, which HandleXEvent drops.
UInt32 ButtonOf(unsigned int xbutton) {
  switch (xbutton) {
  case Button1:
    return 1;
  case Button3:
    return 2;
  case Button2:
    return 3;
  default:
    return 0; // wheel steps
  }
}

// Handles one X11 event of a window; true when a mouse button changed.
bool HandleXEvent(WindowRef w, XEvent &ev) {
  switch (ev.type) {
  // count is 0 on the last expose of a series, so a series gives one update.
  case Expose:
    if (ev.xexpose.count == 0)
      QueueUpdate(w);
    return false;
  case ClientMessage:
    // A close from the window manager only marks the window; it stays until DisposeWindow.
    if (Atom(ev.xclient.data.l[0]) == w->wmDelete)
      w->closed = true;
    return false;
  // The window is marked destroyed as well, so DisposeWindow will not destroy it again.
  case DestroyNotify: // another client destroyed the window: closed for good
    if (ev.xdestroywindow.window == w->xwindow)
      w->closed = w->destroyed = true;
    return false;
  case MotionNotify:
    DeliverMouse(w, kCarbonStandInMouseMoved, ev.xmotion.x, ev.xmotion.y, 0,
                 ModifiersOf(ev.xmotion.state), ButtonsOf(ev.xmotion.state));
    return false;
  case ButtonPress:
  case ButtonRelease: {
    UInt32 b = ButtonOf(ev.xbutton.button);
    if (!b)
      return false;
    DeliverMouse(w, ev.type == ButtonPress ? kCarbonStandInMouseDown : kCarbonStandInMouseUp,
                 ev.xbutton.x, ev.xbutton.y, b, ModifiersOf(ev.xbutton.state),
                 ButtonsOf(ev.xbutton.state));
    return true;
  }
  case KeyPress:
  case KeyRelease: {
    KeySym sym = XLookupKeysym(&ev.xkey, 0);
    DeliverKey(w, UInt32(sym), ModifiersOf(ev.xkey.state), ev.type == KeyPress);
    return false;
  }
  default:
    return false;
  }
}

// The live window of a connection with that X window id (a pop-up shares
// its owner's connection).
WindowRef WindowOfX(Display *d, Window xid) {
  for (WindowRef w : gWindows)
    if (w->display == d && w->xwindow == xid)
      return w;
  return nullptr;
}

// Checked before each XPending, because handling an event can dispose of a window and close its
// connection.
bool DisplayOpen(Display *d) {
  for (WindowRef w : gWindows)
    if (w->display == d && w->ownsDisplay)
      return true;
  return false;
}

// Only windows that own their connection are listed, so a shared connection appears once.
std::vector<Display *> OwnDisplays() {
  std::vector<Display *> out;
  for (WindowRef w : gWindows)
    if (w->display && w->ownsDisplay)
      out.push_back(w->display);
  return out;
}

// X11 input of every connection, each event to its window; stops after a
// button event when asked to. Pop-ups that could not take the input yet try
// again first.
bool PumpX(bool stopAtButton) {
  for (WindowRef w : std::vector<WindowRef>(gWindows))
    if (LiveWindow(w) && w->owner && !(w->pointerGrabbed && w->keyboardGrabbed))
      GrabInput(w);
  for (Display *d : OwnDisplays()) {
    while (DisplayOpen(d) && XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      // Events for windows not in the list are dropped.
      WindowRef w = WindowOfX(d, ev.xany.window);
      if (w && HandleXEvent(w, ev) && stopAtButton)
        return true;
    }
  }
  return false;
}

// Counts as taken even when the target window has gone and the input is thrown away.
bool TakePosted() {
  if (gPosted.empty())
    return false;
  PostedInput in = gPosted.front();
  gPosted.pop_front();
  if (!LiveWindow(in.window))
    return true;
  // The window at screen (100, 50), the pop-up at (300, 200): a click at (40, 30) reaches the
  // pop-up at (-160, -120).
  if (WindowRef holder = InputHolder(); holder && holder != in.window) {
    // As the user's input would: to the pop-up, at the same place on the screen.
    SInt32 fromX, fromY, toX, toY;
    ScreenOrigin(in.window, fromX, fromY);
    ScreenOrigin(holder, toX, toY);
    in.x += fromX - toX;
    in.y += fromY - toY;
    in.window = holder;
  }
  // A posted key is pressed and released; the release is skipped if the press disposed of the
  // window.
  if (in.isKey) {
    DeliverKey(in.window, in.keysym, in.modifiers, true);
    if (LiveWindow(in.window))
      DeliverKey(in.window, in.keysym, in.modifiers, false);
  } else {
    DeliverMouse(in.window, in.kind, in.x, in.y, in.button, in.modifiers);
  }
  return true;
}

// Pulls update events one at a time and dispatches them, each of which redraws its window.
void DrawQueued() {
  EventTypeSpec spec{kEventClassWindow, kEventWindowUpdate};
  EventRef e;
  while (ReceiveNextEvent(1, &spec, kEventDurationNoWait, true, &e) == noErr) {
    SendEventToEventTarget(e, GetEventDispatcherTarget());
    ReleaseEvent(e);
  }
}

// Fires the timers due at the clock's current value, earliest first.
void FireDue() {
  // The list is scanned again after each proc, because a proc may add, remove or reschedule
  // timers.
  for (;;) {
    SInt64 now = NowMicros();
    OpaqueEventLoopTimerRef *next = nullptr;
    for (auto &t : gTimers)
      if (!t.removed && !t.running && t.due <= now && (!next || t.due < next->due))
        next = &t;
    if (!next)
      break;
    // A periodic timer moves one interval on: due 1000, interval 500, real clock at 3200 gives
    // 3200, so a late timer fires once instead of catching up; the manual clock gives 1500. A
    // one-shot gets INT64_MAX so it is not picked again.
    next->due = next->interval > 0 ? std::max(next->due + next->interval, gManualClock ? 0 : now)
                                   : INT64_MAX;
    // A running timer is skipped, so a proc that runs the event loop does not fire itself again
    // inside itself.
    next->running = true;
    ++gTimerDepth;
    next->proc(next, next->userData);
    --gTimerDepth;
    next->running = false;
    if (next->interval <= 0)
      next->removed = true;
  }
  // Only the outermost call erases removed timers, so no nested call frees an element still in
  // use.
  if (gTimerDepth == 0)
    gTimers.remove_if([](const OpaqueEventLoopTimerRef &t) { return t.removed; });
}

// INT64_MAX when no timer waits.
SInt64 NextDue() {
  SInt64 due = INT64_MAX;
  for (auto &t : gTimers)
    if (!t.removed && !t.running)
      due = std::min(due, t.due);
  return due;
}

// Steps the clock to each due time in turn: advancing 1 s with a 0.25 s timer installed at 0 fires
// it at 0.25, 0.5, 0.75 and 1.0, four times.
void AdvanceManual(SInt64 micros) {
  SInt64 target = gManualMicros + micros;
  for (;;) {
    SInt64 due = NextDue();
    if (due > target)
      break;
    // The max keeps the clock from going back when a timer is already overdue.
    gManualMicros = std::max(gManualMicros, due);
    FireDue();
  }
  gManualMicros = std::max(gManualMicros, target);
}

// Clears the window's capture if it points into the tree, so no later mouse event reaches freed
// memory; the caller detaches the tree first.
void DisposeTree(ControlRef c) {
  for (ControlRef child : c->children)
    DisposeTree(child);
  if (c->window && c->window->capture == c)
    c->window->capture = nullptr;
  gControls.erase(c);
  delete c;
}

void Detach(ControlRef c) {
  if (c->parent) {
    auto &siblings = c->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), c), siblings.end());
    c->parent = nullptr;
  }
}

// A top-level window keeps the size it has: the window manager offers no resizing.
void FixSize(WindowRef w) {
  // Equal minimum and maximum sizes make the window manager offer no resizing.
  XSizeHints *hints = XAllocSizeHints();
  hints->flags = PMinSize | PMaxSize;
  hints->min_width = hints->max_width = w->width;
  hints->min_height = hints->max_height = w->height;
  XSetWMNormalHints(w->display, w->xwindow, hints);
  XFree(hints);
}

// A positive number, the whole text; 0 otherwise.
Float64 PositiveNumber(const char *text) {
  if (!text || !*text)
    return 0;
  char *end = nullptr;
  double v = std::strtod(text, &end);
  return *end == '\0' && std::isfinite(v) && v > 0 ? v : 0;
}

// A new window's last step: its root view, its place in the list and its
// first drawing (queued).
OSStatus Publish(WindowRef w, WindowRef *outWindow) {
  w->root = new OpaqueControlRef;
  gControls.insert(w->root);
  w->root->window = w;
  // Rect order is top, left, bottom, right: 400 by 300 pixels gives {0, 0, 300, 400}; the 8192
  // limit keeps both in SInt16 range.
  w->root->bounds = {0, 0, SInt16(w->height), SInt16(w->width)};
  gWindows.push_back(w);
  QueueUpdate(w);
  *outWindow = w;
  return noErr;
}

} // namespace

// ------------------------------------------------------------ event loop

EventLoopRef GetMainEventLoop(void) { return kMainLoop; }
EventLoopRef GetCurrentEventLoop(void) { return kMainLoop; }

OSStatus InstallEventLoopTimer(EventLoopRef inEventLoop, EventTimerInterval inFireDelay,
                               EventTimerInterval inInterval, EventLoopTimerUPP inTimerProc,
                               void *inTimerData, EventLoopTimerRef *outTimer) {
  // The negated comparisons also reject NaN.
  if (inEventLoop != kMainLoop || !inTimerProc || !outTimer || !(inFireDelay >= 0) ||
      !(inInterval >= 0))
    return paramErr;
  // Seconds round to the nearest microsecond: 0.0015 s gives 1500.
  gTimers.push_back({NowMicros() + SInt64(inFireDelay * 1e6 + 0.5), SInt64(inInterval * 1e6 + 0.5),
                     inTimerProc, inTimerData});
  *outTimer = &gTimers.back();
  return noErr;
}

// Inside a timer proc, or on a running timer, it only marks the timer, and FireDue erases it
// later; a second remove returns paramErr.
OSStatus RemoveEventLoopTimer(EventLoopTimerRef inTimer) {
  for (auto &t : gTimers)
    if (&t == inTimer && !t.removed) {
      t.removed = true;
      if (gTimerDepth == 0 && !t.running)
        gTimers.remove_if([inTimer](const OpaqueEventLoopTimerRef &x) { return &x == inTimer; });
      return noErr;
    }
  return paramErr;
}

// A negative or NaN timeout counts as 0.
OSStatus RunCurrentEventLoop(EventTimeout inTimeout) {
  if (!(inTimeout >= 0))
    inTimeout = 0;
  SInt64 span = SInt64(inTimeout * 1e6 + 0.5);
  // Manual clock: one posted input, the drawing, then the whole span in timer time; once nothing
  // was taken and nothing waits, the held buttons are cleared and eventLoopQuitErr ends a test's
  // loop.
  if (gManualClock) {
    bool took = TakePosted();
    DrawQueued();
    AdvanceManual(span); // a timer may post input meanwhile
    if (!took && gPosted.empty()) {
      gButtons = 0;
      for (WindowRef w : gWindows)
        w->buttonsHeld = 0;
      return eventLoopQuitErr;
    }
    return noErr;
  }
  SInt64 deadline = NowMicros() + span;
  for (;;) {
    // Real clock: returns after a button event, so the caller sees each click before the next one.
    bool button = TakePosted() || PumpX(true);
    DrawQueued();
    FireDue();
    SInt64 now = NowMicros();
    if (button)
      return noErr;
    if (now >= deadline)
      return eventLoopTimedOutErr;
    std::vector<pollfd> fds;
    for (Display *d : OwnDisplays())
      fds.push_back({ConnectionNumber(d), POLLIN, 0});
    // Sleeps until the next timer or the deadline, rounded up to whole milliseconds and capped at
    // 1 s: 2500 µs gives 3 ms.
    SInt64 wait = std::min(deadline, NextDue()) - now;
    int ms = int(std::clamp<SInt64>((wait + 999) / 1000, 0, 1000));
    if (!gPosted.empty())
      ms = 0;
    poll(fds.data(), fds.size(), ms);
  }
}

// Sixtieths of a second: 1.5 s gives 90.
UInt32 TickCount(void) { return UInt32(NowMicros() * 60 / 1000000); }

// Adds the latched press and clears the latch, so a click released before the first read is
// reported once.
UInt32 GetCurrentEventButtonState(void) {
  UInt32 b = gButtons | gButtonsLatched;
  gButtonsLatched = 0;
  return b;
}

UInt32 GetCurrentEventKeyModifiers(void) { return gModifiers; }

// The same as GetCurrentEventButtonState, but only for presses in the view's window; 0 for a dead
// view.
UInt32 CarbonStandInGetViewButtonState(ControlRef c) {
  WindowRef w = LiveControl(c) ? LiveWindow(c->window) : nullptr;
  if (!w)
    return 0;
  UInt32 b = w->buttonsHeld | w->buttonsLatched;
  w->buttonsLatched = 0;
  return b;
}

// -------------------------------------------------------------- queue

OSStatus ReceiveNextEvent(UInt32 inNumTypes, const EventTypeSpec *inList, EventTimeout,
                          Boolean inPullEvent, EventRef *outEvent) {
  // The timeout is ignored and nothing waits; the oldest matching event wins, and a peeked event
  // must be released by the caller.
  if (!outEvent || (inNumTypes && !inList))
    return paramErr;
  *outEvent = nullptr;
  for (auto it = gQueue.begin(); it != gQueue.end(); ++it) {
    for (UInt32 i = 0; i < inNumTypes; ++i)
      if (inList[i].eventClass == (*it)->eventClass && inList[i].eventKind == (*it)->eventKind) {
        *outEvent = *it;
        if (inPullEvent)
          gQueue.erase(it);
        else
          ++(*outEvent)->refs;
        return noErr;
      }
  }
  return eventLoopTimedOutErr;
}

EventTargetRef GetEventDispatcherTarget(void) { return kDispatcher; }

// Only update and draw-content events of live windows are handled, by a full redraw.
OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget) {
  if (!inEvent || inTarget != kDispatcher)
    return paramErr;
  if (inEvent->eventClass == kEventClassWindow && LiveWindow(inEvent->window) &&
      (inEvent->eventKind == kEventWindowUpdate || inEvent->eventKind == kEventWindowDrawContent)) {
    DrawWindow(inEvent->window);
    return noErr;
  }
  return eventNotHandledErr;
}

void ReleaseEvent(EventRef inEvent) {
  if (inEvent && --inEvent->refs <= 0)
    delete inEvent;
}

UInt32 GetEventClass(EventRef inEvent) { return inEvent ? inEvent->eventClass : 0; }
UInt32 GetEventKind(EventRef inEvent) { return inEvent ? inEvent->eventKind : 0; }

// ------------------------------------------------------------ windows

OSStatus CarbonStandInCreateWindow(CarbonStandInWindowKind inKind, unsigned long inParentXWindow,
                                   SInt32 inWidth, SInt32 inHeight, const char *inTitle,
                                   WindowRef *outWindow) {
  // gLastError is cleared first, so it describes only this call.
  if (!outWindow)
    return paramErr;
  *outWindow = nullptr;
  gLastError.clear();
  // Kinds past kCarbonStandInChild are rejected along with sizes out of range.
  if (inWidth < 1 || inHeight < 1 || inWidth > 8192 || inHeight > 8192 ||
      inKind > kCarbonStandInChild) {
    gLastError = "window size must be 1 to 8192 pixels each way";
    return paramErr;
  }
  auto *w = new OpaqueWindowPtr;
  w->kind = inKind;
  w->width = inWidth;
  w->height = inHeight;
  w->picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, inWidth, inHeight);
  if (inKind != kCarbonStandInHeadless) {
    w->display = XOpenDisplay(nullptr);
    if (!w->display) {
      gLastError = "cannot open the X display (is DISPLAY set?)";
      cairo_surface_destroy(w->picture);
      delete w;
      return kCarbonStandInNoDisplayErr;
    }
    w->ownsDisplay = true;
    // A child window goes in the X window the caller names; XSync makes a bad parent id show up in
    // gXError.
    Window parent =
        inKind == kCarbonStandInChild ? Window(inParentXWindow) : DefaultRootWindow(w->display);
    gXError = 0;
    XErrorHandler old = XSetErrorHandler(RecordXError);
    w->xwindow = XCreateSimpleWindow(w->display, parent, 0, 0, inWidth, inHeight, 0, 0, 0);
    XSync(w->display, False);
    XSetErrorHandler(old);
    if (gXError || !w->xwindow) {
      gLastError = "cannot create an X window in parent window " + std::to_string(inParentXWindow);
      XCloseDisplay(w->display);
      cairo_surface_destroy(w->picture);
      delete w;
      return kCarbonStandInBadParentErr;
    }
    // StructureNotifyMask brings the DestroyNotify that HandleXEvent watches for.
    XSelectInput(w->display, w->xwindow,
                 ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    // Only a top-level window gets the close protocol, a title and a fixed size.
    if (inKind == kCarbonStandInTopLevel) {
      w->wmDelete = XInternAtom(w->display, "WM_DELETE_WINDOW", False);
      XSetWMProtocols(w->display, w->xwindow, &w->wmDelete, 1);
      XStoreName(w->display, w->xwindow, inTitle ? inTitle : "");
      FixSize(w);
    }
    w->xsurface = cairo_xlib_surface_create(w->display, w->xwindow,
                                            DefaultVisual(w->display, DefaultScreen(w->display)),
                                            inWidth, inHeight);
    XMapWindow(w->display, w->xwindow);
    XFlush(w->display);
  }
  return Publish(w, outWindow);
}

const char *CarbonStandInLastError(void) { return gLastError.c_str(); }

// Drains all posted input, then handles all X input without stopping at buttons; timers fire here
// only on the real clock.
void CarbonStandInProcessEvents(void) {
  while (TakePosted()) {
  }
  PumpX(false);
  DrawQueued();
  if (!gManualClock)
    FireDue();
}

// A disposed or unknown handle reads as closed.
Boolean CarbonStandInWindowClosed(WindowRef inWindow) {
  return LiveWindow(inWindow) ? inWindow->closed : true;
}

// The new picture is blank until the queued redraw; the root takes the new size, the other views
// keep theirs.
OSStatus CarbonStandInResizeWindow(WindowRef w, SInt32 inWidth, SInt32 inHeight) {
  if (!LiveWindow(w) || inWidth < 1 || inHeight < 1 || inWidth > 8192 || inHeight > 8192)
    return paramErr;
  w->width = inWidth;
  w->height = inHeight;
  cairo_surface_destroy(w->picture);
  w->picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, inWidth, inHeight);
  w->root->bounds = {0, 0, SInt16(inHeight), SInt16(inWidth)};
  if (w->display) {
    if (w->kind == kCarbonStandInTopLevel)
      FixSize(w);
    XResizeWindow(w->display, w->xwindow, inWidth, inHeight);
    cairo_xlib_surface_set_size(w->xsurface, inWidth, inHeight);
    XFlush(w->display);
  }
  QueueUpdate(w);
  return noErr;
}

void CarbonStandInGetWindowSize(WindowRef w, SInt32 *outWidth, SInt32 *outHeight) {
  bool live = LiveWindow(w);
  if (outWidth)
    *outWidth = live ? w->width : 0;
  if (outHeight)
    *outHeight = live ? w->height : 0;
}

OSStatus CarbonStandInSetWindowScaleFactor(WindowRef w, Float64 inScale) {
  if (!LiveWindow(w) || !(inScale > 0) || !std::isfinite(inScale))
    return paramErr;
  w->scale = inScale;
  return noErr;
}

Float64 CarbonStandInGetWindowScaleFactor(WindowRef w) { return LiveWindow(w) ? w->scale : 1.0; }

// GDK_SCALE wins; otherwise Xft.dpi over 96, so 144 dpi gives 1.5; 1.0 when neither is there.
Float64 CarbonStandInGetDesktopScaleFactor(void) {
  if (Float64 gdk = PositiveNumber(std::getenv("GDK_SCALE")))
    return gdk;
  Float64 dpi = 0;
  if (Display *display = XOpenDisplay(nullptr)) {
    if (const char *resources = XResourceManagerString(display)) {
      XrmInitialize();
      if (XrmDatabase db = XrmGetStringDatabase(resources)) {
        char *type = nullptr;
        XrmValue value{};
        if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
          dpi = PositiveNumber(std::string(value.addr, value.size).c_str());
        XrmDestroyDatabase(db);
      }
    }
    XCloseDisplay(display);
  }
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

// 0 for a headless window or a dead handle.
unsigned long CarbonStandInGetXWindow(WindowRef w) { return LiveWindow(w) ? w->xwindow : 0; }

int CarbonStandInGetConnectionNumber(WindowRef w) {
  return LiveWindow(w) && w->display ? ConnectionNumber(w->display) : -1;
}

// Pop-ups go first because they share this window's connection, which is closed below; queued
// events, posted input and every view go before the window.
void DisposeWindow(WindowRef w) {
  if (!LiveWindow(w))
    return;
  // Its pop-ups share its X connection: they go first.
  for (WindowRef p : std::vector<WindowRef>(gWindows))
    if (p->owner == w)
      DisposeWindow(p);
  gWindows.erase(std::remove(gWindows.begin(), gWindows.end(), w), gWindows.end());
  for (auto it = gQueue.begin(); it != gQueue.end();)
    if ((*it)->window == w) {
      ReleaseEvent(*it);
      it = gQueue.erase(it);
    } else {
      ++it;
    }
  std::erase_if(gPosted, [w](const PostedInput &p) { return p.window == w; });
  // Every view in the window goes with it, as on the platform.
  DisposeTree(w->root);
  // A pop-up frees only its surface; the connection belongs to its owner.
  if (w->xsurface && !w->ownsDisplay) { // a pop-up: the connection stays its owner's
    cairo_surface_destroy(w->xsurface);
  } else if (w->xsurface) {
    cairo_device_t *device = cairo_device_reference(cairo_surface_get_device(w->xsurface));
    cairo_surface_destroy(w->xsurface);
    // cairo lets go of the connection before XCloseDisplay, so it does not use it once closed.
    cairo_device_finish(device); // cairo's hold on this connection, before it closes
    cairo_device_destroy(device);
  }
  // A pop-up gives back its grabs and destroys its X window, but leaves the connection open.
  if (w->display && !w->ownsDisplay) {
    if (w->pointerGrabbed)
      XUngrabPointer(w->display, CurrentTime);
    if (w->keyboardGrabbed)
      XUngrabKeyboard(w->display, CurrentTime);
    XDestroyWindow(w->display, w->xwindow);
    XFlush(w->display);
  } else if (w->display) {
    // A window destroyed by another client is not destroyed again.
    if (!w->destroyed)
      XDestroyWindow(w->display, w->xwindow);
    XCloseDisplay(w->display);
  }
  cairo_surface_destroy(w->picture);
  delete w;
}

// The owner must be a live window that is not itself a pop-up; a pop-up of a headless owner is
// headless too and keeps its place only in screenX and screenY.
OSStatus CarbonStandInCreatePopUpWindow(WindowRef inOwner, SInt32 inScreenX, SInt32 inScreenY,
                                        SInt32 inWidth, SInt32 inHeight, const char *inTitle,
                                        WindowRef *outWindow) {
  if (!outWindow)
    return paramErr;
  *outWindow = nullptr;
  if (!LiveWindow(inOwner) || inOwner->owner || inWidth < 1 || inHeight < 1 || inWidth > 8192 ||
      inHeight > 8192 || (inOwner->display && inOwner->destroyed))
    return paramErr;
  auto *w = new OpaqueWindowPtr;
  w->kind = inOwner->display ? kCarbonStandInTopLevel : kCarbonStandInHeadless;
  w->owner = inOwner;
  w->width = inWidth;
  w->height = inHeight;
  w->screenX = inScreenX;
  w->screenY = inScreenY;
  w->picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, inWidth, inHeight);
  if (Display *d = inOwner->display) {
    // Override-redirect: no window manager frame, placed where asked, above the rest.
    w->display = d;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = WhitePixel(d, DefaultScreen(d));
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   KeyPressMask | KeyReleaseMask;
    // Created on the root window at its screen position, not inside the owner.
    w->xwindow = XCreateWindow(d, DefaultRootWindow(d), inScreenX, inScreenY, inWidth, inHeight, 0,
                               CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XStoreName(d, w->xwindow, inTitle ? inTitle : "");
    Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    Atom menu = XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    XChangeProperty(d, w->xwindow, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&menu), 1);
    w->xsurface = cairo_xlib_surface_create(d, w->xwindow, DefaultVisual(d, DefaultScreen(d)),
                                            inWidth, inHeight);
    XMapRaised(d, w->xwindow); // viewable at once (no window manager in between): grabbable
    GrabInput(w);
    XFlush(d);
  }
  return Publish(w, outWindow);
}

// The view's top left on the screen is the window's origin plus the view's origin: window at (100,
// 50) and view at (10, 20) give (110, 70).
OSStatus CarbonStandInGetScreenPlacement(ControlRef inView, SInt32 *outScreenWidth,
                                         SInt32 *outScreenHeight, SInt32 *outViewX,
                                         SInt32 *outViewY) {
  ControlRef c = LiveControl(inView);
  if (!c || !c->window)
    return paramErr;
  WindowRef w = c->window;
  SInt32 wx, wy, vx, vy;
  ScreenOrigin(w, wx, wy);
  Origin(c, vx, vy);
  SInt32 sw = gScreenWidth, sh = gScreenHeight;
  if (w->display) {
    sw = DisplayWidth(w->display, DefaultScreen(w->display));
    sh = DisplayHeight(w->display, DefaultScreen(w->display));
  }
  if (outScreenWidth)
    *outScreenWidth = sw;
  if (outScreenHeight)
    *outScreenHeight = sh;
  if (outViewX)
    *outViewX = wx + vx;
  if (outViewY)
    *outViewY = wy + vy;
  return noErr;
}

// Non-positive sizes are ignored, so the previous screen stays.
void CarbonStandInSetHeadlessScreen(SInt32 inWidth, SInt32 inHeight) {
  if (inWidth >= 1 && inHeight >= 1) {
    gScreenWidth = inWidth;
    gScreenHeight = inHeight;
  }
}

// For an X11 top-level window ScreenOrigin asks the server, so the stored position matters for
// headless windows and pop-ups.
OSStatus CarbonStandInMoveWindow(WindowRef w, SInt32 inX, SInt32 inY) {
  if (!LiveWindow(w))
    return paramErr;
  w->screenX = inX;
  w->screenY = inY;
  if (w->display && !w->destroyed) {
    XMoveWindow(w->display, w->xwindow, inX, inY);
    XFlush(w->display);
  }
  return noErr;
}

// Every live window reports compositing.
OSStatus GetWindowAttributes(WindowRef window, WindowAttributes *outAttributes) {
  if (!LiveWindow(window) || !outAttributes)
    return errInvalidWindowRef;
  *outAttributes = kWindowCompositingAttribute;
  return noErr;
}

Boolean IsWindowCollapsed(WindowRef) { return false; }

OSStatus GetRootControl(WindowRef inWindow, ControlRef *outControl) {
  if (!LiveWindow(inWindow) || !outControl)
    return errInvalidWindowRef;
  *outControl = inWindow->root;
  return noErr;
}

WindowRef GetControlOwner(ControlRef c) { return LiveControl(c) ? c->window : nullptr; }

// ------------------------------------------------------------ controls

OSStatus CreateUserPaneControl(WindowRef window, const Rect *boundsRect, UInt32,
                               ControlRef *outControl) {
  if (!outControl)
    return paramErr;
  *outControl = nullptr;
  if (!boundsRect || (window && !LiveWindow(window)))
    return paramErr;
  auto *c = new OpaqueControlRef;
  gControls.insert(c);
  c->window = window;
  c->bounds = *boundsRect;
  if (window) {
    c->parent = window->root;
    window->root->children.push_back(c);
  }
  *outControl = c;
  return noErr;
}

// Refuses to put a view inside itself or its own descendants; the whole moved subtree takes the
// container's window.
OSStatus EmbedControl(ControlRef inControl, ControlRef inContainer) {
  if (!LiveControl(inControl) || !LiveControl(inContainer) || inControl == inContainer)
    return paramErr;
  for (ControlRef p = inContainer; p; p = p->parent)
    if (p == inControl)
      return paramErr; // would make a loop
  Detach(inControl);
  inControl->parent = inContainer;
  inContainer->children.push_back(inControl);
  std::vector<ControlRef> stack{inControl};
  while (!stack.empty()) {
    ControlRef v = stack.back();
    stack.pop_back();
    v->window = inContainer->window;
    stack.insert(stack.end(), v->children.begin(), v->children.end());
  }
  if (inContainer->window)
    QueueUpdate(inContainer->window);
  return noErr;
}

// A root view lives and dies with its window, so it is refused here.
void DisposeControl(ControlRef c) {
  if (!LiveControl(c) || (c->window && c == c->window->root))
    return;
  WindowRef w = c->window;
  Detach(c);
  DisposeTree(c);
  if (w)
    QueueUpdate(w);
}

// Left and top stay; w and h set the size, and the sums wrap at SInt16.
void SizeControl(ControlRef c, SInt16 w, SInt16 h) {
  if (!LiveControl(c))
    return;
  c->bounds.right = SInt16(c->bounds.left + w);
  c->bounds.bottom = SInt16(c->bounds.top + h);
  if (c->window)
    QueueUpdate(c->window);
}

// h is horizontal and v vertical; the size is kept.
void MoveControl(ControlRef c, SInt16 h, SInt16 v) {
  if (!LiveControl(c))
    return;
  SInt16 w = SInt16(c->bounds.right - c->bounds.left),
         ht = SInt16(c->bounds.bottom - c->bounds.top);
  c->bounds = {v, h, SInt16(v + ht), SInt16(h + w)};
  if (c->window)
    QueueUpdate(c->window);
}

// A dead view gives an all-zero rect.
Rect *GetControlBounds(ControlRef c, Rect *bounds) {
  if (!bounds)
    return nullptr;
  *bounds = LiveControl(c) ? c->bounds : Rect{};
  return bounds;
}

// The frame is in the parent's coordinates, as bounds are.
OSStatus HIViewGetFrame(HIViewRef v, HIRect *outRect) {
  if (!LiveControl(v) || !outRect)
    return paramErr;
  *outRect = {{double(v->bounds.left), double(v->bounds.top)},
              {double(v->bounds.right - v->bounds.left), double(v->bounds.bottom - v->bounds.top)}};
  return noErr;
}

Boolean HIViewIsCompositingEnabled(HIViewRef v) { return LiveControl(v) != nullptr; }

OSStatus HIViewSetNeedsDisplay(HIViewRef v, Boolean inNeedsDisplay) {
  if (!LiveControl(v))
    return paramErr;
  if (inNeedsDisplay && v->window)
    QueueUpdate(v->window);
  return noErr;
}

// A null handler removes it, so the view stops receiving mouse hits.
void CarbonStandInSetControlHandler(ControlRef c, const CarbonStandInControlHandler *inHandler) {
  if (!LiveControl(c))
    return;
  c->hasHandler = inHandler != nullptr;
  c->handler = inHandler ? *inHandler : CarbonStandInControlHandler{};
}

// The context starts at the view's top left, clipped to it and every parent; the caller must pass
// it to CarbonStandInEndDrawing.
cairo_t *CarbonStandInBeginDrawing(ControlRef c) {
  if (!LiveControl(c) || !c->window)
    return nullptr;
  cairo_t *cr = cairo_create(c->window->picture);
  // Clip to the view and every parent, outermost first.
  std::vector<ControlRef> chain;
  for (ControlRef p = c; p; p = p->parent)
    chain.push_back(p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    cairo_translate(cr, (*it)->bounds.left, (*it)->bounds.top);
    cairo_rectangle(cr, 0, 0, (*it)->bounds.right - (*it)->bounds.left,
                    (*it)->bounds.bottom - (*it)->bounds.top);
    cairo_clip(cr);
  }
  return cr;
}

// The clip extents in device pixels give the rectangle to copy to the screen; the context is
// destroyed even when the view has gone.
void CarbonStandInEndDrawing(ControlRef c, cairo_t *inContext) {
  if (!inContext)
    return;
  double x1, y1, x2, y2;
  cairo_clip_extents(inContext, &x1, &y1, &x2, &y2);
  cairo_user_to_device(inContext, &x1, &y1);
  cairo_user_to_device(inContext, &x2, &y2);
  cairo_destroy(inContext);
  if (LiveControl(c) && c->window) {
    cairo_surface_flush(c->window->picture);
    Show(c->window, x1, y1, x2 - x1, y2 - y1);
  }
}

// The last pointer position in the window, relative to the view; 0, 0 for a dead view.
void CarbonStandInGetMouse(ControlRef c, SInt32 *outX, SInt32 *outY) {
  SInt32 x = 0, y = 0;
  if (LiveControl(c) && c->window) {
    SInt32 ox, oy;
    Origin(c, ox, oy);
    x = c->window->pointerX - ox;
    y = c->window->pointerY - oy;
  }
  if (outX)
    *outX = x;
  if (outY)
    *outY = y;
}

// -------------------------------------------------------------- headless

void CarbonStandInUseManualClock(Boolean inManual) {
  if (bool(inManual) == gManualClock)
    return;
  SInt64 now = NowMicros();
  gManualClock = inManual;
  gManualMicros = now; // timers keep their due times on either clock
}

// Has an effect only with the manual clock and a positive span.
void CarbonStandInAdvanceClock(EventTimerInterval inSeconds) {
  if (gManualClock && inSeconds > 0)
    AdvanceManual(SInt64(inSeconds * 1e6 + 0.5));
}

// A move needs no button; a press or release needs button 1 to 3.
OSStatus CarbonStandInPostMouse(WindowRef inWindow, CarbonStandInMouseKind inKind, SInt32 inX,
                                SInt32 inY, UInt32 inButton, UInt32 inModifiers) {
  if (!LiveWindow(inWindow) || inKind < kCarbonStandInMouseDown ||
      inKind > kCarbonStandInMouseMoved ||
      (inKind != kCarbonStandInMouseMoved && (inButton < 1 || inButton > 3)))
    return paramErr;
  gPosted.push_back({inWindow, false, inKind, inX, inY, inButton, inModifiers, 0});
  return noErr;
}

// Delivered later as a press followed by a release.
OSStatus CarbonStandInPostKey(WindowRef inWindow, UInt32 inKeysym, UInt32 inModifiers) {
  if (!LiveWindow(inWindow))
    return paramErr;
  gPosted.push_back({inWindow, true, kCarbonStandInMouseMoved, 0, 0, 0, inModifiers, inKeysym});
  return noErr;
}

UInt32 CarbonStandInPendingInput(void) { return UInt32(gPosted.size()); }

// A pending update is drawn first; the caller owns the copy, and SOURCE copies alpha unchanged.
cairo_surface_t *CarbonStandInCopyWindowSurface(WindowRef w) {
  if (!LiveWindow(w))
    return nullptr;
  if (w->updateQueued)
    DrawQueued();
  cairo_surface_t *copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w->width, w->height);
  cairo_t *cr = cairo_create(copy);
  cairo_set_source_surface(cr, w->picture, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return copy;
}

// Any cairo failure to write the file gives ioErr.
OSStatus CarbonStandInWriteWindowPNG(WindowRef w, const char *inPath) {
  if (!inPath)
    return paramErr;
  cairo_surface_t *s = CarbonStandInCopyWindowSurface(w);
  if (!s)
    return paramErr;
  cairo_status_t st = cairo_surface_write_to_png(s, inPath);
  cairo_surface_destroy(s);
  return st == CAIRO_STATUS_SUCCESS ? OSStatus(noErr) : OSStatus(ioErr);
}
