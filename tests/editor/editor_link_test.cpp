// The effect and the editor base of the panel attached to it: a gesture on a
// parameter reaches the event listeners twice (from the effect and from the
// view) and the host's view callback once, an automated set reaches the
// listeners and the editor; without an editor neither happens. The effect's
// request for another window size is the editor's to answer.
#include "../frame/host_test_effect.h"

#include "Plugin.h"
#include "aeffguieditor.h"

#include <utility>
#include <vector>

using hosttest::ValueLog;
using testhost::Instance;

namespace {

// An editor that records what the effect passes to it. It attaches itself to
// the effect it is made for and detaches itself when destroyed.
class TestEditor : public AEffGUIEditor {
public:
  explicit TestEditor(AudioEffectX *fx) : AEffGUIEditor(nullptr) {
    effect = fx;
    fx->setEditor(this);
  }
  ~TestEditor() override {
    if (effect)
      effect->setEditor(nullptr);
  }
  void setParameter(SInt32 index, float value) override { values.emplace_back(index, value); }
  std::vector<std::pair<SInt32, float>> values;
};

float Get(AudioUnit unit, AudioUnitParameterID id) {
  float v = -1.0f;
  EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v), noErr);
  return v;
}

// Event listener that records the gestures it hears.
struct GestureLog {
  std::vector<std::pair<AudioUnitEventType, AudioUnitParameterID>> events;
  static void Proc(void *refCon, void *, const AudioUnitEvent *e, UInt64, AudioUnitParameterValue) {
    static_cast<GestureLog *>(refCon)->events.emplace_back(e->mEventType,
                                                           e->mArgument.mParameter.mParameterID);
  }
};

struct ViewEventLog {
  std::vector<std::pair<AudioUnitCarbonViewEventID, AudioUnitParameterID>> events;
  static void Proc(void *user, AudioUnitCarbonView, const AudioUnitParameter *p,
                   AudioUnitCarbonViewEventID e, const void *) {
    static_cast<ViewEventLog *>(user)->events.emplace_back(e, p->mParameterID);
  }
};

AUEventListenerRef ListenForGestures(GestureLog &log, AudioUnit unit, AudioUnitParameterID id) {
  AUEventListenerRef l = nullptr;
  EXPECT_EQ(AUEventListenerCreate(GestureLog::Proc, &log, &l), noErr);
  for (AudioUnitEventType t :
       {kAudioUnitEvent_BeginParameterChangeGesture, kAudioUnitEvent_EndParameterChangeGesture}) {
    AudioUnitEvent e{};
    e.mEventType = t;
    e.mArgument.mParameter = {unit, id, kAudioUnitScope_Global, 0};
    EXPECT_EQ(AUEventListenerAddEventType(l, nullptr, &e), noErr);
  }
  return l;
}

TEST(HostParams, GesturesReachListenersTwiceWithAnEditorAndNeverWithout) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  GestureLog log;
  AUEventListenerRef l = ListenForGestures(log, fx.unit, 3);

  EXPECT_EQ(p->beginEdit(3), 0);
  EXPECT_EQ(p->endEdit(3), 0);
  EXPECT_TRUE(log.events.empty());

  {
    TestEditor editor(p);
    ViewEventLog viewLog;
    editor.SetEventListener(ViewEventLog::Proc, &viewLog);
    EXPECT_EQ(p->beginEdit(3), 0);
    EXPECT_EQ(p->endEdit(3), 0);
    EXPECT_EQ(p->beginEdit(8), 0); // beyond the effect: nothing
    EXPECT_EQ(p->beginEdit(5), 0); // another parameter: not ours
    using E = std::pair<AudioUnitEventType, AudioUnitParameterID>;
    EXPECT_EQ(log.events, (std::vector<E>{{kAudioUnitEvent_BeginParameterChangeGesture, 3},
                                          {kAudioUnitEvent_BeginParameterChangeGesture, 3},
                                          {kAudioUnitEvent_EndParameterChangeGesture, 3},
                                          {kAudioUnitEvent_EndParameterChangeGesture, 3}}));
    using V = std::pair<AudioUnitCarbonViewEventID, AudioUnitParameterID>;
    EXPECT_EQ(viewLog.events, (std::vector<V>{{kAudioUnitCarbonViewEvent_MouseDownInControl, 3},
                                              {kAudioUnitCarbonViewEvent_MouseUpInControl, 3},
                                              {kAudioUnitCarbonViewEvent_MouseDownInControl, 5}}));
  }
  AUListenerDispose(l);
}

TEST(HostParams, AutomatedSetGoesThroughTheListenerServiceOnlyWithAnEditor) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  ASSERT_EQ(p->getParameter(2), 1.0f);
  ValueLog log;
  AUParameterListenerRef l = nullptr;
  ASSERT_EQ(AUListenerCreate(ValueLog::Proc, &log, &l), noErr);
  AudioUnitParameter param{fx.unit, 2, kAudioUnitScope_Global, 0};
  ASSERT_EQ(AUListenerAddParameter(l, nullptr, &param), noErr);

  p->setParameterAutomated(2, 0.75f);
  EXPECT_EQ(p->getParameter(2), 1.0f);
  EXPECT_TRUE(log.values.empty());

  {
    TestEditor editor(p);
    // The editor's own listener is the sender: it does not hear its change.
    ASSERT_EQ(AUListenerAddParameter(editor.getAUParameterListener(), nullptr, &param), noErr);
    p->setParameterAutomated(2, 0.75f);
    EXPECT_EQ(p->getParameter(2), 0.75f);
    EXPECT_EQ(Get(fx.unit, 2), 0.75f);
    EXPECT_EQ(log.values, (std::vector<std::pair<AudioUnitParameterID, float>>{{2, 0.75f}}));
    ASSERT_FALSE(editor.values.empty()); // the effect passed the value to its panel
    EXPECT_EQ(editor.values.back(), std::make_pair(SInt32(2), 0.75f));
  }
  AUListenerDispose(l);
}

TEST(HostFormat, SizeWindowAsksTheAttachedEditor) {
  Instance fx;
  ASSERT_EQ(fx.status, noErr);
  CPlugin *p = fx.Object<CPlugin>();
  EXPECT_FALSE(p->sizeWindow(400, 300));
  {
    TestEditor editor(p);
    EXPECT_TRUE(p->sizeWindow(400, 300));
  }
  EXPECT_FALSE(p->sizeWindow(400, 300));
}

} // namespace
