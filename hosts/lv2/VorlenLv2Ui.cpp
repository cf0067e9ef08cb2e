// The LV2 UI: the component's own panel inside the host's window. Like any
// Audio Unit host it opens the view component of the Vorlen.component bundle
// that sits in vorlen.lv2 and creates the view for the unit, which it reaches
// through instance access (the plug-in's handle starts with the unit), in an
// X11 child window of ui:parent. It shares nothing else with the plug-in.
//
// Host, panel and MIDI agree: what the panel or a learnt controller sets in
// the unit is written to the host's port (polled in every idle call, so a
// drag reaches the host as it moves: the panel follows the mouse event by
// event and never holds the host), and a mouse gesture on a control is a
// ui:touch around its writes (the gesture's last value is written before the
// release). The host's port values reach the unit through the plug-in's run()
// alone, which applies a port only when the host changed it: port_event
// merely notes what the host holds, so a value the host repeats (as it does
// when the UI starts) never overwrites the unit's. A parameter is written
// when the unit's value changed since it was last looked at and differs from
// the port, so a value the host has just replaced and run() has not applied
// yet is never written back.
//
// The panel is as large as the host's ui:scaleFactor option asks (else the
// desktop's scale: GDK_SCALE, Xft.dpi / 96), which the window passes to the
// view; the host is asked for the size the view then has.
//
// Threads: every function runs on the host's UI thread (LV2's UI threading
// class). The panel's 50 ms timer fires inside idle().
#include "PanelGeometry.h"
#include "VorlenLv2.h"

