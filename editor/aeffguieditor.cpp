// The editor base: view creation in the host's pane, host minimum widths,
// the 50 ms timer and its start-up ticks, the throttled idle that the widget
// kit runs after each mouse event of a gesture, gestures to the effect, and
// the lookup of the component's own bundle among the loaded images.
#include "aeffguieditor.h"

#include "audioeffectx.h"
#include "vstgui.h"

#include <mach-o/dyld.h>

#include <cmath>
#include <cstring>

CFBundleRef gBundleRef = nullptr;
int AEffGUIEditor::knobMode = kLinearMode;

namespace {

enum : AudioUnitPropertyID { kEffectInstanceProperty = 64000 };

// Editors alive that took part in the bundle slot. The slot is released when
// the last one goes, so that no reference is released twice.
int gBundleUsers = 0;

// The bundle folder of a component executable: three folders up from
// Contents/Linux/<executable>. NULL as soon as a step fails.
CFBundleRef _CFXBundleCreateFromImageName(CFAllocatorRef allocator, const char *imagePath) {
  if (!imagePath)
    return nullptr;
  CFURLRef url =
      CFURLCreateFromFileSystemRepresentation(allocator, reinterpret_cast<const UInt8 *>(imagePath),
                                              CFIndex(std::strlen(imagePath)), false);
  for (int i = 0; url && i < 3; ++i) {
    CFURLRef up = CFURLCreateCopyDeletingLastPathComponent(allocator, url);
    CFRelease(url);
    url = up;
  }
  if (!url)
    return nullptr;
  CFBundleRef bundle = CFBundleCreate(allocator, url);
  CFRelease(url);
  return bundle;
}

// Finds this module among the loaded images (the main program, index 0, is
// skipped) and takes its bundle as the process's bundle reference.
void InitMachOLibrary() {
  const mach_header *self = &_mh_bundle_header;
  UInt32 count = _dyld_image_count();
  for (UInt32 i = 1; i < count; ++i) {
    if (_dyld_get_image_header(i) != self)
      continue;
    CFBundleRef bundle = _CFXBundleCreateFromImageName(nullptr, _dyld_get_image_name(i));
    if (gBundleRef)
      CFRelease(gBundleRef);
    gBundleRef = bundle;
    break;
  }
  ++gBundleUsers;
}

void ExitMachOLibrary() {
  if (--gBundleUsers == 0 && gBundleRef) {
    CFRelease(gBundleRef);
    gBundleRef = nullptr;
  }
}

} // namespace

AEffGUIEditor::AEffGUIEditor(ComponentInstance inInstance) : AUCarbonViewBase(inInstance, 0.1f) {
  nextIdleTime = getTicks();
  InitMachOLibrary();
}

AEffGUIEditor::~AEffGUIEditor() {
  detachFromEffect();
  // The panel normally closed its frame; a base-only editor's goes here.
  delete frame;
  frame = nullptr;
  ExitMachOLibrary();
}

void AEffGUIEditor::detachFromEffect() {
  if (effect)
    effect->detachEditor(this);
}

AudioEffectX *AEffGUIEditor::getEffect() {
  AudioEffectX *fx = nullptr;
  UInt32 size = sizeof(fx);
  if (AudioUnitGetProperty(GetEditAudioUnit(), kEffectInstanceProperty, kAudioUnitScope_Global, 0,
                           &fx, &size) != noErr ||
      size != sizeof(fx))
    return nullptr;
  return fx;
}

