// The widget kit, drawn with cairo on the Carbon stand-in: a frame holding
// views and controls (knobs, switches, buttons, a splash screen, a text label
// and a pop-up menu), bitmaps looked up by resource number in the component's
// bundle, reference counting, dirty-marking and idle redraw. Compiled into each
// component that draws with it, beside the editor base (aeffguieditor.h).
//
// Mouse gestures are followed event by event: a press goes to the view under
// the pointer (onMouseDown); when it takes the gesture, the moves and the
// release go to it too (onMouseMoved, onMouseUp). No call waits for the user:
// each returns to the host's loop at once.
//
// Threads: the UI thread, except CControl::setValue / getValue, which any
// thread may call (the value is one atomic float; drawing waits for idle).
// Linux modifiers: Ctrl plays the Command key (kControl: default value), Alt
// the Option key (kAlt: circular knob drag), the right button is kRButton.
//
// Scale (a stand-in extension): a frame may show its views larger on a dense
// screen (CFrame::setScale). Views, controls and their rectangles, mouse
// positions and drag distances stay in panel pixels; the frame scales its
// drawing, turns each event's device position into panel pixels where the
// event enters it, and bitmaps draw the picture made for the scale.
#pragma once
#include <Carbon/CarbonStandIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <string>
#include <vector>

struct VstKeyCode;
class AEffGUIEditor;
class CFrame;
class CControl;

// The component's own bundle, where bitmaps are looked up (set by the editor).
extern CFBundleRef gBundleRef;

// Stand-in extension: the folder searched for "picture resources" (files
// bmp%05d.png) when an image is not in gBundleRef. For programs that link the
// panel in rather than load the component bundle. NULL clears it.
void VSTGUIStandInSetPictureFolder(const char *path);

struct CColor {
  unsigned char red, green, blue, alpha;
  bool operator==(const CColor &) const = default;
};
extern const CColor kTransparentCColor, kBlackCColor, kWhiteCColor, kGreyCColor, kRedCColor,
    kGreenCColor, kBlueCColor, kYellowCColor, kCyanCColor, kMagentaCColor;

struct CPoint {
  CPoint(long h = 0, long v = 0) : h(h), v(v) {}
  CPoint &offset(long x, long y) { return h += x, v += y, *this; }
  long h, v;
};

struct CRect {
  CRect(long l = 0, long t = 0, long r = 0, long b = 0) : left(l), top(t), right(r), bottom(b) {}
  long width() const { return right - left; }
  long height() const { return bottom - top; }
  CRect &offset(long x, long y) { return left += x, right += x, top += y, bottom += y, *this; }
  // Edges included.
  bool pointInside(const CPoint &p) const {
    return p.h >= left && p.h <= right && p.v >= top && p.v <= bottom;
  }
  bool intersects(const CRect &r) const {
    return left < r.right && r.left < right && top < r.bottom && r.top < bottom;
  }
  bool operator==(const CRect &) const = default;
  long left, top, right, bottom;
};

// Mouse buttons and modifier keys as the kit reports them.
enum CButton {
  kLButton = 1,
  kMButton = 2,
  kRButton = 4,
  kShift = 8,
  kControl = 16, // Ctrl on Linux (the Command key's role)
  kAlt = 32,     // Alt
  kApple = 64,   // never reported on Linux
};

enum CFont {
  kSystemFont = 0,
  kNormalFontVeryBig,
  kNormalFontBig,
  kNormalFont,
  kNormalFontSmall, // Helvetica 10 point
  kNormalFontSmaller,
  kNormalFontVerySmall,
  kSymbolFont,
  kNumStandardFonts
};

enum CHoriTxtAlign { kLeftText = 0, kCenterText, kRightText };

// Knob drag modes (AEffGUIEditor::setKnobMode).
enum { kCircularMode = 0, kRelativCircularMode, kLinearMode };

// What a view answers to a mouse event. A press answered kMouseEventHandled
// makes the view the gesture's owner: it gets the moves and the release.
enum CMouseEventResult {
  kMouseEventNotHandled = 0,
  kMouseEventHandled,
  kMouseDownEventHandledButDontNeedMovedOrUpEvents,
};

