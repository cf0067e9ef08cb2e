// The view host: the component's panel in a window of the Carbon stand-in,
// created through the view component as an Audio Unit host does, and the
// poll that tells the face what the panel and learnt controllers set.
// Threads: the host's UI thread (see ViewHost.h).
#include "ViewHost.h"

#include "PanelGeometry.h"

#include <AudioUnit/AudioUnitCarbonView.h>
#include <AudioUnit/AudioUnitCarbonViewStandIn.h>
#include <Carbon/CarbonStandIn.h>
#include <CoreServices/Components.h>
#include <VorlenIdentity.h>

#include <map>

namespace vorlen_hosts {

namespace {

// Bundles registered in this process, with the error each gave (empty: ok).
std::map<std::string, std::string> &RegisteredBundles() {
  static std::map<std::string, std::string> bundles;
  return bundles;
}

UnitStatus RegisterBundleOnce(const std::string &path) {
  auto [it, fresh] = RegisteredBundles().try_emplace(path);
  if (fresh && RegisterComponentBundleAtPath(path.c_str()) < 0) {
    const char *why = ComponentRegistrationError();
    it->second = path + ": " + (why && *why ? why : "cannot be registered");
  }
  return it->second.empty() ? UnitStatus() : UnitStatus(-1, it->second);
}

CarbonStandInWindowKind KindOf(ViewWindow w) {
  switch (w) {
  case ViewWindow::kTopLevel:
    return kCarbonStandInTopLevel;
  case ViewWindow::kHeadless:
    return kCarbonStandInHeadless;
  default:
    return kCarbonStandInChild;
  }
}

} // namespace

ViewHost::ViewHost(Client &client) : client_(client) {
  width_ = panel::DeviceLength(panel::kWidth, scale_);
  height_ = panel::DeviceLength(panel::kHeight, scale_);
}

ViewHost::~ViewHost() { Close(); }

double ViewHost::DesktopScale() { return CarbonStandInGetDesktopScaleFactor(); }

ViewHost::Seen *ViewHost::Find(uint32_t id) {
  for (Seen &p : params_)
    if (p.id == id)
      return &p;
  return nullptr;
}

UnitStatus ViewHost::SetScale(double scale) {
  const double nearest = panel::NearestScale(scale);
  if (nearest == scale_)
    return {};
  scale_ = nearest;
  if (!IsOpen()) {
    width_ = panel::DeviceLength(panel::kWidth, scale_);
    height_ = panel::DeviceLength(panel::kHeight, scale_);
    return {};
  }
  // The view reads its window's scale when it is built: built again.
  DestroyView();
  CarbonStandInSetWindowScaleFactor(window_, scale_);
  UnitStatus s = CreateView();
  if (!s.Ok())
    Close();
  return s;
}

UnitStatus ViewHost::Open(AudioUnit unit, const Options &options) {
  Close();
  if (!unit)
    return UnitStatus(paramErr, "no unit to show a panel for");
  if (!options.componentBundle.empty())
    if (UnitStatus s = RegisterBundleOnce(options.componentBundle); !s.Ok())
      return s;
  ComponentDescription desc{kVorlenViewType, kVorlenSubType, kVorlenManufacturer, 0, 0};
  Component c = FindNextComponent(nullptr, &desc);
  if (!c)
    return UnitStatus(-1, "no panel component (view " + vorlen::FourCC(kVorlenViewType) + "/" +
                              vorlen::FourCC(kVorlenSubType) + "/" +
                              vorlen::FourCC(kVorlenManufacturer) + ") is registered");
  if (OSErr r = OpenAComponent(c, &view_); r != noErr || !view_) {
    view_ = nullptr;
    std::string why = r == -2801 ? std::string(": ") + ComponentRegistrationError() : "";
    return UnitStatus(r ? r : -1,
                      "the panel component does not open (error " + std::to_string(r) + ")" + why);
  }
  width_ = panel::DeviceLength(panel::kWidth, scale_);
  height_ = panel::DeviceLength(panel::kHeight, scale_);
  if (OSStatus r = CarbonStandInCreateWindow(KindOf(options.window), options.parentXWindow, width_,
                                             height_, options.title, &window_);
      r != noErr || !window_) {
    window_ = nullptr;
    UnitStatus s(r ? r : -1, std::string("no window for the panel: ") + CarbonStandInLastError());
    Close();
    return s;
  }
  CarbonStandInSetWindowScaleFactor(window_, scale_);
  unit_ = unit;

  // The unit's parameters, their values as seen; host values told before
  // Open are kept.
  std::vector<Seen> told;
  told.swap(params_);
  UInt32 size = 0;
  Boolean writable = false;
  if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                               &size, &writable) == noErr &&
      size > 0) {
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                             ids.data(), &size) == noErr)
      for (size_t i = 0; i < size / sizeof(AudioUnitParameterID); ++i) {
        Seen p;
        p.id = ids[i];
        for (const Seen &t : told)
          if (t.id == p.id) {
            p.hostValue = t.hostValue;
            p.hostKnown = t.hostKnown;
          }
        AudioUnitGetParameter(unit, p.id, kAudioUnitScope_Global, 0, &p.unitValue);
        params_.push_back(p);
      }
  }

  if (UnitStatus s = CreateView(); !s.Ok()) {
    Close();
    return s;
  }
  CarbonStandInProcessEvents(); // the first drawing
  return {};
}

