// CPluginEditor: the echo's control panel. One control per parameter, as the
// parameter table describes it (four knobs, three head switches, the
// momentary Hack button), the information screen, a transient readout and a
// per-control menu for MIDI controller assignment, on the widget kit.
// Threads: the UI thread, except setParameter, which any thread may call: it
// only leaves the value for the UI thread, which shows it at the next idle.
#pragma once
#include "PluginParams.h"
#include "aeffguieditor.h"
#include "vstgui.h"

#include <CoreServices/Components.h>

#include <atomic>

class CPowerLamp;

class CPluginEditor : public AEffGUIEditor, public CControlListener {
public:
  enum { kInfoTag = 1002, kLearnMenuTag = 1005, kReadoutTimeoutPasses = 100 };

  explicit CPluginEditor(ComponentInstance inInstance);
  ~CPluginEditor() override;

  // ---- editor interface (UI thread) ----
  SInt32 open(void *ptr) override;
  void close() override;
  void idle() override;
  // Any thread (the render thread for a MIDI control change): stores the
  // parameter's new value for the panel. Lock-free, no allocation; touches
  // neither the frame nor the controls. Other indexes are ignored.
  void setParameter(SInt32 index, float value) override;
  // The host's bypass: the power lamp is dark while bypassed (shown at the
  // next idle; kept for a panel opened later).
  void SetHostBypass(bool inBypassed) override;

  // ---- controls (UI thread) ----
  void valueChanged(CDrawContext *context, CControl *control) override;
  void ShowReadoutDisplay(const char *text);

private:
  // The controller menu for parameter index, opened at where; it stays open
  // after this returns (learnMenu) until it reports its choice.
  void ShowLearnMenu(SInt32 index, const CPoint &where);
  void LearnMenuClosed();
  void DropLearnMenu();
  void EndInteraction();
  // UI thread: hands the values stored by setParameter to their controls.
  void ApplyPendingValues();

  CBitmap *background = nullptr;
  CSplashScreen *splash = nullptr;
  // Parameter i's control, whose tag is i; nullptr while the panel is closed.
  CControl *controls[kNumParams] = {};
  COptionMenu *learnMenu = nullptr;
  SInt32 learnMenuParam = 0; // the parameter the open menu is for
  CTextLabel *readout = nullptr;
  CPowerLamp *powerLamp = nullptr;
  bool hostBypassed = false;
  SInt32 readoutTicks = 0;
  bool readoutVisible = false;
  // Parameter values left by setParameter, and one bit per parameter whose
  // value waits to be shown. Written from any thread, taken by the UI thread.
  std::atomic<float> pendingValues[kNumParams] = {};
  std::atomic<UInt32> pendingMask{0};
};

// The view component's entry (kVorlenViewType, VorlenIdentity.h).
extern "C" ComponentResult CPluginEditorEntry(ComponentParameters *params, Handle storage);
// Registers the view for a program that links the panel in.
Component RegisterVorlenEditorInProcess();
