// The face kit's view host: shows the component's own panel (its view
// component, created through the Carbon view calls as any Audio Unit host
// does) for a unit at a scale, in a child of a host's X window, in a
// top-level window of its own or headless, and keeps host and panel in step.
// Every face that shows the panel uses it: the LV2 UI, the VST3 view and
// `vorlen edit`.
//
// What reaches the face (through ViewHost::Client, from inside Open, Idle,
// ProcessEvents and PollParameters):
//   - a mouse gesture on a parameter's control: BeginGesture(id), then the
//     values it sets (ParameterChanged), then EndGesture(id), the gesture's
//     last value always reported before its end;
//   - every other value the panel or a learnt MIDI controller set in the unit
//     (ParameterChanged alone): a face that needs a gesture around each host
//     edit (VST3) brackets these itself;
//   - the size the panel needs (ResizeRequested): at Open and when the scale
//     changes on an open panel.
// A value is reported when it differs from the host's value as the face last
// told it (SetHostValue) and is the unit's own: set inside a gesture on the
// panel, or set while the unit had taken in the host's value
// (Client::UnitHasTakenHostValue: a learnt controller, a restore of the
// unit's state). So the untouched panel reports nothing merely because the
// unit has not caught up with the host (the DSP has not run since the host
// restored its values), a value the host already holds is never sent back,
// and a parameter whose host value was never told is reported only when it
// moves while the panel is open.
//
// What the face tells it: the host's value of a parameter (SetHostValue; the
// unit gets host values from the DSP side, which applies only what the host
// changed, never from here), the host's bypass (SetBypassed: the panel's
// power lamp is dark while bypassed) and the scale.
//
// Driving it: a face calls Idle() at least every 50 ms (an LV2 idle call, a
// VST3 run-loop timer, a command-line loop): it handles pending X input, the
// panel's 50 ms timer and drawing, then polls the parameters. A VST3 face
// also registers ConnectionFd() with its run loop and calls ProcessEvents()
// when it is readable. Neither ever waits: the panel never holds the host.
//
// Threads: everything here runs on the host's UI thread (the thread of the
// Carbon stand-in's loop); no thread of its own. Two view hosts (two panels)
// may live in one process at once, each with its own X connection.
#pragma once
#include <AudioUnit/AudioUnit.h>
#include <Carbon/Carbon.h>

#include <cstdint>
#include <string>
#include <vector>

#include "UnitClient.h"

namespace vorlen_hosts {

using vorlen::UnitStatus;

enum class ViewWindow {
  kChild,    // an X11 child of the host's window (LV2 ui:parent, VST3 attached())
  kTopLevel, // a window of its own on $DISPLAY, with a title (vorlen edit)
  kHeadless, // in memory only, no X server (screenshots, headless tests)
};

class ViewHost {
public:
  // What the panel asks of the face. Called on the UI thread from inside the
  // view host's own calls, never later and never from another thread.
  class Client {
  public:
    virtual ~Client() = default;
    // A mouse gesture on parameter id's control begins / ends.
    virtual void BeginGesture(uint32_t id) = 0;
    virtual void EndGesture(uint32_t id) = 0;
    // The panel or a learnt controller set parameter id to value (the unit's
    // own value: 0 to 1, or a switch's position 0 / 1).
    virtual void ParameterChanged(uint32_t id, float value) = 0;
    // The panel is now width x height device pixels; the face asks its host
    // for that size (LV2 ui:resize, VST3 IPlugFrame::resizeView).
    virtual void ResizeRequested(int32_t width, int32_t height) = 0;
    // Whether the unit has taken in the host's value of parameter id (the
    // DSP side has seen hostValue: an LV2 run() took the port, a VST3
    // process() the point). Until it has, a value the unit holds is not yet
    // the unit's own word and is not reported, except inside a gesture.
    // Without a DSP side to ask (vorlen edit), always.
    virtual bool UnitHasTakenHostValue(uint32_t id, float hostValue) {
      return (void)id, (void)hostValue, true;
    }
  };

  struct Options {
    ViewWindow window = ViewWindow::kChild;
    unsigned long parentXWindow = 0; // kChild: the host's X window
    const char *title = nullptr;     // kTopLevel: the window's title
    // A Vorlen.component bundle to register first (once per process, the
    // same path again is a no-op); empty when the caller's unit client has
    // registered it already.
    std::string componentBundle;
  };

