// vorlen edit: the effect with its own panel, as a host shows it. In a real
// window it is a visual preset editor (the state file is restored first and
// written back when the window closes); headless it draws the panel into a
// PNG. The panel is the bundle's view component, shown by the face kit's
// view host in a window of the Carbon stand-in.
#include "Cli.h"
#include "Commands.h"
#include "Files.h"
#include "HostUnit.h"
#include "PanelGeometry.h"
#include "ViewHost.h"

#include <Carbon/CarbonStandIn.h>
#include <X11/Xlib.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <sys/stat.h>

namespace vorlen {

namespace {

const char *kEditHelp =
    "usage: vorlen edit [STATE.aupreset] [--no-save] [--scale F] [--set NAME=VALUE]...\n"
    "       vorlen edit --screenshot OUT.png [STATE.aupreset] [--scale F]\n"
    "                   [--set NAME=VALUE]...\n"
    "\n"
    "Opens the echo with its panel in a window. With STATE, the state is read\n"
    "from that file first (a missing file starts from the defaults) and written\n"
    "back when the window is closed, unless --no-save is given; a failed save\n"
    "leaves the old file whole. --set changes a parameter (0 to 1) before the\n"
    "panel opens.\n"
    "\n"
    "On the panel: drag a knob up or right to raise it (Shift: finer, Alt:\n"
    "follow the pointer around the knob), Ctrl-click a knob for its middle\n"
    "value, click a head switch to toggle it, hold HACK, click the INFO badge\n"
    "for the information screen, right-click a control for its MIDI menu\n"
    "(MIDI Learn, clear the controller, cancel a learn).\n"
    "\n"
    "  --screenshot OUT.png   draw the panel without a window into OUT.png and exit\n"
    "  --scale F              show the panel F times larger, for dense screens: 1 to 3,\n"
    "                         drawn at the nearest quarter (1.25, 1.5, 2 ...). Without\n"
    "                         it the window takes the desktop's scale (GDK_SCALE, else\n"
    "                         the X resource Xft.dpi / 96) and the screenshot is 1.\n"
    "  --no-save              never write STATE back\n"
    "  --set NAME=VALUE       a parameter by name (Swell, Sustain, Gain 1, Gain 2,\n"
    "                         Head 1, Head 2, Head 3, Hack) or index\n";

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The unit's panel, shown by the face kit's view host in a window of the
// given kind at a scale (device pixels per panel pixel). No host to tell: the
// panel's changes stay in the unit, which the command saves.
class Panel final : vorlen_hosts::ViewHost::Client {
public:
  Panel(HostUnit &unit, vorlen_hosts::ViewWindow kind, double scale) {
    (void)view_.SetScale(scale);
    vorlen_hosts::ViewHost::Options o;
    o.window = kind;
    o.title = kVorlenProductName;
    if (vorlen_hosts::UnitStatus s = view_.Open(unit.Get(), o); !s.Ok())
      Failure("component " + unit.BundlePath() + ": " + s.Message());
  }
  WindowRef Window() const { return view_.Window(); }
  bool Closed() const { return view_.WindowClosed(); }

private:
  void BeginGesture(uint32_t) override {}
  void EndGesture(uint32_t) override {}
  void ParameterChanged(uint32_t, float) override {}
  void ResizeRequested(int32_t, int32_t) override {}

  vorlen_hosts::ViewHost view_{*this};
};

// --scale: a number from 1 to 3, the whole text.
double ParseScale(const std::string &text) {
  std::optional<double> v = ParseDouble(text);
  if (!v || !std::isfinite(*v) || *v < panel::kMinScale || *v > panel::kMaxScale)
    UsageError("--scale: '" + text + "' is not a number from 1 to 3");
  return *v;
}

// A window another client destroys may still be drawn to for a moment; such
// errors are not fatal to this program.
int IgnoreXError(Display *, XErrorEvent *) { return 0; }

} // namespace

namespace {

// Process-wide font and drawing caches, released when the command ends.
struct FontCaches {
  ~FontCaches() {
    cairo_debug_reset_static_data();
    FcFini();
  }
};

} // namespace

int EditCommand(const Args &args, const std::string &component) {
  FontCaches caches; // declared first: released after the panel and the unit
  Options o("edit", args);
  std::vector<std::string> sets;
  std::string screenshot;
  std::optional<double> scale;
  bool noSave = false;
  o.Parse({"--set", "--screenshot", "--scale"}, {"--no-save"},
          [&](const std::string &name, const std::string &value) {
            if (name == "--set")
              sets.push_back(value);
            else if (name == "--screenshot")
              screenshot = value;
            else if (name == "--scale")
              scale = ParseScale(value);
            else
              noSave = true;
          });
  if (o.HelpAsked()) {
    std::fputs(kEditHelp, stdout);
    return 0;
  }
  if (o.Positional().size() > 1)
    UsageError("at most one STATE file (see vorlen edit --help)");
  std::string state = o.Positional().empty() ? "" : o.Positional()[0];

  HostUnit unit(component);
  if (!state.empty() && Exists(state))
    Check(unit.RestoreState(ReadPropertyListFile(state).get()), state);
  ApplySettings(unit, ParseSettings(unit, sets));

  if (!screenshot.empty()) {
    AtomicOutput out(screenshot); // checks the folder before anything is drawn
    CarbonStandInUseManualClock(true);
    Panel shown(unit, vorlen_hosts::ViewWindow::kHeadless, scale.value_or(panel::kMinScale));
    CarbonStandInAdvanceClock(0.3); // past the panel's start-up ticks: drawn
    if (CarbonStandInWriteWindowPNG(shown.Window(), out.TempPath().c_str()) != noErr)
      Failure(screenshot + ": cannot write");
    out.Commit();
    return 0;
  }

  XSetErrorHandler(IgnoreXError);
  {
    Panel shown(unit, vorlen_hosts::ViewWindow::kTopLevel,
                scale ? *scale : vorlen_hosts::ViewHost::DesktopScale());
    while (!shown.Closed())
      RunCurrentEventLoop(0.05);
  }
  if (!state.empty() && !noSave)
    WritePropertyListFile(state, StateOf(unit).get());
  return 0;
}

} // namespace vorlen