// A drawing target: the frame's view in its window, through cairo, in panel
// pixels. scale is the device pixels per panel pixel that cr's matrix
// applies (with whole-pixel translations only); rectangles and text are
// placed on whole device pixels, so they are crisp at any scale.
class CDrawContext {
public:
  explicit CDrawContext(cairo_t *cr, double scale = 1.0) : cr(cr), scale(scale) {}
  cairo_t *getCairoContext() const { return cr; }
  double getScale() const { return scale; }
  void setFillColor(const CColor &c);
  void fillRect(const CRect &r);
  void setFrameColor(const CColor &c);
  void drawRect(const CRect &r); // a 1-pixel frame inside r
  void setFont(CFont font);
  void setFontColor(const CColor &c);
  void drawString(const char *text, const CRect &r, CHoriTxtAlign align = kCenterText);

private:
  cairo_t *cr;
  double scale;
  CColor fill = kWhiteCColor, frameColor = kBlackCColor, fontColor = kBlackCColor;
};

// Reference counting: an object is deleted when its count drops to zero.
class CReferenceCounter {
public:
  virtual ~CReferenceCounter() {}
  void remember() { ++nbReference; }
  void forget() {
    if (--nbReference <= 0)
      delete this;
  }
  long getNbReference() const { return nbReference; }

private:
  long nbReference = 1;
};

// A picture loaded by resource number: "bmp%05d" with the types png, bmp, jpg,
// pict in the bundle's Resources, then the picture folder. Only PNG content
// is decoded; anything else (or nothing found) loads empty, 0 x 0. Its size
// is that picture's, in panel pixels. Drawn at another scale s, it shows the
// picture made for s, "bmp%05d@<s>x.png" (bmp00101@2x.png, @1.25x...; loaded
// at its first such drawing), pixel for pixel from the device pixel nearest
// to the destination's top left: each of its cells (a knob's frame, a
// switch's state) has as many device pixels as it has here. Without one the
// scale-1 picture is stretched to the scale.
class CBitmap : public CReferenceCounter {
public:
  explicit CBitmap(long resourceID);
  ~CBitmap() override;
  long getWidth() const { return width; }
  long getHeight() const { return height; }
  bool isLoaded() const { return surface != nullptr; }
  long getResourceID() const { return resourceID; }
  // Draws the part of the picture at offset into dest.
  void draw(CDrawContext *context, const CRect &dest, const CPoint &offset = CPoint());
  void drawTransparent(CDrawContext *context, const CRect &dest, const CPoint &offset = CPoint());

private:
  // The pixels to draw at a scale: the picture made for it, else the picture.
  cairo_surface_t *pixelsFor(double scale);

  long resourceID;
  cairo_surface_t *surface = nullptr;
  long width = 0, height = 0;
  cairo_surface_t *scaled = nullptr; // the picture made for scaledFor, if any
  double scaledFor = 1.0;
};

class CView : public CReferenceCounter {
public:
  explicit CView(const CRect &size);
  ~CView() override;
  virtual void draw(CDrawContext *context);
  // The mouse, at where (frame coordinates) with the kit's button and
  // modifier state (the button that went down or up, plus the modifiers; on
  // moves, the buttons held). Nothing handled in the base.
  virtual CMouseEventResult onMouseDown(CPoint &where, const long &buttons);
  virtual CMouseEventResult onMouseMoved(CPoint &where, const long &buttons);
  virtual CMouseEventResult onMouseUp(CPoint &where, const long &buttons);
  virtual long onKeyDown(VstKeyCode &keyCode);
  virtual bool isDirty() const { return dirty; }
  virtual void setDirty(bool val = true) { dirty = val; }
  void getViewSize(CRect &rect) const { rect = size; }
  const CRect &getViewSize() const { return size; }
  virtual void setViewSize(const CRect &rect);
  void getMouseableArea(CRect &rect) const { rect = mouseableArea; }
  void setMouseableArea(const CRect &rect) { mouseableArea = rect; }
  void setMouseEnabled(bool enable) { mouseEnabled = enable; }
  bool getMouseEnabled() const { return mouseEnabled; }
  void setTransparency(bool val) { transparencyEnabled = val; }
  CFrame *getFrame() const { return pParentFrame; }
  void setParentFrame(CFrame *frame) { pParentFrame = frame; }

protected:
  CRect size, mouseableArea;
  CFrame *pParentFrame = nullptr;
  bool dirty = true;
  bool mouseEnabled = true;
  bool transparencyEnabled = false;
};

// What controls report to.
class CControlListener {
public:
  virtual ~CControlListener() {}
  virtual void valueChanged(CDrawContext *context, CControl *control) = 0;
  // A click with a modifier; non-zero when the listener handled it.
  virtual long controlModifierClicked(CDrawContext *, CControl *, long) { return 0; }
};