UnitStatus ViewHost::CreateView() {
  if (!view_) {
    ComponentDescription desc{kVorlenViewType, kVorlenSubType, kVorlenManufacturer, 0, 0};
    Component c = FindNextComponent(nullptr, &desc);
    if (!c || OpenAComponent(c, &view_) != noErr || !view_) {
      view_ = nullptr;
      return UnitStatus(-1, "the panel component does not open again");
    }
  }
  const SInt32 width = panel::DeviceLength(panel::kWidth, scale_);
  const SInt32 height = panel::DeviceLength(panel::kHeight, scale_);
  AudioUnitCarbonViewSetEventListener(view_, ViewEvent, this);
  ControlRef root = nullptr;
  GetRootControl(window_, &root);
  Float32Point location{0, 0}, size{float(width), float(height)};
  if (OSStatus r = AudioUnitCarbonViewCreate(view_, unit_, window_, root, &location, &size, &pane_);
      r != noErr || !pane_) {
    pane_ = nullptr;
    return UnitStatus(r ? r : -1, "the panel cannot be created (error " + std::to_string(r) + ")");
  }
  ShowBypass();
  // The window takes the view's size, and the face asks its host for it.
  Rect bounds{};
  GetControlBounds(pane_, &bounds);
  SInt32 w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  if (w <= 0 || h <= 0) {
    w = width;
    h = height;
  }
  CarbonStandInResizeWindow(window_, w, h);
  width_ = w;
  height_ = h;
  client_.ResizeRequested(w, h);
  return {};
}

void ViewHost::DestroyView() {
  // Tears the panel down before its window goes; a gesture under way ends
  // with it (the view reports the release, its last value first).
  if (view_)
    CloseComponent(view_);
  view_ = nullptr;
  pane_ = nullptr;
  for (Seen &p : params_)
    if (p.inGesture) { // a view that did not report its gesture's end
      p.inGesture = false;
      client_.EndGesture(p.id);
    }
}

void ViewHost::Close() {
  DestroyView();
  if (window_)
    DisposeWindow(window_);
  window_ = nullptr;
  unit_ = nullptr;
}

bool ViewHost::WindowClosed() const { return !window_ || CarbonStandInWindowClosed(window_); }

void ViewHost::Idle() {
  CarbonStandInProcessEvents();
  PollParameters();
}

void ViewHost::ProcessEvents() { Idle(); }

int ViewHost::ConnectionFd() const {
  return window_ ? CarbonStandInGetConnectionNumber(window_) : -1;
}

void ViewHost::PollParameters() {
  if (!unit_)
    return;
  for (Seen &p : params_) {
    AudioUnitParameterValue v = 0;
    if (AudioUnitGetParameter(unit_, p.id, kAudioUnitScope_Global, 0, &v) != noErr)
      continue;
    const bool moved = v != p.unitValue;
    if (!moved && p.dealt)
      continue;
    if (p.hostKnown && v == p.hostValue) {
      p.unitValue = v;
      p.dealt = true;
      continue;
    }
    if (!p.hostKnown && !moved && !p.inGesture) {
      p.dealt = true; // the host never told its value: only a move is news
      continue;
    }
    // Not yet the unit's own word: the host's value has not reached it.
    // Looked at again at the next poll.
    if (!p.inGesture && p.hostKnown && !client_.UnitHasTakenHostValue(p.id, p.hostValue)) {
      p.unitValue = v;
      p.dealt = false;
      continue;
    }
    p.unitValue = v;
    p.dealt = true;
    p.hostValue = v; // the host takes it
    p.hostKnown = true;
    client_.ParameterChanged(p.id, v);
  }
}

void ViewHost::SetHostValue(uint32_t id, float value) {
  Seen *p = Find(id);
  if (!p) {
    if (IsOpen())
      return; // not one of the unit's
    params_.push_back(Seen{});
    p = &params_.back();
    p->id = id;
  }
  p->hostValue = value;
  p->hostKnown = true;
}

void ViewHost::SetBypassed(bool bypassed) {
  bypassed_ = bypassed;
  ShowBypass();
}

void ViewHost::ShowBypass() {
  if (view_)
    AudioUnitCarbonViewSetHostBypass(view_, bypassed_);
}

void ViewHost::ViewEvent(void *userData, ComponentInstance, const AudioUnitParameter *parameter,
                         UInt32 event, const void *) {
  auto *self = static_cast<ViewHost *>(userData);
  if (!parameter)
    return;
  Seen *p = self->Find(parameter->mParameterID);
  if (!p)
    return;
  if (event == kAudioUnitCarbonViewEvent_MouseDownInControl) {
    if (p->inGesture)
      return;
    p->inGesture = true;
    self->client_.BeginGesture(p->id);
  } else if (event == kAudioUnitCarbonViewEvent_MouseUpInControl) {
    if (!p->inGesture)
      return;
    self->PollParameters(); // the gesture's last value before its end
    p->inGesture = false;
    self->client_.EndGesture(p->id);
  }
}

} // namespace vorlen_hosts
