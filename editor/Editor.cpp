// The echo's control panel and the view component's entry. The panel changes
// the effect only through setParameter, the gestures (beginEdit / endEdit
// through the kit) and, for MIDI learn, the controller-map fields: the learn
// target is stored before the learn flag is raised. Nothing here waits for
// the user: the controller menu opens and returns, and its choice is applied
// when the menu reports it.
#include "Editor.h"

#include "PanelGeometry.h"
#include "Plugin.h"

#include <VorlenIdentity.h>

#include <cairo.h>

#include <cmath>
#include <cstdio>

namespace {

CRect RectOf(const panel::Box &b) { return CRect(b.left, b.top, b.right, b.bottom); }

// Parameter `tag`'s control as its row of the parameter table describes it,
// showing `picture`.
CControl *MakeControl(const PanelControl &c, long tag, CControlListener *listener,
                      CBitmap *picture) {
  switch (c.kind) {
  case Control::kKnob:
    return new CAnimKnob(RectOf(c.box), listener, tag, panel::kKnobFrames, panel::kKnobSize,
                         picture, CPoint(0, 0));
  case Control::kSwitch:
    return new COnOffButton(RectOf(c.box), listener, tag, picture, 0);
  case Control::kButton:
    return new CKickButton(RectOf(c.box), listener, tag, c.box.Height(), picture, CPoint(0, 0));
  }
  return nullptr;
}

} // namespace

