// The widget kit: bitmaps, views, controls, the pop-up menu and the frame,
// drawn with cairo in Carbon stand-in views. Mouse edits follow the events:
// the frame hands a press to a view and the gesture's moves and release to
// the view that took it, then runs the editor's throttled idle; nothing here
// waits for the user. A scaled frame scales its drawing and its events'
// positions at its edge (DrawProc, redrawRect, panelPoint); inside it
// everything is in panel pixels.
// Threads: the UI thread; CControl values are atomics any thread may store.
#include "vstgui.h"

#include "aeffguieditor.h"
#include "vstrecords.h"

#include <cairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

const CColor kTransparentCColor{255, 255, 255, 0};
const CColor kBlackCColor{0, 0, 0, 255};
const CColor kWhiteCColor{255, 255, 255, 255};
const CColor kGreyCColor{127, 127, 127, 255};
const CColor kRedCColor{255, 0, 0, 255};
const CColor kGreenCColor{0, 255, 0, 255};
const CColor kBlueCColor{0, 0, 255, 255};
const CColor kYellowCColor{255, 255, 0, 255};
const CColor kCyanCColor{255, 0, 255, 255};
const CColor kMagentaCColor{0, 255, 255, 255};

namespace {

std::string gPictureFolder;

void SetSource(cairo_t *cr, const CColor &c) {
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// The kit's standard fonts: family, size in points (1 point = 1 pixel), weight.
struct FontInfo {
  const char *family;
  double size;
  bool bold;
};
const FontInfo kFonts[kNumStandardFonts] = {
    {"Helvetica", 12, true},  {"Helvetica", 18, false}, {"Helvetica", 14, false},
    {"Helvetica", 12, false}, {"Helvetica", 10, false}, {"Helvetica", 9, false},
    {"Helvetica", 9, false},  {"Symbol", 13, false},
};

void SelectFont(cairo_t *cr, CFont font) {
  const FontInfo &f = kFonts[font >= 0 && font < kNumStandardFonts ? font : kNormalFont];
  cairo_select_font_face(cr, f.family, CAIRO_FONT_SLANT_NORMAL,
                         f.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, f.size);
}

// A panel rectangle on whole device pixels under cr's matrix: each edge at
// the device pixel boundary nearest to it.
struct DeviceBox {
  double left, top, right, bottom;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
};
DeviceBox OnDevicePixels(cairo_t *cr, const CRect &r) {
  double l = r.left, t = r.top, rr = r.right, b = r.bottom;
  cairo_user_to_device(cr, &l, &t);
  cairo_user_to_device(cr, &rr, &b);
  return {std::round(l), std::round(t), std::round(rr), std::round(b)};
}

// The panel pixel p whose device pixels, [round(p * scale), round((p + 1) *
// scale)), hold device pixel (x, y) on each axis: the rounding that places
// what is drawn, so a control answers on exactly the device pixels it is
// drawn on (at 1.25 device pixel 221 is panel pixel 177, 220 is 176).
CPoint PanelPoint(SInt32 x, SInt32 y, double scale) {
  auto panel = [scale](SInt32 d) {
    long p = long(std::floor((d + 0.5) / scale));
    while (std::lround(p * scale) > d)
      --p;
    while (std::lround((p + 1) * scale) <= d)
      ++p;
    return p;
  };
  return CPoint(panel(x), panel(y));
}

// A cairo context on a 1 x 1 picture, for measuring text.
struct ScratchContext {
  ScratchContext()
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)), cr(cairo_create(surface)) {}
  ~ScratchContext() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  cairo_surface_t *surface;
  cairo_t *cr;
};

// Finds and loads a font once, at a view's creation: the first use in a
// process costs about 10 ms (fontconfig, the font file), which would
// otherwise fall into the host's idle call that first draws the text.
void LoadFont(CFont font) {
  ScratchContext scratch;
  SelectFont(scratch.cr, font);
  cairo_text_extents_t ext;
  cairo_text_extents(scratch.cr, "0", &ext);
}

std::string PathOf(CFURLRef url) {
  char path[4096];
  if (url &&
      CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8 *>(path), sizeof(path)))
    return path;
  return {};
}

// The carbon state as the kit's button and modifier bits. The left button
// with the Control key is the secondary button, as on the original platform.
long KitButtons(UInt32 buttons, UInt32 modifiers) {
  long b = 0;
  bool controlClick = (buttons & kEventMouseButtonPrimaryMask) && (modifiers & controlKey);
  if (buttons & kEventMouseButtonPrimaryMask)
    b |= controlClick ? kRButton : kLButton;
  if (buttons & kEventMouseButtonSecondaryMask)
    b |= kRButton;
  if (buttons & kEventMouseButtonTertiaryMask)
    b |= kMButton;
  if (modifiers & shiftKey)
    b |= kShift;
  if (modifiers & cmdKey)
    b |= kControl;
  if (modifiers & optionKey)
    b |= kAlt;
  if ((modifiers & controlKey) && !controlClick)
    b |= kApple;
  return b;
}

UInt32 ButtonMaskOf(UInt32 button) { return button >= 1 && button <= 3 ? 1u << (button - 1) : 0; }