#include <AudioUnit/AudioUnitCarbonView.h>
#include <Carbon/CarbonStandIn.h>
#include <CoreServices/Components.h>
#include <VorlenIdentity.h>

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace vorlen_lv2 {
namespace {

struct Ui {
  LV2UI_Write_Function write = nullptr;
  LV2UI_Controller controller = nullptr;
  const LV2UI_Touch *touch = nullptr;
  AudioUnit unit = nullptr;
  AudioUnitCarbonView view = nullptr;
  WindowRef window = nullptr;
  ControlRef pane = nullptr;
  // The value the host's port has, as far as this UI knows.
  float portValue[kNumParams] = {};
  bool portKnown[kNumParams] = {};
  // The unit's value when idle last looked (none yet at the start, so the
  // first idle brings the host's controls to the unit's values).
  float unitSeen[kNumParams] = {};
  bool unitKnown[kNumParams] = {};
};

void Complain(const std::string &what) {
  std::fprintf(stderr, "vorlen.lv2 UI: %s\n", what.c_str());
}

const void *FindFeature(const LV2_Feature *const *features, const char *uri, bool *present) {
  for (int i = 0; features && features[i]; ++i)
    if (std::strcmp(features[i]->URI, uri) == 0) {
      *present = true;
      return features[i]->data;
    }
  *present = false;
  return nullptr;
}

// The view component of the bundle beside this UI, registered once per process.
Component ViewComponent(const std::string &lv2Bundle) {
  static std::once_flag once;
  static std::string error;
  std::call_once(once, [&] {
    const std::string path = lv2Bundle + "/Vorlen.component";
    if (RegisterComponentBundleAtPath(path.c_str()) < 0) {
      const char *why = ComponentRegistrationError();
      error = path + ": " + (why && *why ? why : "cannot be registered");
    }
  });
  if (!error.empty()) {
    Complain(error);
    return nullptr;
  }
  ComponentDescription desc{kVorlenViewType, kVorlenSubType, kVorlenManufacturer, 0, 0};
  return FindNextComponent(nullptr, &desc);
}

// The host's ui:scaleFactor option (a positive atom:Float), else the desktop's.
double ScaleFactor(const LV2_Feature *const *features) {
  bool present = false;
  const auto *map =
      static_cast<const LV2_URID_Map *>(FindFeature(features, LV2_URID__map, &present));
  const auto *options = static_cast<const LV2_Options_Option *>(
      FindFeature(features, LV2_OPTIONS__options, &present));
  if (map && options) {
    const LV2_URID key = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
    for (const LV2_Options_Option *o = options; o->key; ++o) {
      if (o->key != key || o->type != floatType || o->size != sizeof(float) || !o->value)
        continue;
      float v;
      std::memcpy(&v, o->value, sizeof v);
      if (v > 0 && std::isfinite(v))
        return v;
    }
  }
  return CarbonStandInGetDesktopScaleFactor();
}

// Writes to the host every parameter whose value the unit changed (on the
// panel, by a learnt MIDI controller, by a restore) to another value than
// the port's.
void WriteChangedPorts(Ui *ui) {
  for (uint32_t i = 0; i < kNumParams; ++i) {
    AudioUnitParameterValue v = 0;
    if (AudioUnitGetParameter(ui->unit, i, kAudioUnitScope_Global, 0, &v) != noErr)
      continue;
    const bool unitChanged = !ui->unitKnown[i] || v != ui->unitSeen[i];
    ui->unitSeen[i] = v;
    ui->unitKnown[i] = true;
    if (!unitChanged || (ui->portKnown[i] && v == ui->portValue[i]))
      continue;
    ui->portValue[i] = v;
    ui->portKnown[i] = true;
    ui->write(ui->controller, kPortFirstControl + i, sizeof(float), 0, &v);
  }
}

// A control's edit begins or ends: the host's touch, with the values of the
// edit written before it ends.
void Gesture(void *userData, AudioUnitCarbonView, const AudioUnitParameter *parameter,
             AudioUnitCarbonViewEventID event, const void *) {
  auto *ui = static_cast<Ui *>(userData);
  if (!ui->touch || !parameter || parameter->mParameterID >= UInt32(kNumParams))
    return;
  const bool grab = event == kAudioUnitCarbonViewEvent_MouseDownInControl;
  if (!grab)
    WriteChangedPorts(ui);
  ui->touch->touch(ui->touch->handle, kPortFirstControl + parameter->mParameterID, grab);
}

void Cleanup(LV2UI_Handle handle) {
  auto *ui = static_cast<Ui *>(handle);
  if (ui->view)
    CloseComponent(ui->view); // tears the panel down before its window goes
  if (ui->window)
    DisposeWindow(ui->window);
  delete ui;
}

LV2UI_Handle Instantiate(const LV2UI_Descriptor *, const char *pluginUri, const char *bundlePath,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget *widget, const LV2_Feature *const *features) {
  if (!pluginUri || std::strcmp(pluginUri, kPluginUri) != 0) {
    Complain(std::string("not this UI's plug-in: ") + (pluginUri ? pluginUri : "(none)"));
    return nullptr;
  }
  bool present = false;
  const void *parent = FindFeature(features, LV2_UI__parent, &present);
  if (!present || !parent) {
    Complain("the host gives no parent window (ui:parent)");
    return nullptr;
  }
  const auto *shared =
      static_cast<const SharedInstance *>(FindFeature(features, LV2_INSTANCE_ACCESS_URI, &present));
  if (!present || !shared || !shared->unit) {
    Complain("the host gives no access to the plug-in instance (instance-access)");
    return nullptr;
  }
  FindFeature(features, LV2_UI__idleInterface, &present);
  if (!present) {
    Complain("the host does not call the idle interface (ui:idleInterface)");
    return nullptr;
  }

  auto *ui = new (std::nothrow) Ui;
  if (!ui) {
    Complain("out of memory");
    return nullptr;
  }
  ui->write = write;
  ui->controller = controller;
  ui->touch = static_cast<const LV2UI_Touch *>(FindFeature(features, LV2_UI__touch, &present));
  ui->unit = shared->unit;

  Component viewComponent = ViewComponent(bundlePath ? bundlePath : ".");
  OSStatus r = viewComponent ? OpenAComponent(viewComponent, &ui->view) : OSStatus(-1);
  if (r != noErr || !ui->view) {
    ui->view = nullptr;
    Complain("the panel component does not open (error " + std::to_string(r) + ")");
    Cleanup(ui);
    return nullptr;
  }
  // The panel's own size at its scale, until the view reports its pane.
  const double scale = ScaleFactor(features);
  const SInt32 defaultWidth = panel::DeviceLength(panel::kWidth, panel::NearestScale(scale));
  const SInt32 defaultHeight = panel::DeviceLength(panel::kHeight, panel::NearestScale(scale));
  r = CarbonStandInCreateWindow(kCarbonStandInChild, reinterpret_cast<unsigned long>(parent),
                                defaultWidth, defaultHeight, nullptr, &ui->window);
  if (r != noErr || !ui->window) {
    ui->window = nullptr;
    Complain(std::string("no window for the panel: ") + CarbonStandInLastError());
    Cleanup(ui);
    return nullptr;
  }
  CarbonStandInSetWindowScaleFactor(ui->window, scale);
  ControlRef root = nullptr;
  GetRootControl(ui->window, &root);
  AudioUnitCarbonViewSetEventListener(ui->view, Gesture, ui);
  Float32Point location{0, 0}, size{float(defaultWidth), float(defaultHeight)};
  r = AudioUnitCarbonViewCreate(ui->view, ui->unit, ui->window, root, &location, &size, &ui->pane);
  if (r != noErr || !ui->pane) {
    Complain("the panel cannot be created (error " + std::to_string(r) + ")");
    Cleanup(ui);
    return nullptr;
  }

  // The window takes the panel's size, and the host is asked for it.
  Rect bounds{};
  GetControlBounds(ui->pane, &bounds);
  SInt32 width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
  if (width <= 0 || height <= 0) {
    width = defaultWidth;
    height = defaultHeight;
  }
  CarbonStandInResizeWindow(ui->window, width, height);
  if (auto *resize =
          static_cast<const LV2UI_Resize *>(FindFeature(features, LV2_UI__resize, &present)))
    resize->ui_resize(resize->handle, width, height);
  CarbonStandInProcessEvents(); // the first drawing
  *widget = reinterpret_cast<LV2UI_Widget>(CarbonStandInGetXWindow(ui->window));
  return ui;
}

// The host's value of a port, noted; the unit gets a changed port from run().
void PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
               const void *buffer) {
  auto *ui = static_cast<Ui *>(handle);
  if (port < kPortFirstControl || port >= kPortFirstControl + kNumParams || format != 0 ||
      size != sizeof(float) || !buffer)
    return;
  const uint32_t i = port - kPortFirstControl;
  float v;
  std::memcpy(&v, buffer, sizeof v);
  ui->portValue[i] = v;
  ui->portKnown[i] = true;
}

// Runs the panel's pending events and due timer (never waiting for more),
// then writes the ports whose values changed. Non-zero once the panel's
// window is gone.
int Idle(LV2UI_Handle handle) {
  auto *ui = static_cast<Ui *>(handle);
  CarbonStandInProcessEvents();
  WriteChangedPorts(ui);
  return CarbonStandInWindowClosed(ui->window) ? 1 : 0;
}

const LV2UI_Idle_Interface kIdle = {Idle};

const void *ExtensionData(const char *uri) {
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0)
    return &kIdle;
  return nullptr;
}

const LV2UI_Descriptor kDescriptor = {kUiUri, Instantiate, Cleanup, PortEvent, ExtensionData};

} // namespace
} // namespace vorlen_lv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor *lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &vorlen_lv2::kDescriptor : nullptr;
}
