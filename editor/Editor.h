// CPluginEditor: the echo's control panel. Four knobs, three head switches,
// the momentary Hack button, the information screen, a transient readout and
// a per-control menu for MIDI controller assignment, on the widget kit.
// Threads: the UI thread, except setParameter (see AEffGUIEditor).
#pragma once
#include "aeffguieditor.h"
#include "vstgui.h"

#include <CoreServices/Components.h>

class CPluginEditor : public AEffGUIEditor, public CControlListener {
public:
  enum { kInfoTag = 1002, kLearnMenuTag = 1005, kReadoutTimeoutPasses = 100 };

  explicit CPluginEditor(ComponentInstance inInstance);
  ~CPluginEditor() override;

  // ---- editor interface (UI thread) ----
  SInt32 open(void *ptr) override;
  void close() override;
  void idle() override;
  // Any thread: shows the effect's current value of the parameter.
  void setParameter(SInt32 index, float value) override;

  // ---- controls (UI thread) ----
  void valueChanged(CDrawContext *context, CControl *control) override;
  void ShowReadoutDisplay(const char *text);

private:
  CControl *controlForTag(SInt32 tag) const;
  void ShowLearnMenu(SInt32 index, const CPoint &where);

  CBitmap *background = nullptr;
  CSplashScreen *splash = nullptr;
  CAnimKnob *swellKnob = nullptr, *sustainKnob = nullptr, *gain1Knob = nullptr,
            *gain2Knob = nullptr;
  COnOffButton *head1Switch = nullptr, *head2Switch = nullptr, *head3Switch = nullptr;
  CKickButton *hackButton = nullptr;
  COptionMenu *learnMenu = nullptr;
  CTextLabel *readout = nullptr;
  SInt32 readoutTicks = 0;
  bool readoutVisible = false;
};

// The view component's entry ('auvw' 'Vrln' 'Orv0').
extern "C" ComponentResult CPluginEditorEntry(ComponentParameters *params, Handle storage);
// Registers the view for a program that links the panel in.
Component RegisterVorlenEditorInProcess();