// The power lamp's lens, unlit: shown over the face's lit lamp while the
// host bypasses the echo. Vector drawing at the frame's scale; it takes no
// mouse input.
class CPowerLamp : public CView {
public:
  CPowerLamp()
      : CView(CRect(long(std::floor(panel::kLampX - panel::kLampBezel)),
                    long(std::floor(panel::kLampY - panel::kLampBezel)),
                    long(std::ceil(panel::kLampX + panel::kLampBezel)),
                    long(std::ceil(panel::kLampY + panel::kLampBezel)))) {
    setMouseEnabled(false);
  }
  void draw(CDrawContext *context) override {
    cairo_t *cr = context->getCairoContext();
    const double cx = panel::kLampX, cy = panel::kLampY, r = panel::kLampLens;
    cairo_save(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    // An unlit amber jewel: deep brown glass, a faint glint at the top left.
    cairo_pattern_t *glass = cairo_pattern_create_radial(cx - 1.5, cy - 2, 0.5, cx, cy, r + 0.2);
    cairo_pattern_add_color_stop_rgb(glass, 0.0, 0.42, 0.30, 0.20);
    cairo_pattern_add_color_stop_rgb(glass, 0.5, 0.22, 0.11, 0.05);
    cairo_pattern_add_color_stop_rgb(glass, 1.0, 0.10, 0.05, 0.02);
    cairo_set_source(cr, glass);
    cairo_fill(cr);
    cairo_pattern_destroy(glass);
    cairo_arc(cr, cx - 2.0, cy - 2.4, 1.3, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 0.95, 0.85, 0.35);
    cairo_fill(cr);
    cairo_restore(cr);
  }
};

CPluginEditor::CPluginEditor(ComponentInstance inInstance) : AEffGUIEditor(inInstance) {
  background = new CBitmap(panel::kBackgroundPicture);
  rect = {0, 0, SInt16(background->getHeight()), SInt16(background->getWidth())};
  readoutTicks = 0;
  readoutVisible = false;
}

CPluginEditor::~CPluginEditor() {
  EndInteraction(); // while the effect still hears the gesture's end
  detachFromEffect();
  if (frame)
    close();
  if (background)
    background->forget();
}

SInt32 CPluginEditor::open(void *ptr) {
  AEffGUIEditor::open(ptr);
  CFrame *newFrame =
      new CFrame(CRect(0, 0, background->getWidth(), background->getHeight()), ptr, this);
  // The window's scale, or the nearest one the panel's pictures are drawn for.
  newFrame->setScale(
      panel::NearestScale(CarbonStandInGetWindowScaleFactor(static_cast<WindowRef>(ptr))));
  newFrame->setBackground(background);

  CBitmap *info = new CBitmap(panel::kInfoPicture);

  // One control per parameter, in parameter order, from its row; each
  // picture is loaded once (by the first control that shows it) and shared.
  // A control without a picture (Hack) is drawn by the background.
  CBitmap *pictures[kNumParams] = {};
  for (SInt32 i = 0; i < kNumParams; ++i) {
    const PanelControl &c = ParamInfo[i].control;
    CBitmap *picture = nullptr;
    for (SInt32 j = 0; j < i && !picture; ++j)
      if (ParamInfo[j].control.picture == c.picture)
        picture = pictures[j];
    if (!picture && c.picture != panel::kNoPicture)
      picture = pictures[i] = new CBitmap(c.picture);
    controls[i] = MakeControl(c, i, this, picture);
    newFrame->addView(controls[i]);
  }
  splash = new CSplashScreen(RectOf(panel::kInfo), this, kInfoTag, info,
                             CRect(0, 0, info->getWidth(), info->getHeight()), CPoint(0, 0));
  splash->setTransparency(true);
  newFrame->addView(splash);
  // The lamp's dark lens joins the frame only while the host bypasses.
  powerLamp = new CPowerLamp;
  if (hostBypassed)
    newFrame->addView(powerLamp);

  // The readout joins the frame only while it shows a text.
  readout = new CTextLabel(RectOf(panel::kReadout), "", nullptr, 0);
  readout->setFont(kNormalFontSmall);
  readout->setFontColor(kWhiteCColor);
  readout->setBackColor(kBlackCColor);
  readout->setFrameColor(kGreyCColor);

  info->forget();
  for (CBitmap *picture : pictures)
    if (picture)
      picture->forget();
  setKnobMode(kLinearMode);
  frame = newFrame;
  // Re-applying the program sends every value back through setParameter; the
  // effect's stored values are then shown at once, before the first redraw.
  if (effect) {
    effect->setProgram(effect->getProgram());
    for (SInt32 i = 0; i < kNumParams; ++i)
      setParameter(i, effect->getParameter(i));
  }
  ApplyPendingValues();
  return true;
}

void CPluginEditor::close() {
  EndInteraction();
  if (frame) {
    if (readout && !readoutVisible)
      readout->forget(); // not in the frame: ours to release
    if (powerLamp && !hostBypassed)
      powerLamp->forget();
    delete frame;
    frame = nullptr;
  }
  readout = nullptr;
  splash = nullptr;
  powerLamp = nullptr;
  for (CControl *&control : controls)
    control = nullptr;
  readoutVisible = false;
  readoutTicks = 0;
}

// An open menu is dismissed and a gesture under way ends (its control
// reports the release: Hack goes back off, the host hears the edit's end)
// while the panel is still whole.
void CPluginEditor::EndInteraction() {
  if (!frame)
    return;
  if (learnMenu)
    learnMenu->looseFocus();
  frame->endMouseGesture();
}

// The effect passes the value it has just stored (clamped to 0 to 1). The
// value is published before its bit, so the UI thread that takes the bit finds
// this value or a newer one; a newer one brings its own bit, applied again.
void CPluginEditor::setParameter(SInt32 index, float value) {
  static_assert(kNumParams <= 32, "one bit per parameter in pendingMask");
  if (UInt32(index) >= UInt32(kNumParams))
    return;
  pendingValues[index].store(value, std::memory_order_relaxed);
  pendingMask.fetch_or(UInt32(1) << index, std::memory_order_release);
}

void CPluginEditor::SetHostBypass(bool inBypassed) {
  if (inBypassed == hostBypassed)
    return;
  hostBypassed = inBypassed;
  if (!frame || !powerLamp)
    return; // shown when the panel opens
  if (inBypassed) {
    frame->addView(powerLamp); // drawn at the next idle
  } else {
    frame->removeView(powerLamp, false);
    frame->setDirty(); // the face's lit lamp shows again
  }
}

void CPluginEditor::ApplyPendingValues() {
  if (!frame)
    return; // kept until a panel is open to show them
  UInt32 pending = pendingMask.exchange(0, std::memory_order_acquire);
  for (SInt32 i = 0; pending; ++i, pending >>= 1)
    if (pending & 1)
      if (CControl *control = controls[i])
        control->setValue(pendingValues[i].load(std::memory_order_relaxed));
}

void CPluginEditor::valueChanged(CDrawContext *, CControl *control) {
  if (!control)
    return;
  long tag = control->getTag();
  if (control == learnMenu) {
    LearnMenuClosed();
    return;
  }
  if (UInt32(tag) < UInt32(kNumParams) && effect) {
    char name[AudioEffectX::kParamNameBytes] = {0};
    effect->getParameterName(SInt32(tag), name);
    char text[24]; // names have at most 7 characters: every text fits
    float value = control->getValue();
    const PanelControl &c = ParamInfo[tag].control;
    switch (c.readout) {
    case Readout::kPercent: {
      float percent = 100.0f * value;
      std::snprintf(text, sizeof(text), "%.7s: %3.2f %%", name, double(percent));
      break;
    }
    case Readout::kOnOff:
      std::snprintf(text, sizeof(text), "%.7s: %s", name, value > 0.0f ? "ON" : "OFF");
      break;
    case Readout::kLine:
      std::snprintf(text, sizeof(text), "%s", c.readoutLine);
      break;
    }
    ShowReadoutDisplay(text);
    effect->setParameter(SInt32(tag), value);
  }
  control->setDirty();
}

void CPluginEditor::ShowReadoutDisplay(const char *text) {
  if (!frame || !readout)
    return;
  if (!readoutVisible) {
    frame->addView(readout);
    readoutVisible = true;
  }
  readoutTicks = 0;
  readout->setText(text);
  readout->setDirty();
}

// The menu opens and this returns; its choice arrives later through
// valueChanged (LearnMenuClosed).
void CPluginEditor::ShowLearnMenu(SInt32 index, const CPoint &where) {
  auto *plugin = static_cast<CPlugin *>(effect);
  char name[AudioEffectX::kParamNameBytes] = {0};
  plugin->getParameterName(index, name);
  learnMenu =
      new COptionMenu(CRect(where.h, where.v, where.h, where.v), this, kLearnMenuTag, nullptr,
                      nullptr, COptionMenu::kMultipleCheckStyle | COptionMenu::k3DFrameStyle);
  learnMenuParam = index;
  char text[64];
  std::snprintf(text, sizeof(text), "Parameter: %.40s", name);
  learnMenu->addEntry(text);
  SInt32 controller = plugin->midiCtrlMap[index].load(std::memory_order_relaxed);
  if (controller > 0)
    std::snprintf(text, sizeof(text), "MIDI CC#: %i", int(controller));
  else
    std::snprintf(text, sizeof(text), "MIDI CC#: Not Set");
  learnMenu->addEntry(text);
  learnMenu->addEntry("-");
  learnMenu->addEntry("MIDI Learn");

  frame->addView(learnMenu);
  learnMenu->remember(); // ours too, until its choice is in
  learnMenu->takeFocus();
  if (!learnMenu->isOpen()) // it could not be shown: nothing will come
    DropLearnMenu();
}

void CPluginEditor::DropLearnMenu() {
  if (frame)
    frame->removeView(learnMenu, true);
  learnMenu->forget();
  learnMenu = nullptr;
}

// The menu closed: its choice (-1 when dismissed) takes effect for the
// parameter it was opened on, and the menu goes.
void CPluginEditor::LearnMenuClosed() {
  long choice = learnMenu->getLastResult();
  SInt32 index = learnMenuParam;
  DropLearnMenu();
  // The click that closed it is not a new right click on the panel.
  if (frame)
    frame->getCurrentMouseButtons();
  auto *plugin = static_cast<CPlugin *>(effect);
  if (!plugin)
    return;
  switch (choice) {
  case 0: // cancel a learn, whichever parameter it was armed for
    plugin->midiLearn.store(false, std::memory_order_relaxed);
    break;
  case 1: // clear the assignment
    plugin->midiCtrlMap[index].store(0, std::memory_order_relaxed);
    plugin->ExpectMidiMapChange();
    break;
  case 3: // arm a learn: the target is published before the flag
    plugin->midiLearnParam.store(index, std::memory_order_relaxed);
    plugin->midiLearn.store(true, std::memory_order_release);
    plugin->ExpectMidiMapChange();
    break;
  default:
    break;
  }
}

void CPluginEditor::idle() {
  if (!frame || !frame->isOpen())
    return;
  if (learnMenu && !frame->isInWindow()) // the window went: so does its menu
    learnMenu->looseFocus();
  ApplyPendingValues();
  CPoint where;
  frame->getCurrentMouseLocation(where);
  long buttons = frame->getCurrentMouseButtons();
  SInt32 over = -1;
  for (SInt32 i = 0; i < kNumParams; ++i) {
    CControl *c = controls[i];
    if (c && c->getViewSize().pointInside(where)) {
      over = i;
      break;
    }
  }
  if (over >= 0 && buttons == kRButton && effect && !learnMenu)
    ShowLearnMenu(over, where);
  if (readoutVisible && ++readoutTicks > kReadoutTimeoutPasses) {
    frame->removeView(readout, false);
    readoutVisible = false;
    frame->setDirty(); // the background under the label shows again
  }
  AEffGUIEditor::idle();
}

extern "C" __attribute__((visibility("default"))) ComponentResult
CPluginEditorEntry(ComponentParameters *params, Handle storage) {
  return ComponentEntryPoint<CPluginEditor>::Dispatch(params,
                                                      reinterpret_cast<CPluginEditor *>(storage));
}

Component RegisterVorlenEditorInProcess() {
  ComponentDescription desc{kVorlenViewType, kVorlenSubType, kVorlenManufacturer, 0, 0};
  return RegisterComponentEntry(&desc, kVorlenComponentName, kVorlenVersion, CPluginEditorEntry);
}