OSStatus AEffGUIEditor::CreateUI(Float32 inXOffset, Float32 inYOffset) {
  systemWindow = GetCarbonWindow();
  xOffset = SInt32(inXOffset);
  yOffset = SInt32(inYOffset);
  effect = getEffect();
  if (!effect)
    return kAudioUnitErr_NoConnection;
  effect->setEditor(this);
  if (frame)
    close();
  open(systemWindow);

  // Hosts that cannot show a narrower view: widen the pane, centring the panel.
  SInt32 width = rect.right - rect.left;
  widthPad = 0;
  AudioEffectX::HostFlags host = effect->getHostFlags();
  SInt32 minimum = 0;
  if (host.logicOrGarageBand)
    minimum = 270;
  if (host.auLab)
    minimum = 340;
  if (host.sparkXL)
    minimum = 355;
  if (host.digitalPerformer)
    minimum = 304;
  if (width < minimum) {
    widthPad = (minimum - width) / 2;
    xOffset += widthPad;
    rect.right = SInt16(rect.right + minimum - width);
  }
  // rect is in panel pixels; the pane holds the frame at its scale.
  const double scale = frame ? frame->getScale() : 1.0;
  SizeControl(GetCarbonPane(), SInt16(std::lround((rect.right - rect.left) * scale)),
              SInt16(std::lround((rect.bottom - rect.top) * scale)));
  if (frame) {
    MoveControl(frame->getPlatformControl(), SInt16(std::lround(widthPad * scale)), 0);
    EmbedControl(frame->getPlatformControl());
  }
  CreateEventLoopTimer(0.05f, 0.05f);
  timerTicks = 0;
  uiState = 1;
  return noErr;
}

bool AEffGUIEditor::HandleEvent(EventHandlerCallRef inHandlerRef, EventRef inEvent) {
  return AUCarbonViewBase::HandleEvent(inHandlerRef, inEvent);
}

void AEffGUIEditor::RespondToEventTimer(EventLoopTimerRef inTimer) {
  if (timerTicks <= 4) {
    ++timerTicks;
  } else {
    if (uiState == 1) {
      // One host draws nothing of a new view by itself: redraw it all once.
      if (effect && effect->getHostFlags().logic6 && frame)
        frame->setDirty();
      uiState = 2;
    }
    idle();
  }
  AUCarbonViewBase::RespondToEventTimer(inTimer);
}

SInt32 AEffGUIEditor::onKeyDown(VstKeyCode &keyCode) {
  return frame ? SInt32(frame->onKeyDown(keyCode)) : -1;
}

SInt32 AEffGUIEditor::onKeyUp(VstKeyCode &keyCode) {
  return frame ? SInt32(frame->onKeyUp(keyCode)) : -1;
}

SInt32 AEffGUIEditor::open(void *ptr) {
  postUpdate();
  systemWindow = static_cast<WindowRef>(ptr);
  return 0;
}

SInt32 AEffGUIEditor::getRect(ERect **ppRect) {
  if (ppRect)
    *ppRect = &rect;
  return 1;
}

void AEffGUIEditor::idle() {
  if (updatePending) {
    updatePending = 0;
    update();
  }
  if (frame)
    frame->idle();
}

void AEffGUIEditor::beginEdit(SInt32 index) {
  if (effect)
    effect->beginEdit(index);
}

void AEffGUIEditor::endEdit(SInt32 index) {
  if (effect)
    effect->endEdit(index);
}

SInt32 AEffGUIEditor::setKnobMode(int val) {
  knobMode = val;
  return 1;
}

UInt32 AEffGUIEditor::getTicks() { return UInt32(UInt64(TickCount()) * 1000 / 60); }

void AEffGUIEditor::getOffsets(int &x, int &y) {
  x = xOffset;
  y = yOffset;
  HIRect bounds;
  if (GetCarbonPane() && HIViewGetFrame(GetCarbonPane(), &bounds) == noErr) {
    x = int(bounds.origin.x) + widthPad;
    y = int(bounds.origin.y);
  }
}

// At most one pass per 46 ms of gesture events (nextIdleTime is 100 ms after
// the last pass, and a pass may come 54 ms early). It never waits: the host's
// loop runs between the events, and the timer keeps its own 50 ms idle.
void AEffGUIEditor::doIdleStuff() {
  UInt32 now = getTicks();
  if (nextIdleTime > now && nextIdleTime - 54 > now)
    return;
  idle();
  // Keep window drawing flowing while the mouse is held.
  EventTypeSpec drawing[] = {{kEventClassWindow, kEventWindowUpdate},
                             {kEventClassWindow, kEventWindowDrawContent}};
  EventRef event = nullptr;
  if (ReceiveNextEvent(2, drawing, kEventDurationNoWait, true, &event) == noErr) {
    SendEventToEventTarget(event, GetEventDispatcherTarget());
    ReleaseEvent(event);
  }
  nextIdleTime = now + 100;
  inMasterIdle = true;
  if (effect)
    effect->masterIdle();
  inMasterIdle = false;
}
