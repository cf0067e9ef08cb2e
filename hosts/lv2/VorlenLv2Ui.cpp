// The LV2 UI: the component's own panel, shown by the face kit's view host
// for the unit that the plug-in's instance holds (instance access: the
// plug-in's handle starts with the unit), from the Vorlen.component bundle in
// vorlen.lv2. In an X11 child window of ui:parent; a host that gives no
// parent shows and hides the panel in a window of its own through the show
// interface.
//
// Host and panel agree through the view host's rules: what the panel or a
// learnt controller sets in the unit is written to the host's port (a mouse
// gesture as a ui:touch around its writes), a port_event only notes what the
// host holds (the unit gets the host's values from run(), which applies a
// port only when the host changed it), and a value is written only when it is
// the unit's own: never merely because run() has not yet taken in what the
// host holds (the DSP's ports seen, through instance access). The `enabled`
// port (the host's bypass) darkens the panel's power lamp.
//
// The host drives the panel through idle(): offered as ui:idleInterface
// through extension_data, called by hosts that pass the feature and by hosts
// that call it without (which LV2 allows). The panel is as large as the
// host's ui:scaleFactor option asks (else the desktop's scale).
//
// Threads: every function runs on the host's UI thread (LV2's UI threading
// class).
#include "ViewHost.h"
#include "VorlenLv2.h"

#include <Carbon/CarbonStandIn.h>
#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace vorlen_lv2 {
namespace {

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

struct Ui final : vorlen_hosts::ViewHost::Client {
  LV2UI_Write_Function write = nullptr;
  LV2UI_Controller controller = nullptr;
  const LV2UI_Touch *touch = nullptr;
  const LV2UI_Resize *resize = nullptr;
  const SharedInstance *shared = nullptr;
  std::string componentBundle;
  unsigned long parent = 0; // 0: shown through the show interface
  bool idled = false;       // the host has called idle at least once
  vorlen_hosts::ViewHost view{*this};

  void BeginGesture(uint32_t id) override { Touch(id, true); }
  void EndGesture(uint32_t id) override { Touch(id, false); }
  void ParameterChanged(uint32_t id, float value) override {
    if (write)
      write(controller, ParamPort(id), sizeof(float), 0, &value);
  }
  void ResizeRequested(int32_t width, int32_t height) override {
    if (resize && parent)
      resize->ui_resize(resize->handle, width, height);
  }
  bool UnitHasTakenHostValue(uint32_t id, float hostValue) override {
    return !shared->hostValueSeen || shared->hostValueSeen(shared, id) == hostValue;
  }
  void Touch(uint32_t id, bool grab) {
    if (touch && id < kNumParams)
      touch->touch(touch->handle, ParamPort(id), grab);
  }
  vorlen_hosts::UnitStatus Open() {
    vorlen_hosts::ViewHost::Options o;
    o.window = parent ? vorlen_hosts::ViewWindow::kChild : vorlen_hosts::ViewWindow::kTopLevel;
    o.parentXWindow = parent;
    o.title = "Vorlen";
    o.componentBundle = componentBundle;
    return view.Open(shared->unit, o);
  }
};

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
  return vorlen_hosts::ViewHost::DesktopScale();
}

void Cleanup(LV2UI_Handle handle) {
  auto *ui = static_cast<Ui *>(handle);
  if (ui->view.IsOpen() && !ui->idled)
    Complain("the host never called the UI's idle (ui:idleInterface, offered through "
             "extension_data): the panel could not run");
  delete ui; // the view host closes the panel, then its window
}

LV2UI_Handle Instantiate(const LV2UI_Descriptor *, const char *pluginUri, const char *bundlePath,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget *widget, const LV2_Feature *const *features) {
  if (!pluginUri || std::strcmp(pluginUri, kPluginUri) != 0) {
    Complain(std::string("not this UI's plug-in: ") + (pluginUri ? pluginUri : "(none)"));
    return nullptr;
  }
  bool present = false;
  const auto *shared =
      static_cast<const SharedInstance *>(FindFeature(features, LV2_INSTANCE_ACCESS_URI, &present));
  if (!present || !shared || !shared->unit) {
    Complain("the host gives no access to the plug-in instance (instance-access)");
    return nullptr;
  }
  const void *parent = FindFeature(features, LV2_UI__parent, &present);
  if (present && !parent) {
    Complain("the host's parent window (ui:parent) is empty");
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
  ui->resize = static_cast<const LV2UI_Resize *>(FindFeature(features, LV2_UI__resize, &present));
  ui->shared = shared;
  ui->componentBundle = std::string(bundlePath ? bundlePath : ".") + "/Vorlen.component";
  ui->parent = reinterpret_cast<unsigned long>(parent);
  (void)ui->view.SetScale(ScaleFactor(features));
  // Without a parent the panel waits for the show interface's show().
  if (ui->parent) {
    if (vorlen_hosts::UnitStatus s = ui->Open(); !s.Ok()) {
      Complain(s.Message());
      delete ui;
      return nullptr;
    }
    *widget = reinterpret_cast<LV2UI_Widget>(CarbonStandInGetXWindow(ui->view.Window()));
  } else {
    *widget = nullptr;
  }
  return ui;
}

// The host's value of a port: a parameter's is noted (the unit gets it from
// run()), `enabled` lights or darkens the power lamp.
void PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
               const void *buffer) {
  auto *ui = static_cast<Ui *>(handle);
  if (format != 0 || size != sizeof(float) || !buffer)
    return;
  float v;
  std::memcpy(&v, buffer, sizeof v);
  if (PortParam(port) < kNumParams)
    ui->view.SetHostValue(PortParam(port), v);
  else if (port == kPortEnabled && !std::isnan(v))
    ui->view.SetBypassed(!(v > 0.0f)); // a toggle: on above zero
}

// Runs the panel's pending events and due timer (never waiting for more),
// then writes the ports whose values the panel or a learnt controller
// changed. Non-zero once the panel's window is gone (closed by its user when
// it is a window of its own).
int Idle(LV2UI_Handle handle) {
  auto *ui = static_cast<Ui *>(handle);
  ui->idled = true;
  if (!ui->view.IsOpen())
    return ui->parent ? 1 : 0;
  ui->view.Idle();
  return ui->view.WindowClosed() ? 1 : 0;
}

// The show interface, for hosts that give no parent window: the panel in a
// window of its own, opened by show() and closed by hide().
int Show(LV2UI_Handle handle) {
  auto *ui = static_cast<Ui *>(handle);
  if (ui->parent || ui->view.IsOpen())
    return 0;
  if (vorlen_hosts::UnitStatus s = ui->Open(); !s.Ok()) {
    Complain(s.Message());
    return 1;
  }
  return 0;
}

int Hide(LV2UI_Handle handle) {
  auto *ui = static_cast<Ui *>(handle);
  if (!ui->parent)
    ui->view.Close();
  return 0;
}

const LV2UI_Idle_Interface kIdle = {Idle};
const LV2UI_Show_Interface kShow = {Show, Hide};

const void *ExtensionData(const char *uri) {
  if (!uri)
    return nullptr;
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0)
    return &kIdle;
  if (std::strcmp(uri, LV2_UI__showInterface) == 0)
    return &kShow;
  return nullptr;
}

const LV2UI_Descriptor kDescriptor = {kUiUri, Instantiate, Cleanup, PortEvent, ExtensionData};

} // namespace
} // namespace vorlen_lv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor *lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &vorlen_lv2::kDescriptor : nullptr;
}