  explicit ViewHost(Client &client);
  // Closes the panel if it is open.
  ~ViewHost();
  ViewHost(const ViewHost &) = delete;
  ViewHost &operator=(const ViewHost &) = delete;

  // ---- scale and size (any time, open or not) ----
  // Device pixels per panel pixel. Taken to the nearest drawn scale (quarter
  // steps from 1 to 3; anything that is not a positive number is 1). On an
  // open panel a new scale rebuilds the view at that scale, keeping its
  // window, and reports the new size (ResizeRequested).
  UnitStatus SetScale(double scale);
  double Scale() const { return scale_; }
  // The panel's size in device pixels at the current scale (920 x 580 at 2):
  // the view's own size once open, the panel geometry's before.
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // The scale a face without a host's word on it uses: GDK_SCALE, else the
  // X resource Xft.dpi / 96, else 1 (the Carbon stand-in's desktop scale).
  static double DesktopScale();

  // ---- opening and closing (UI thread) ----
  // Creates the window and the panel for unit (which must outlive the
  // panel) at the current scale; the window is shown and drawn once before
  // this returns. The unit's current values are taken as seen: nothing is
  // reported for them. Fails with a code and one line of words (no X server,
  // a parent window that does not exist, no view component, a view that
  // cannot be created); nothing stays open then.
  UnitStatus Open(AudioUnit unit, const Options &options);
  // Closes the view, then its window. Safe when not open.
  void Close();
  bool IsOpen() const { return view_ != nullptr; }
  // True once the window was closed by its user (a top-level window's close
  // box) or destroyed by another client (the host's parent window went).
  bool WindowClosed() const;

  // ---- driving the panel (UI thread) ----
  // Handles everything pending (X input of every panel of the process,
  // drawing, the panel's due timer ticks) without waiting, then polls the
  // parameters.
  void Idle();
  // The same work as Idle, for a run loop's handler on ConnectionFd().
  void ProcessEvents();
  // The X connection's file descriptor, for a run loop to watch; -1 when not
  // open or headless.
  int ConnectionFd() const;
  // Reports (ParameterChanged) every parameter whose value the unit changed
  // since the last poll to another value than the host's. Idle and
  // ProcessEvents call it; a gesture's end calls it before EndGesture.
  void PollParameters();

  // ---- what the host holds (UI thread) ----
  // The host's value of parameter id (LV2 port_event, VST3 controller
  // setParamNormalized): noted, so it is never reported back. The unit is
  // not changed here. Ids the unit does not have are ignored.
  void SetHostValue(uint32_t id, float value);
  // The host's bypass (LV2 `enabled` off, VST3's bypass parameter on): the
  // panel's power lamp is dark while bypassed, lit otherwise (lit at open).
  // May be called before Open; the panel opens showing it.
  void SetBypassed(bool bypassed);
  bool Bypassed() const { return bypassed_; }

  // ---- for vorlen edit and tests ----
  // The Carbon stand-in window the panel is in (NULL when not open): for a
  // screenshot (CarbonStandInWriteWindowPNG) and for posting input.
  WindowRef Window() const { return window_; }

private:
  static void ViewEvent(void *userData, ComponentInstance view, const AudioUnitParameter *parameter,
                        UInt32 event, const void *eventParam);
  UnitStatus CreateView();
  void DestroyView();
  void ShowBypass();
  void UpdateSize(int32_t width, int32_t height);

  Client &client_;
  double scale_ = 1.0;
  int32_t width_ = 0, height_ = 0;
  bool bypassed_ = false;
  AudioUnit unit_ = nullptr;
  ComponentInstance view_ = nullptr;
  WindowRef window_ = nullptr;
  ControlRef pane_ = nullptr;
  // Per parameter of the unit: the unit's value when last polled (dealt:
  // reported, equal to the host's or passed over), the host's value as last
  // told or reported, and whether a gesture on it is under way.
  struct Seen {
    AudioUnitParameterID id = 0;
    float unitValue = 0;
    bool dealt = false;
    float hostValue = 0;
    bool hostKnown = false;
    bool inGesture = false;
  };
  Seen *Find(uint32_t id);
  std::vector<Seen> params_;
};

} // namespace vorlen_hosts