class CControl : public CView {
public:
  CControl(const CRect &size, CControlListener *listener = nullptr, long tag = 0,
           CBitmap *background = nullptr);
  ~CControl() override;
  // Stores a value (any thread); the next idle redraws the control.
  virtual void setValue(float val) { value.store(val, std::memory_order_relaxed); }
  virtual float getValue() const { return value.load(std::memory_order_relaxed); }
  void setMin(float val) { vmin = val; }
  float getMin() const { return vmin; }
  void setMax(float val) { vmax = val; }
  float getMax() const { return vmax; }
  void setDefaultValue(float val) { defaultValue = val; }
  float getDefaultValue() const { return defaultValue; }
  long getTag() const { return tag; }
  void setTag(long val) { tag = val; }
  CControlListener *getListener() const { return listener; }
  // Dirty while the value differs from the one last drawn.
  bool isDirty() const override;
  void setDirty(bool val = true) override;
  void setBackground(CBitmap *background);
  CBitmap *getBackground() const { return pBackground; }
  // The start and end of a mouse edit, reported to the editor with the tag.
  void beginEdit();
  void endEdit();
  // Every control's press: it must be enabled and in a frame, the left
  // button must be down, and a press with a modifier key is offered to the
  // listener first (controlModifierClicked); then the control's own onPress.
  CMouseEventResult onMouseDown(CPoint &where, const long &buttons) final;

protected:
  // The control's part of a press that passed onMouseDown's checks.
  virtual CMouseEventResult onPress(CPoint &where, const long &buttons) = 0;
  // The user's change: clamps to [vmin, vmax], and when the value differs
  // stores it, tells the listener and marks the control dirty. Never draws.
  void changeValue(float val, CDrawContext *context = nullptr);

  CControlListener *listener;
  long tag;
  std::atomic<float> value{0.0f};
  float lastDrawnValue = -1.0f; // -1: not drawn yet
  float vmin = 0.0f, vmax = 1.0f, defaultValue = 0.5f;
  CBitmap *pBackground = nullptr;
};

// A knob: linear mouse drag (200 pixels for the range, Shift finer), circular
// with Alt or in circular knob mode, Ctrl-click for the default value. A drag
// is one edit from the press to the release; each move sets the value.
class CKnob : public CControl {
public:
  CKnob(const CRect &size, CControlListener *listener, long tag, CBitmap *background = nullptr);
  CMouseEventResult onMouseMoved(CPoint &where, const long &buttons) override;
  CMouseEventResult onMouseUp(CPoint &where, const long &buttons) override;
  static constexpr float kRange = 200.0f, kZoomFactor = 10.0f;

protected:
  CMouseEventResult onPress(CPoint &where, const long &buttons) override;
  float valueFromAngle(const CPoint &where) const;
  // Sets the value for the pointer at where during a drag.
  void follow(const CPoint &where);

  // The drag under way: where the pointer and the value were when it started
  // (or when Shift changed), the pixels for the whole range, the mode.
  bool dragging = false, circular = false;
  CPoint firstPoint;
  float entryValue = 0.0f, range = kRange;
  long fineKey = 0; // kShift while fine mode is on
};

// A knob drawn from a strip of subPixmaps images stacked top to bottom.
class CAnimKnob : public CKnob {
public:
  CAnimKnob(const CRect &size, CControlListener *listener, long tag, long subPixmaps,
            long heightOfOneImage, CBitmap *background, const CPoint &offset = CPoint());
  void draw(CDrawContext *context) override;

private:
  long subPixmaps, heightOfOneImage;
  CPoint offset;
};

// A switch: a click toggles 0 / 1; the picture holds off above on. A style is
// accepted and has no effect: toggling is the only behaviour the panel uses.
class COnOffButton : public CControl {
public:
  COnOffButton(const CRect &size, CControlListener *listener, long tag, CBitmap *background,
               long style = 0);
  void draw(CDrawContext *context) override;

protected:
  CMouseEventResult onPress(CPoint &where, const long &buttons) override;
};

// A push button: 1 while held with the pointer inside, 0 on release; one
// edit from the press to the release.
class CKickButton : public CControl {
public:
  CKickButton(const CRect &size, CControlListener *listener, long tag, long heightOfOneImage,
              CBitmap *background, const CPoint &offset = CPoint());
  void draw(CDrawContext *context) override;
  CMouseEventResult onMouseMoved(CPoint &where, const long &buttons) override;
  CMouseEventResult onMouseUp(CPoint &where, const long &buttons) override;

protected:
  CMouseEventResult onPress(CPoint &where, const long &buttons) override;

private:
  bool held = false;
  long heightOfOneImage;
  CPoint offset;
};