// The kit's state for a mouse event: the button that went down or up (all
// buttons held, for a move) and the modifier keys.
long KitButtonsOf(const CarbonStandInMouseEvent &e) {
  return KitButtons(e.kind == kCarbonStandInMouseMoved ? e.buttons : ButtonMaskOf(e.button),
                    e.modifiers);
}

// A key of a view as the kit names it; false for keys the kit has no name for.
bool KitKey(UInt32 keysym, UInt32 modifiers, VstKeyCode &key) {
  key = VstKeyCode{0, 0, 0};
  switch (keysym) {
  case kCarbonStandInKeyReturn:
    key.virt = VKEY_RETURN;
    break;
  case 0xff8d: // keypad Enter
    key.virt = VKEY_ENTER;
    break;
  case kCarbonStandInKeyEscape:
    key.virt = VKEY_ESCAPE;
    break;
  case kCarbonStandInKeyUp:
    key.virt = VKEY_UP;
    break;
  case kCarbonStandInKeyDown:
    key.virt = VKEY_DOWN;
    break;
  default:
    if (keysym >= 0x20 && keysym < 0x7f)
      key.character = VstInt32(keysym);
    else
      return false;
  }
  if (modifiers & shiftKey)
    key.modifier |= MODIFIER_SHIFT;
  if (modifiers & optionKey)
    key.modifier |= MODIFIER_ALTERNATE;
  if (modifiers & cmdKey)
    key.modifier |= MODIFIER_COMMAND;
  return true;
}

} // namespace

void VSTGUIStandInSetPictureFolder(const char *path) { gPictureFolder = path ? path : ""; }

// ------------------------------------------------------------ CDrawContext

void CDrawContext::setFillColor(const CColor &c) { fill = c; }
void CDrawContext::setFrameColor(const CColor &c) { frameColor = c; }
void CDrawContext::setFontColor(const CColor &c) { fontColor = c; }
void CDrawContext::setFont(CFont font) { SelectFont(cr, font); }

void CDrawContext::fillRect(const CRect &r) {
  DeviceBox d = OnDevicePixels(cr, r);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  SetSource(cr, fill);
  cairo_rectangle(cr, d.left, d.top, d.width(), d.height());
  cairo_fill(cr);
  cairo_restore(cr);
}

// The frame is one panel pixel wide: the scale rounded, at least one device pixel.
void CDrawContext::drawRect(const CRect &r) {
  DeviceBox d = OnDevicePixels(cr, r);
  double line = std::max(1.0, std::round(scale));
  cairo_save(cr);
  cairo_identity_matrix(cr);
  SetSource(cr, frameColor);
  cairo_set_line_width(cr, line);
  cairo_rectangle(cr, d.left + line / 2, d.top + line / 2, d.width() - line, d.height() - line);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void CDrawContext::drawString(const char *text, const CRect &r, CHoriTxtAlign align) {
  if (!text || !*text)
    return;
  cairo_text_extents_t ext;
  cairo_font_extents_t fext;
  cairo_text_extents(cr, text, &ext);
  cairo_font_extents(cr, &fext);
  double x = r.left + 2;
  if (align == kCenterText)
    x = r.left + (r.width() - ext.x_advance) / 2;
  else if (align == kRightText)
    x = r.right - 2 - ext.x_advance;
  double y = r.top + (r.height() + fext.ascent - fext.descent) / 2;
  // The text starts and sits on whole device pixels.
  cairo_user_to_device(cr, &x, &y);
  x = std::round(x);
  y = std::round(y);
  cairo_device_to_user(cr, &x, &y);
  DeviceBox clip = OnDevicePixels(cr, r);
  cairo_save(cr);
  cairo_matrix_t panel;
  cairo_get_matrix(cr, &panel);
  cairo_identity_matrix(cr);
  cairo_rectangle(cr, clip.left, clip.top, clip.width(), clip.height());
  cairo_clip(cr);
  cairo_set_matrix(cr, &panel);
  SetSource(cr, fontColor);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text);
  cairo_restore(cr);
}

// ----------------------------------------------------------------- CBitmap