// A click area that shows a picture over the frame as a modal view; the
// next click anywhere hides it. Both changes are reported.
class CSplashScreen : public CControl {
public:
  CSplashScreen(const CRect &size, CControlListener *listener, long tag, CBitmap *background,
                const CRect &toDisplay, const CPoint &offset = CPoint());
  void draw(CDrawContext *context) override;

protected:
  CMouseEventResult onPress(CPoint &where, const long &buttons) override;

private:
  CRect toDisplay, keepSize;
  CPoint offset;
};

// Text in a box: background, 1-pixel frame, the text (centred by default).
class CParamDisplay : public CControl {
public:
  CParamDisplay(const CRect &size, CBitmap *background = nullptr, long style = 0);
  void draw(CDrawContext *context) override;
  // A display takes no mouse edits.
  // The font is loaded here (and at creation), not at the first drawing.
  void setFont(CFont val);
  void setFontColor(const CColor &c) { fontColor = c; }
  void setBackColor(const CColor &c) { backColor = c; }
  void setFrameColor(const CColor &c) { frameColor = c; }
  void setHoriAlign(CHoriTxtAlign val) { horiAlign = val; }
  CFont getFont() const { return fontID; }

protected:
  CMouseEventResult onPress(CPoint &, const long &) override { return kMouseEventNotHandled; }

  long style;
  CFont fontID = kNormalFontSmall;
  CColor fontColor = kWhiteCColor, backColor = kBlackCColor, frameColor = kBlackCColor;
  CHoriTxtAlign horiAlign = kCenterText;
};

class CTextLabel : public CParamDisplay {
public:
  CTextLabel(const CRect &size, const char *text = nullptr, CBitmap *background = nullptr,
             long style = 0);
  // Keeps its own copy of the text and marks the label dirty.
  void setText(const char *text);
  const char *getText() const { return text.c_str(); }
  void draw(CDrawContext *context) override;

private:
  std::string text;
};

// A pop-up menu of text entries ("-" is a separator). takeFocus shows it in
// a pop-up window of its own, with its top left at the top left of the
// menu's rectangle (frame coordinates) or moved as far as needed to lie whole
// on the screen, and returns at once. While it is open it holds the pointer
// and the keyboard: an entry is chosen with a click or with the arrows and
// Return; Escape, a click anywhere outside it or looseFocus dismiss it. Then
// the menu closes, getLastResult gives the entry's index or -1, and the
// listener hears valueChanged once, with the result as the value. A menu
// that cannot be shown (no entries, no frame in a window) stays closed and
// reports nothing.
class COptionMenu : public CParamDisplay {
public:
  enum {
    k3DFrameStyle = 0x001,
    kCheckStyle = 0x080,
    kMultipleCheckStyle = 0x480, // every entry may carry its own check mark
  };
  static constexpr long kItemHeight = 18, kMargin = 3, kMinWidth = 120;

  COptionMenu(const CRect &size, CControlListener *listener, long tag,
              CBitmap *background = nullptr, CBitmap *bgWhenClick = nullptr, long style = 0);
  ~COptionMenu() override; // an open menu closes without a report
  bool addEntry(const char *text, long index = -1);
  long getNbEntries() const { return long(entries.size()); }
  const char *getEntry(long index) const;
  void checkEntry(long index, bool state);
  bool isCheckedEntry(long index) const;
  void takeFocus(CDrawContext *context = nullptr);
  void looseFocus(CDrawContext *context = nullptr);
  bool isOpen() const { return popUp != nullptr; }
  long getLastResult() const { return lastResult; }
  long getHoveredEntry() const { return hovered; }
  // Where the open menu shows, in frame coordinates (it may reach past the
  // frame), and where its entry `index` is.
  const CRect &getMenuRect() const { return menuRect; }
  CRect getEntryRect(long index) const;
  // The open menu's keys (from its pop-up): arrows, Return, Escape.
  long onKeyDown(VstKeyCode &keyCode) override;
  // In the frame the menu draws nothing: it shows in its pop-up.
  void draw(CDrawContext *context) override;

  // Where a menu of w x h pixels opened at anchor goes on a screen of
  // screenW x screenH: at the anchor when it fits, else to its other side
  // (left of it, above it), else against the screen's edge.
  static CRect PlaceOnScreen(const CPoint &anchor, long w, long h, long screenW, long screenH);

private:
  long entryAt(const CPoint &inMenu) const;
  bool selectable(long index) const;
  void setHovered(long index);
  void finish(long result);
  // The menu in its pop-up: origin at the pop-up's top left.
  void drawMenu(CDrawContext *context);
  // Mouse events of the pop-up, in its device pixels.
  void popUpMouse(const CarbonStandInMouseEvent &event);
  static void PopUpDrawProc(void *self, cairo_t *cr);
  static Boolean PopUpMouseProc(void *self, const CarbonStandInMouseEvent *event);
  static Boolean PopUpKeyProc(void *self, UInt32 keysym, UInt32 modifiers, Boolean down);

  struct Entry {
    std::string text;
    bool checked;
  };
  std::vector<Entry> entries;
  long menuStyle;
  long lastResult = -1, hovered = -1;
  CRect menuRect;
  WindowRef popUp = nullptr;
  ControlRef popUpView = nullptr;
  double popUpScale = 1.0; // the frame's scale when the menu opened
};

// The frame: the root of the views, living in its own Carbon view that the
// editor embeds in the host's pane. It owns the views added to it.
class CFrame : public CView {
public:
  CFrame(const CRect &size, void *systemWindow, AEffGUIEditor *editor);
  ~CFrame() override;

  // ---- views (UI thread) ----
  bool addView(CView *view);
  // Removes the view; forgets it when withForget (the frame's reference).
  bool removeView(CView *view, bool withForget = true);
  bool isChild(CView *view) const;
  long getNbViews() const { return long(views.size()); }
  CView *getView(long index) const;
  void setBackground(CBitmap *background);
  CBitmap *getBackground() const { return pBackground; }
  // Stand-in extension: shows the frame at scale device pixels per panel
  // pixel (1 to start with; anything but a positive number means 1). Its
  // platform control takes its size times the scale, rounded; views keep
  // their panel rectangles.
  void setScale(double scale);
  double getScale() const { return scale; }
  // The view that gets every mouse-down and key while set; false when another holds it.
  bool setModalView(CView *view);
  CView *getModalView() const { return modalView; }
  // The view that took the mouse gesture under way (its press), or NULL.
  CView *getMouseDownView() const { return mouseDownView; }
  // Ends the gesture under way as if the button were released where the
  // pointer was last seen (a view leaving the frame, a panel closing).
  void endMouseGesture();

  // ---- drawing ----
  void draw(CDrawContext *context) override;
  // Redraws every dirty view (or everything after setDirty), unless the
  // window is collapsed.
  void idle();
  bool isOpen() const { return platformControl != nullptr; }
  ControlRef getPlatformControl() const { return platformControl; }

  // ---- the pointer and the editor ----
  // The buttons pressed in the frame's own window (plus the latest press
  // there since the last call) and the modifiers, as the kit's flags.
  long getCurrentMouseButtons() const;
  void getCurrentMouseLocation(CPoint &where) const;
  // The editor's throttled idle, run after each mouse event of a gesture.
  void doIdleStuff();
  unsigned long getTicks() const;
  long getKnobMode() const;
  void beginEdit(long tag);
  void endEdit(long tag);
  AEffGUIEditor *getEditor() const { return pEditor; }
  void *getSystemWindow() const { return systemWindow; }
  long onKeyDown(VstKeyCode &keyCode) override;
  // No view takes key releases: -1, not handled.
  long onKeyUp(VstKeyCode &) { return -1; }
  // False once the frame's view has left its window (a drag must stop).
  bool isInWindow() const;

private:
  void redrawRect(const CRect &rect);
  // The panel pixel under a device pixel of the platform control.
  CPoint panelPoint(SInt32 x, SInt32 y) const;
  CView *viewAt(const CPoint &where) const;
  // A mouse event of the frame's view, in frame coordinates: a press to the
  // view under the pointer (or the modal view), the moves and the release
  // to the view that took the press.
  bool mouseEvent(const CarbonStandInMouseEvent &e, CPoint where);
  static void DrawProc(void *self, cairo_t *cr);
  // Where mouse events enter the frame from its window.
  static Boolean MouseProc(void *self, const CarbonStandInMouseEvent *event);
  static Boolean KeyProc(void *self, UInt32 keysym, UInt32 modifiers, Boolean down);

  std::vector<CView *> views;
  CBitmap *pBackground = nullptr;
  CView *modalView = nullptr;
  CView *mouseDownView = nullptr; // remembered while it holds the gesture
  CPoint lastMouse;               // where the gesture's pointer was last seen
  AEffGUIEditor *pEditor;
  void *systemWindow;
  ControlRef platformControl = nullptr;
  double scale = 1.0;
};