namespace {

// The file of a picture resource: name with the first of types found in the
// bundle's Resources, else name.png in the picture folder; "" when none.
std::string FindPicture(const char *name, std::initializer_list<const char *> types) {
  std::string path;
  if (gBundleRef) {
    CFStringRef cfName = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    for (const char *type : types) {
      CFStringRef cfType = CFStringCreateWithCString(nullptr, type, kCFStringEncodingUTF8);
      CFURLRef url = CFBundleCopyResourceURL(gBundleRef, cfName, cfType, nullptr);
      path = PathOf(url);
      if (url)
        CFRelease(url);
      CFRelease(cfType);
      if (!path.empty())
        break;
    }
    if (cfName)
      CFRelease(cfName);
  }
  struct stat st;
  if (path.empty() && !gPictureFolder.empty()) {
    std::string candidate = gPictureFolder + "/" + name + ".png";
    if (stat(candidate.c_str(), &st) == 0)
      path = candidate;
  }
  return path;
}

// The PNG at path; NULL when there is none or it is not PNG content.
cairo_surface_t *LoadPNG(const std::string &path) {
  if (path.empty())
    return nullptr;
  cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

} // namespace

CBitmap::CBitmap(long resourceID) : resourceID(resourceID) {
  char name[32];
  std::snprintf(name, sizeof(name), "bmp%05ld", resourceID);
  surface = LoadPNG(FindPicture(name, {"png", "bmp", "jpg", "pict"}));
  if (!surface)
    return; // not found, or not PNG content: loads empty
  width = cairo_image_surface_get_width(surface);
  height = cairo_image_surface_get_height(surface);
}

CBitmap::~CBitmap() {
  if (surface)
    cairo_surface_destroy(surface);
  if (scaled)
    cairo_surface_destroy(scaled);
}

cairo_surface_t *CBitmap::pixelsFor(double scale) {
  if (scale == 1.0)
    return surface;
  if (scale != scaledFor) {
    if (scaled)
      cairo_surface_destroy(scaled);
    char name[48];
    std::snprintf(name, sizeof(name), "bmp%05ld@%gx", resourceID, scale);
    scaled = LoadPNG(FindPicture(name, {"png"}));
    scaledFor = scale;
  }
  return scaled ? scaled : surface;
}

void CBitmap::draw(CDrawContext *context, const CRect &dest, const CPoint &offset) {
  if (!surface || !context)
    return;
  cairo_t *cr = context->getCairoContext();
  cairo_surface_t *pixels = pixelsFor(context->getScale());
  // Pixels of the picture drawn per panel pixel, on each axis.
  double perX = double(cairo_image_surface_get_width(pixels)) / double(width);
  double perY = double(cairo_image_surface_get_height(pixels)) / double(height);
  cairo_save(cr);
  if (pixels != surface || context->getScale() == 1.0) {
    // Made for this scale: pixel for pixel, from the device pixel nearest to
    // dest's top left, over as many pixels as dest has in the picture.
    double x = dest.left, y = dest.top;
    cairo_user_to_device(cr, &x, &y);
    x = std::round(x);
    y = std::round(y);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, x, y, std::round(dest.width() * perX), std::round(dest.height() * perY));
    cairo_clip(cr);
    cairo_set_source_surface(cr, pixels, x - std::round(offset.h * perX),
                             y - std::round(offset.v * perY));
  } else {
    // No picture for this scale: the scale-1 picture, stretched.
    cairo_rectangle(cr, dest.left, dest.top, dest.width(), dest.height());
    cairo_clip(cr);
    cairo_translate(cr, dest.left - offset.h, dest.top - offset.v);
    cairo_set_source_surface(cr, pixels, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  }
  cairo_paint(cr);
  cairo_restore(cr);
}

// The pictures carry their own alpha, so both draw the same way.
void CBitmap::drawTransparent(CDrawContext *context, const CRect &dest, const CPoint &offset) {
  draw(context, dest, offset);
}

// -------------------------------------------------------------------- CView

CView::CView(const CRect &size) : size(size), mouseableArea(size) {}
CView::~CView() {}
void CView::draw(CDrawContext *) { dirty = false; }
CMouseEventResult CView::onMouseDown(CPoint &, const long &) { return kMouseEventNotHandled; }
CMouseEventResult CView::onMouseMoved(CPoint &, const long &) { return kMouseEventNotHandled; }
CMouseEventResult CView::onMouseUp(CPoint &, const long &) { return kMouseEventNotHandled; }
long CView::onKeyDown(VstKeyCode &) { return -1; }
void CView::setViewSize(const CRect &rect) {
  size = rect;
  setDirty();
}

// ----------------------------------------------------------------- CControl

CControl::CControl(const CRect &size, CControlListener *listener, long tag, CBitmap *background)
    : CView(size), listener(listener), tag(tag) {
  setBackground(background);
}

CControl::~CControl() {
  if (pBackground)
    pBackground->forget();
}

void CControl::setBackground(CBitmap *background) {
  if (background)
    background->remember();
  if (pBackground)
    pBackground->forget();
  pBackground = background;
  setDirty();
}

bool CControl::isDirty() const { return dirty || getValue() != lastDrawnValue; }

void CControl::setDirty(bool val) {
  dirty = val;
  if (val)
    lastDrawnValue = -1.0f;
}

void CControl::beginEdit() {
  if (pParentFrame)
    pParentFrame->beginEdit(tag);
}

void CControl::endEdit() {
  if (pParentFrame)
    pParentFrame->endEdit(tag);
}

void CControl::changeValue(float val, CDrawContext *context) {
  val = std::clamp(val, vmin, vmax);
  if (val == getValue())
    return;
  setValue(val);
  if (listener)
    listener->valueChanged(context, this);
  dirty = true;
}

CMouseEventResult CControl::onMouseDown(CPoint &where, const long &buttons) {
  if (!mouseEnabled || !pParentFrame || !(buttons & kLButton))
    return kMouseEventNotHandled;
  if (listener && (buttons & (kAlt | kShift | kControl | kApple)) &&
      listener->controlModifierClicked(nullptr, this, buttons))
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
  return onPress(where, buttons);
}

// -------------------------------------------------------------------- knobs

CKnob::CKnob(const CRect &size, CControlListener *listener, long tag, CBitmap *background)
    : CControl(size, listener, tag, background) {}

// The pointer's angle around the centre: the sweep runs 270 degrees clockwise
// from lower left (minimum) to lower right (maximum); the gap below snaps to
// the nearer end.
float CKnob::valueFromAngle(const CPoint &where) const {
  double dx = where.h - (size.left + size.right) / 2.0;
  double dy = (size.top + size.bottom) / 2.0 - where.v;
  if (dx == 0 && dy == 0)
    return getValue();
  double alpha = std::atan2(dy, dx) * 180.0 / M_PI;
  double d = std::fmod(225.0 - alpha + 720.0, 360.0);
  if (d > 270.0)
    d = d > 315.0 ? 0.0 : 270.0;
  return float(vmin + (vmax - vmin) * d / 270.0);
}

CMouseEventResult CKnob::onPress(CPoint &where, const long &buttons) {
  if (buttons & kControl) { // the default-value click
    beginEdit();
    changeValue(defaultValue);
    endEdit();
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
  }
  long mode = pParentFrame->getKnobMode();
  circular = (buttons & kAlt) ? mode == kLinearMode : mode != kLinearMode;
  beginEdit();
  dragging = true;
  firstPoint = where;
  entryValue = getValue();
  fineKey = buttons & kShift;
  range = fineKey ? kRange * kZoomFactor : kRange;
  follow(where);
  return kMouseEventHandled;
}

CMouseEventResult CKnob::onMouseMoved(CPoint &where, const long &buttons) {
  if (!dragging)
    return kMouseEventNotHandled;
  if ((buttons & kShift) != fineKey) { // fine mode changed: restart from here
    fineKey = buttons & kShift;
    range = fineKey ? kRange * kZoomFactor : kRange;
    firstPoint = where;
    entryValue = getValue();
  }
  follow(where);
  return kMouseEventHandled;
}

CMouseEventResult CKnob::onMouseUp(CPoint &, const long &) {
  if (!dragging)
    return kMouseEventNotHandled;
  dragging = false;
  endEdit();
  return kMouseEventHandled;
}

void CKnob::follow(const CPoint &where) {
  if (circular) {
    changeValue(valueFromAngle(where));
  } else {
    float diff = float((firstPoint.v - where.v) + (where.h - firstPoint.h));
    changeValue(entryValue + (vmax - vmin) * diff / range);
  }
}

CAnimKnob::CAnimKnob(const CRect &size, CControlListener *listener, long tag, long subPixmaps,
                     long heightOfOneImage, CBitmap *background, const CPoint &offset)
    : CKnob(size, listener, tag, background), subPixmaps(subPixmaps),
      heightOfOneImage(heightOfOneImage), offset(offset) {}

void CAnimKnob::draw(CDrawContext *context) {
  float v = getValue();
  lastDrawnValue = v;
  dirty = false;
  if (!pBackground || subPixmaps < 1)
    return;
  float norm = vmax > vmin ? (v - vmin) / (vmax - vmin) : 0.0f;
  long frame = std::clamp(long(std::floor(norm * float(subPixmaps - 1))), 0L, subPixmaps - 1);
  pBackground->drawTransparent(context, size,
                               CPoint(offset.h, offset.v + frame * heightOfOneImage));
}

// ------------------------------------------------------------------ buttons

COnOffButton::COnOffButton(const CRect &size, CControlListener *listener, long tag,
                           CBitmap *background, long /*style*/)
    : CControl(size, listener, tag, background) {}

void COnOffButton::draw(CDrawContext *context) {
  float v = getValue();
  lastDrawnValue = v;
  dirty = false;
  if (pBackground)
    pBackground->drawTransparent(context, size, CPoint(0, v > 0.0f ? size.height() : 0));
}

CMouseEventResult COnOffButton::onPress(CPoint &, const long &) {
  beginEdit();
  changeValue(getValue() > 0.0f ? vmin : vmax);
  endEdit();
  return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

CKickButton::CKickButton(const CRect &size, CControlListener *listener, long tag,
                         long heightOfOneImage, CBitmap *background, const CPoint &offset)
    : CControl(size, listener, tag, background), heightOfOneImage(heightOfOneImage),
      offset(offset) {}

void CKickButton::draw(CDrawContext *context) {
  float v = getValue();
  lastDrawnValue = v;
  dirty = false;
  if (pBackground)
    pBackground->drawTransparent(context, size,
                                 CPoint(offset.h, offset.v + (v > 0.0f ? heightOfOneImage : 0)));
}

CMouseEventResult CKickButton::onPress(CPoint &where, const long &) {
  beginEdit();
  held = true;
  changeValue(size.pointInside(where) ? vmax : vmin);
  return kMouseEventHandled;
}

CMouseEventResult CKickButton::onMouseMoved(CPoint &where, const long &) {
  if (!held)
    return kMouseEventNotHandled;
  changeValue(size.pointInside(where) ? vmax : vmin);
  return kMouseEventHandled;
}

CMouseEventResult CKickButton::onMouseUp(CPoint &, const long &) {
  if (!held)
    return kMouseEventNotHandled;
  held = false;
  changeValue(vmin);
  endEdit();
  return kMouseEventHandled;
}

// ------------------------------------------------------------ CSplashScreen

CSplashScreen::CSplashScreen(const CRect &size, CControlListener *listener, long tag,
                             CBitmap *background, const CRect &toDisplay, const CPoint &offset)
    : CControl(size, listener, tag, background), toDisplay(toDisplay), keepSize(size),
      offset(offset) {}

void CSplashScreen::draw(CDrawContext *context) {
  float v = getValue();
  lastDrawnValue = v;
  dirty = false;
  if (v > 0.0f && pBackground) {
    if (transparencyEnabled)
      pBackground->drawTransparent(context, toDisplay, offset);
    else
      pBackground->draw(context, toDisplay, offset);
  }
}

CMouseEventResult CSplashScreen::onPress(CPoint &, const long &) {
  if (pParentFrame->getModalView() == this) { // the click that hides it
    size = keepSize;
    mouseableArea = size;
    pParentFrame->setModalView(nullptr);
    pParentFrame->setDirty();
    changeValue(vmin);
  } else if (pParentFrame->setModalView(this)) {
    keepSize = size;
    size = toDisplay;
    mouseableArea = size;
    changeValue(vmax);
  }
  return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

// ------------------------------------------------------------- text views

CParamDisplay::CParamDisplay(const CRect &size, CBitmap *background, long style)
    : CControl(size, nullptr, 0, background), style(style) {
  LoadFont(fontID);
}

void CParamDisplay::setFont(CFont val) {
  fontID = val;
  LoadFont(fontID);
}

void CParamDisplay::draw(CDrawContext *context) {
  lastDrawnValue = getValue();
  dirty = false;
  if (!context)
    return;
  if (pBackground) {
    pBackground->draw(context, size);
  } else {
    context->setFillColor(backColor);
    context->fillRect(size);
  }
  context->setFrameColor(frameColor);
  context->drawRect(size);
}

CTextLabel::CTextLabel(const CRect &size, const char *text, CBitmap *background, long style)
    : CParamDisplay(size, background, style) {
  setText(text);
}

void CTextLabel::setText(const char *t) {
  text = t ? t : "";
  setDirty();
}

void CTextLabel::draw(CDrawContext *context) {
  CParamDisplay::draw(context);
  if (!context)
    return;
  context->setFont(fontID);
  context->setFontColor(fontColor);
  context->drawString(text.c_str(), size, horiAlign);
}

// -------------------------------------------------------------- COptionMenu

COptionMenu::COptionMenu(const CRect &size, CControlListener *listener, long tag,
                         CBitmap *background, CBitmap *, long style)
    : CParamDisplay(size, background, style), menuStyle(style) {
  this->listener = listener;
  this->tag = tag;
}

COptionMenu::~COptionMenu() {
  if (popUp)
    DisposeWindow(popUp);
}

bool COptionMenu::addEntry(const char *text, long index) {
  if (!text)
    return false;
  Entry e{text, false};
  if (index < 0 || index >= long(entries.size()))
    entries.push_back(e);
  else
    entries.insert(entries.begin() + index, e);
  return true;
}

const char *COptionMenu::getEntry(long index) const {
  return index >= 0 && index < long(entries.size()) ? entries[index].text.c_str() : nullptr;
}

void COptionMenu::checkEntry(long index, bool state) {
  if (!(menuStyle & kCheckStyle) || index < 0 || index >= long(entries.size()))
    return;
  if (state && (menuStyle & kMultipleCheckStyle) != kMultipleCheckStyle)
    for (auto &e : entries)
      e.checked = false;
  entries[index].checked = state;
}

bool COptionMenu::isCheckedEntry(long index) const {
  return index >= 0 && index < long(entries.size()) && entries[index].checked;
}

bool COptionMenu::selectable(long index) const {
  return index >= 0 && index < long(entries.size()) && entries[index].text != "-";
}

long COptionMenu::entryAt(const CPoint &p) const {
  if (p.h < 0 || p.h >= menuRect.width() || p.v < kMargin)
    return -1;
  long i = (p.v - kMargin) / kItemHeight;
  return i < long(entries.size()) ? i : -1;
}

CRect COptionMenu::getEntryRect(long index) const {
  long top = menuRect.top + kMargin + index * kItemHeight;
  return CRect(menuRect.left + kMargin, top, menuRect.right - kMargin, top + kItemHeight);
}

CRect COptionMenu::PlaceOnScreen(const CPoint &anchor, long w, long h, long screenW, long screenH) {
  auto place = [](long at, long extent, long screen) {
    if (at + extent <= screen && at >= 0)
      return at; // where it was opened
    if (at - extent >= 0 && at <= screen)
      return at - extent; // on the anchor's other side
    return std::max(0L, std::min(at, screen - extent));
  };
  long left = place(anchor.h, w, screenW), top = place(anchor.v, h, screenH);
  return CRect(left, top, left + w, top + h);
}

void COptionMenu::takeFocus(CDrawContext *) {
  lastResult = -1;
  hovered = -1;
  if (popUp || !pParentFrame || entries.empty())
    return;
  ControlRef frameView = pParentFrame->getPlatformControl();
  WindowRef owner = GetControlOwner(frameView);
  SInt32 screenW, screenH, viewX, viewY;
  if (!owner || CarbonStandInWindowClosed(owner) ||
      CarbonStandInGetScreenPlacement(frameView, &screenW, &screenH, &viewX, &viewY) != noErr)
    return;
  // As wide as the widest entry, one row per entry.
  ScratchContext scratch;
  SelectFont(scratch.cr, fontID);
  double widest = 0;
  for (const auto &e : entries) {
    cairo_text_extents_t ext;
    cairo_text_extents(scratch.cr, e.text.c_str(), &ext);
    widest = std::max(widest, ext.x_advance);
  }
  long w = std::max(kMinWidth, long(std::ceil(widest)) + 2 * kMargin + 24);
  long h = long(entries.size()) * kItemHeight + 2 * kMargin;
  // The pop-up shows the menu at the frame's scale: the screen is in device
  // pixels, the menu (and menuRect) in the frame's.
  popUpScale = pParentFrame->getScale();
  const long deviceW = std::lround(w * popUpScale), deviceH = std::lround(h * popUpScale);
  CRect onScreen = PlaceOnScreen(CPoint(viewX + std::lround(size.left * popUpScale),
                                        viewY + std::lround(size.top * popUpScale)),
                                 deviceW, deviceH, screenW, screenH);
  if (CarbonStandInCreatePopUpWindow(owner, SInt32(onScreen.left), SInt32(onScreen.top),
                                     SInt32(deviceW), SInt32(deviceH), "menu", &popUp) != noErr) {
    popUp = nullptr;
    return;
  }
  const long left = std::lround((onScreen.left - viewX) / popUpScale);
  const long top = std::lround((onScreen.top - viewY) / popUpScale);
  menuRect = CRect(left, top, left + w, top + h);
  Rect bounds{0, 0, SInt16(deviceH), SInt16(deviceW)};
  CreateUserPaneControl(popUp, &bounds, 0, &popUpView);
  CarbonStandInControlHandler handler{this, PopUpDrawProc, PopUpMouseProc, PopUpKeyProc};
  CarbonStandInSetControlHandler(popUpView, &handler);
}

void COptionMenu::looseFocus(CDrawContext *) { finish(-1); }

// The pop-up goes first, so the input is the host's again before the
// listener hears the result; the listener may let go of the menu meanwhile.
void COptionMenu::finish(long result) {
  if (!popUp)
    return;
  lastResult = result;
  hovered = -1;
  WindowRef closing = popUp;
  popUp = nullptr;
  popUpView = nullptr;
  DisposeWindow(closing);
  remember();
  setValue(float(result));
  if (listener)
    listener->valueChanged(nullptr, this);
  forget();
}

void COptionMenu::setHovered(long index) {
  if (!selectable(index))
    index = -1;
  if (index == hovered)
    return;
  hovered = index;
  if (popUpView)
    HIViewSetNeedsDisplay(popUpView, true);
}

void COptionMenu::popUpMouse(const CarbonStandInMouseEvent &e) {
  CPoint where = PanelPoint(e.x, e.y, popUpScale);
  if (e.kind == kCarbonStandInMouseMoved) {
    setHovered(entryAt(where));
  } else if (e.kind == kCarbonStandInMouseDown) {
    bool inside =
        where.h >= 0 && where.v >= 0 && where.h < menuRect.width() && where.v < menuRect.height();
    if (!inside) // anywhere else on the screen
      finish(-1);
    else if (e.button != 3 && selectable(entryAt(where)))
      finish(entryAt(where));
  }
}

long COptionMenu::onKeyDown(VstKeyCode &keyCode) {
  if (!popUp)
    return -1;
  long n = long(entries.size());
  switch (keyCode.virt) {
  case VKEY_ESCAPE:
    finish(-1);
    return 1;
  case VKEY_RETURN:
  case VKEY_ENTER:
    if (selectable(hovered))
      finish(hovered);
    return 1;
  case VKEY_UP:
  case VKEY_DOWN: {
    long step = keyCode.virt == VKEY_DOWN ? 1 : n - 1;
    long i = hovered < 0 ? (keyCode.virt == VKEY_DOWN ? n - 1 : 0) : hovered;
    for (long k = 0; k < n; ++k) {
      i = (i + step) % n;
      if (selectable(i))
        break;
    }
    setHovered(i);
    return 1;
  }
  default:
    return -1;
  }
}

void COptionMenu::draw(CDrawContext *) {
  lastDrawnValue = getValue();
  dirty = false;
}

void COptionMenu::drawMenu(CDrawContext *context) {
  cairo_t *cr = context->getCairoContext();
  const CRect box(0, 0, menuRect.width(), menuRect.height());
  context->setFillColor(CColor{236, 236, 236, 255});
  context->fillRect(box);
  if (menuStyle & k3DFrameStyle) { // light above and left, dark below and right
    cairo_set_line_width(cr, 1);
    SetSource(cr, kWhiteCColor);
    cairo_move_to(cr, box.left + 0.5, box.bottom - 1);
    cairo_line_to(cr, box.left + 0.5, box.top + 0.5);
    cairo_line_to(cr, box.right - 1, box.top + 0.5);
    cairo_stroke(cr);
    SetSource(cr, CColor{90, 90, 90, 255});
    cairo_move_to(cr, box.right - 0.5, box.top);
    cairo_line_to(cr, box.right - 0.5, box.bottom - 0.5);
    cairo_line_to(cr, box.left, box.bottom - 0.5);
    cairo_stroke(cr);
  }
  context->setFont(fontID);
  for (long i = 0; i < long(entries.size()); ++i) {
    CRect item(box.left + kMargin, box.top + kMargin + i * kItemHeight, box.right - kMargin,
               box.top + kMargin + (i + 1) * kItemHeight);
    if (entries[i].text == "-") {
      SetSource(cr, CColor{160, 160, 160, 255});
      cairo_move_to(cr, item.left + 4, item.top + kItemHeight / 2 + 0.5);
      cairo_line_to(cr, item.right - 4, item.top + kItemHeight / 2 + 0.5);
      cairo_stroke(cr);
      continue;
    }
    if (i == hovered) {
      context->setFillColor(CColor{52, 101, 164, 255});
      context->fillRect(item);
    }
    context->setFontColor(i == hovered ? kWhiteCColor : kBlackCColor);
    CRect text(item.left + 18, item.top, item.right, item.bottom);
    context->drawString(entries[i].text.c_str(), text, kLeftText);
    if (entries[i].checked)
      context->drawString("\xe2\x9c\x93", CRect(item.left, item.top, item.left + 18, item.bottom));
  }
}

void COptionMenu::PopUpDrawProc(void *self, cairo_t *cr) {
  auto *menu = static_cast<COptionMenu *>(self);
  cairo_scale(cr, menu->popUpScale, menu->popUpScale);
  CDrawContext context(cr, menu->popUpScale);
  menu->drawMenu(&context);
}

// Where the pop-up's mouse events enter the menu (pop-up coordinates).
Boolean COptionMenu::PopUpMouseProc(void *self, const CarbonStandInMouseEvent *event) {
  static_cast<COptionMenu *>(self)->popUpMouse(*event);
  return true;
}

// Every key goes to the open menu; those it has no use for end there too.
Boolean COptionMenu::PopUpKeyProc(void *self, UInt32 keysym, UInt32 modifiers, Boolean down) {
  VstKeyCode key;
  if (down && KitKey(keysym, modifiers, key))
    static_cast<COptionMenu *>(self)->onKeyDown(key);
  return true;
}

// ------------------------------------------------------------------- CFrame

CFrame::CFrame(const CRect &size, void *systemWindow, AEffGUIEditor *editor)
    : CView(size), pEditor(editor), systemWindow(systemWindow) {
  Rect bounds{SInt16(size.top), SInt16(size.left), SInt16(size.bottom), SInt16(size.right)};
  if (CreateUserPaneControl(nullptr, &bounds, 0, &platformControl) == noErr) {
    CarbonStandInControlHandler h{this, DrawProc, MouseProc, KeyProc};
    CarbonStandInSetControlHandler(platformControl, &h);
  }
  pParentFrame = this;
}

CFrame::~CFrame() {
  if (platformControl) {
    CarbonStandInSetControlHandler(platformControl, nullptr);
    DisposeControl(platformControl);
  }
  // A gesture still under way has no one left to end it with (the editor
  // ends it before it deletes the frame).
  if (mouseDownView)
    mouseDownView->forget();
  mouseDownView = nullptr;
  modalView = nullptr;
  for (CView *v : views)
    v->forget();
  views.clear();
  if (pBackground)
    pBackground->forget();
}

bool CFrame::addView(CView *view) {
  if (!view || isChild(view))
    return false;
  views.push_back(view);
  view->setParentFrame(this);
  view->setDirty();
  return true;
}

bool CFrame::removeView(CView *view, bool withForget) {
  auto it = std::find(views.begin(), views.end(), view);
  if (it == views.end())
    return false;
  if (view == mouseDownView)
    endMouseGesture();
  it = std::find(views.begin(), views.end(), view);
  if (it == views.end())
    return false;
  views.erase(it);
  if (modalView == view)
    modalView = nullptr;
  redrawRect(view->getViewSize()); // what was under it shows again
  view->setParentFrame(nullptr);
  if (withForget)
    view->forget();
  return true;
}

bool CFrame::isChild(CView *view) const {
  return std::find(views.begin(), views.end(), view) != views.end();
}

CView *CFrame::getView(long index) const {
  return index >= 0 && index < long(views.size()) ? views[index] : nullptr;
}

void CFrame::setBackground(CBitmap *background) {
  if (background)
    background->remember();
  if (pBackground)
    pBackground->forget();
  pBackground = background;
  setDirty();
}

void CFrame::setScale(double s) {
  scale = s > 0 && std::isfinite(s) ? s : 1.0;
  if (platformControl)
    SizeControl(platformControl, SInt16(std::lround(size.width() * scale)),
                SInt16(std::lround(size.height() * scale)));
  setDirty();
}

CPoint CFrame::panelPoint(SInt32 x, SInt32 y) const { return PanelPoint(x, y, scale); }

bool CFrame::setModalView(CView *view) {
  if (view && modalView && view != modalView)
    return false;
  modalView = view;
  return true;
}

void CFrame::draw(CDrawContext *context) {
  if (pBackground)
    pBackground->draw(context, CRect(0, 0, size.width(), size.height()));
  for (CView *v : std::vector<CView *>(views)) {
    v->draw(context);
    v->setDirty(false);
  }
  dirty = false;
}

void CFrame::redrawRect(const CRect &rect) {
  if (!platformControl)
    return;
  cairo_t *cr = CarbonStandInBeginDrawing(platformControl);
  if (!cr)
    return;
  // The whole device pixels that rect touches: each is drawn afresh, from
  // the background up.
  double left = std::floor(rect.left * scale), top = std::floor(rect.top * scale);
  cairo_rectangle(cr, left, top, std::ceil(rect.right * scale) - left,
                  std::ceil(rect.bottom * scale) - top);
  cairo_clip(cr);
  cairo_scale(cr, scale, scale);
  CDrawContext context(cr, scale);
  if (pBackground)
    pBackground->draw(&context, CRect(0, 0, size.width(), size.height()));
  for (CView *v : std::vector<CView *>(views)) {
    const CRect &r = v->getViewSize();
    if (!r.intersects(rect))
      continue;
    v->draw(&context);
    bool whole = r.left >= rect.left && r.top >= rect.top && r.right <= rect.right &&
                 r.bottom <= rect.bottom;
    if (whole)
      v->setDirty(false);
    else
      v->setDirty(); // drawn in part only: drawn again whole
  }
  CarbonStandInEndDrawing(platformControl, cr);
}

void CFrame::idle() {
  if (!platformControl)
    return;
  WindowRef window = GetControlOwner(platformControl);
  if (!window || IsWindowCollapsed(window))
    return;
  if (dirty) {
    dirty = false;
    redrawRect(CRect(0, 0, size.width(), size.height()));
    return;
  }
  for (CView *v : std::vector<CView *>(views))
    if (isChild(v) && v->isDirty())
      redrawRect(v->getViewSize());
}

long CFrame::getCurrentMouseButtons() const {
  // The frame's own window's buttons: a click on another panel is not ours.
  return KitButtons(CarbonStandInGetViewButtonState(platformControl),
                    GetCurrentEventKeyModifiers());
}

void CFrame::getCurrentMouseLocation(CPoint &where) const {
  SInt32 x = 0, y = 0;
  CarbonStandInGetMouse(platformControl, &x, &y);
  where = panelPoint(x, y);
}

void CFrame::doIdleStuff() {
  if (pEditor)
    pEditor->doIdleStuff();
}

unsigned long CFrame::getTicks() const {
  return pEditor ? pEditor->getTicks() : TickCount() * 1000 / 60;
}

long CFrame::getKnobMode() const { return pEditor ? pEditor->getKnobMode() : kLinearMode; }

void CFrame::beginEdit(long tag) {
  if (pEditor)
    pEditor->beginEdit(tag);
}

void CFrame::endEdit(long tag) {
  if (pEditor)
    pEditor->endEdit(tag);
}

long CFrame::onKeyDown(VstKeyCode &keyCode) {
  return modalView ? modalView->onKeyDown(keyCode) : -1;
}

bool CFrame::isInWindow() const {
  WindowRef w = GetControlOwner(platformControl);
  return w && !CarbonStandInWindowClosed(w);
}

void CFrame::DrawProc(void *self, cairo_t *cr) {
  auto *frame = static_cast<CFrame *>(self);
  cairo_scale(cr, frame->scale, frame->scale);
  CDrawContext context(cr, frame->scale);
  frame->draw(&context);
}

CView *CFrame::viewAt(const CPoint &where) const {
  for (auto it = views.rbegin(); it != views.rend(); ++it) {
    CRect area;
    (*it)->getMouseableArea(area);
    if ((*it)->getMouseEnabled() && area.pointInside(where))
      return *it;
  }
  return nullptr;
}

void CFrame::endMouseGesture() {
  CView *view = mouseDownView;
  if (!view)
    return;
  mouseDownView = nullptr;
  long buttons = kLButton;
  view->onMouseUp(lastMouse, buttons);
  view->forget();
}

// One gesture at a time: while a view holds one, other presses are ignored;
// a release or move without the left button ends it (the release was missed,
// for example while another client held the pointer). After each event of a
// gesture the editor's throttled idle runs, as it did inside the kit's
// tracking loops.
bool CFrame::mouseEvent(const CarbonStandInMouseEvent &e, CPoint where) {
  long buttons = KitButtonsOf(e);
  if (mouseDownView) {
    lastMouse = where;
    bool leftHeld = e.buttons & kEventMouseButtonPrimaryMask;
    if (e.kind == kCarbonStandInMouseMoved && leftHeld)
      mouseDownView->onMouseMoved(where, buttons);
    else if (!leftHeld)
      endMouseGesture();
    doIdleStuff();
    return true;
  }
  if (e.kind != kCarbonStandInMouseDown)
    return false;
  CView *target = modalView ? modalView : viewAt(where);
  if (!target)
    return false;
  target->remember(); // it may leave the frame while it handles the press
  CMouseEventResult r = target->onMouseDown(where, buttons);
  if (r == kMouseEventHandled && isChild(target)) {
    mouseDownView = target; // keeps the reference until the gesture ends
    lastMouse = where;
    doIdleStuff();
  } else {
    target->forget();
  }
  return r != kMouseEventNotHandled;
}

Boolean CFrame::MouseProc(void *self, const CarbonStandInMouseEvent *e) {
  // The frame's view is the panel, at the frame's scale.
  auto *frame = static_cast<CFrame *>(self);
  return frame->mouseEvent(*e, frame->panelPoint(e->x, e->y));
}

Boolean CFrame::KeyProc(void *self, UInt32 keysym, UInt32 modifiers, Boolean down) {
  VstKeyCode key;
  if (!down || !KitKey(keysym, modifiers, key))
    return false;
  return static_cast<CFrame *>(self)->onKeyDown(key) != -1;
}
