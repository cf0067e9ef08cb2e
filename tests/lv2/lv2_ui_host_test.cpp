// The UI as a host drives it, with a real X server: the plug-in loaded by
// lilv, the UI given a parent window, instance access and the idle
// interface. A value a learnt MIDI controller set while the panel was closed
// survives the UI's start, when the host repeats its stale port value, and
// the first idle brings the host's port to it; what a learnt controller
// changes while the panel is open is written to the port by the next idle,
// once; a value the host changes reaches the unit through run() and is never
// written back, not even by an idle that comes before that run().
//
// Disabled in the ordinary run (no X server there): scripts/test-lv2-gui runs
// it under its Xvfb with --gtest_also_run_disabled_tests.
#include "VorlenLv2.h"
#include "support/lv2_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/midi/midi.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>
// After the test framework: Xlib's macros None and Bool would clash with it.
#include <X11/Xlib.h>
#undef None
#undef Bool

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vorlen_lv2;

// What the UI tells the host.
struct HostSide {
  std::vector<std::pair<uint32_t, float>> writes;
  int width = 0, height = 0;
  static void Write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format,
                    const void *buffer) {
    ASSERT_EQ(size, sizeof(float));
    ASSERT_EQ(format, 0u);
    static_cast<HostSide *>(c)->writes.emplace_back(port, *static_cast<const float *>(buffer));
  }
  static int Resize(LV2UI_Feature_Handle h, int w, int hgt) {
    static_cast<HostSide *>(h)->width = w;
    static_cast<HostSide *>(h)->height = hgt;
    return 0;
  }
};

TEST(DISABLED_Lv2UiWithX, LearntControllerAndHostValuesAgree) {
  Display *display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "needs an X server ($DISPLAY)";
  Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 400, 0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);

  // Controller 21 is assigned to "Head 2", as a learn would have left it.
  const auto config = std::filesystem::path(VORLEN_BINARY_DIR) / "test-config" / "lv2-ui-host";
  std::filesystem::create_directories(config / "Vorlen");
  {
    std::ofstream map(config / "Vorlen" / "Vorlen.dat");
    for (uint32_t i = 0; i < kNumParams; ++i)
      map << ParamInfo[i].name << "=" << (i == kHead2 ? 21 : 0) << "\n";
  }
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  Lv2World lv2(VORLEN_LV2_BUNDLE_PATH);
  const LilvPlugin *plugin = lv2.plugin;
  ASSERT_NE(plugin, nullptr);
  LV2_URID_Map map{nullptr, MapUri};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  const LV2_Feature *dspFeatures[] = {&mapFeature, nullptr};
  LilvInstance *dsp = lilv_plugin_instantiate(plugin, 48000.0, dspFeatures);
  ASSERT_NE(dsp, nullptr);
  std::vector<float> in(256, 0.0f), outL(256), outR(256);
  float controls[kNumParams];
  for (uint32_t i = 0; i < kNumParams; ++i) {
    controls[i] = ParamInfo[i].factoryValue;
    lilv_instance_connect_port(dsp, kPortFirstControl + i, &controls[i]);
  }
  alignas(8) uint8_t midiStorage[256];
  auto *midi = reinterpret_cast<LV2_Atom_Sequence *>(midiStorage);
  midi->atom.type = MapUri(nullptr, LV2_ATOM__Sequence);
  midi->atom.size = sizeof(LV2_Atom_Sequence_Body);
  midi->body = {0, 0};
  lilv_instance_connect_port(dsp, kPortInL, in.data());
  lilv_instance_connect_port(dsp, kPortInR, in.data());
  lilv_instance_connect_port(dsp, kPortOutL, outL.data());
  lilv_instance_connect_port(dsp, kPortOutR, outR.data());
  lilv_instance_connect_port(dsp, kPortMidi, midi);
  lilv_instance_activate(dsp);
  const AudioUnit unit = static_cast<const SharedInstance *>(lilv_instance_get_handle(dsp))->unit;

  // Controller 21 at `value`, at frame 10 of one block the plug-in runs.
  auto learnt = [&](uint8_t value) {
    midi->atom.size = sizeof(LV2_Atom_Sequence_Body);
    struct {
      LV2_Atom_Event head;
      uint8_t msg[3];
    } ev{};
    ev.head.time.frames = 10;
    ev.head.body.type = MapUri(nullptr, LV2_MIDI__MidiEvent);
    ev.head.body.size = 3;
    ev.msg[0] = 0xB0;
    ev.msg[1] = 21;
    ev.msg[2] = value;
    ASSERT_NE(lv2_atom_sequence_append_event(midi, sizeof midiStorage - sizeof(LV2_Atom), &ev.head),
              nullptr);
    lilv_instance_run(dsp, 256);
    midi->atom.size = sizeof(LV2_Atom_Sequence_Body);
  };
  auto unitValue = [&](uint32_t i) {
    AudioUnitParameterValue v = -1;
    EXPECT_EQ(AudioUnitGetParameter(unit, i, kAudioUnitScope_Global, 0, &v), noErr);
    return v;
  };

  // The panel is closed: the learnt controller turns Head 2 on in the unit;
  // the host's port stays off.
  learnt(127);
  ASSERT_EQ(unitValue(kHead2), 1.0f);
  ASSERT_EQ(controls[kHead2], 0.0f);

  Lv2UiLibrary library(VORLEN_LV2_BUNDLE_PATH);
  ASSERT_NE(library.entry, nullptr) << library.error;
  const LV2UI_Descriptor *ui = library.entry(0);
  auto *idle = static_cast<const LV2UI_Idle_Interface *>(ui->extension_data(LV2_UI__idleInterface));
  ASSERT_NE(idle, nullptr);

  HostSide host;
  LV2UI_Resize resize{&host, HostSide::Resize};
  LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void *>(parent)};
  LV2_Feature accessFeature{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(dsp)};
  LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
  LV2_Feature resizeFeature{LV2_UI__resize, &resize};
  const LV2_Feature *uiFeatures[] = {&parentFeature, &accessFeature, &idleFeature, &resizeFeature,
                                     nullptr};
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle handle = ui->instantiate(ui, kPluginUri, VORLEN_LV2_BUNDLE_PATH, HostSide::Write,
                                        &host, &widget, uiFeatures);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(widget, nullptr);
  EXPECT_GT(host.width, 100);
  EXPECT_GT(host.height, 100);

  // The host tells the UI its values, as hosts do after instantiation: Head
  // 2's is stale. The unit keeps the learnt value, and the first idle brings
  // the host's port to it, once.
  for (uint32_t i = 0; i < kNumParams; ++i)
    ui->port_event(handle, kPortFirstControl + i, sizeof(float), 0, &controls[i]);
  lilv_instance_run(dsp, 256);
  EXPECT_EQ(unitValue(kHead2), 1.0f) << "the repeated port value overwrote the learnt one";
  EXPECT_EQ(idle->idle(handle), 0);
  ASSERT_EQ(host.writes.size(), 1u) << "only Head 2 differs";
  EXPECT_EQ(host.writes[0].first, kPortFirstControl + kHead2);
  EXPECT_EQ(host.writes[0].second, 1.0f);
  controls[kHead2] = host.writes[0].second; // the host takes the UI's write
  lilv_instance_run(dsp, 256);
  idle->idle(handle);
  EXPECT_EQ(host.writes.size(), 1u);

  // With the panel open, the learnt controller turns Head 2 off: the next
  // idle writes its port, once.
  host.writes.clear();
  learnt(0);
  idle->idle(handle);
  ASSERT_EQ(host.writes.size(), 1u);
  EXPECT_EQ(host.writes[0].first, kPortFirstControl + kHead2);
  EXPECT_EQ(host.writes[0].second, 0.0f);
  controls[kHead2] = host.writes[0].second;
  idle->idle(handle);
  EXPECT_EQ(host.writes.size(), 1u);

  // Host automation: the host changes its port and tells the UI; an idle
  // before the next run() writes nothing back, and the run applies it.
  host.writes.clear();
  const float swell = 0.2f;
  controls[kSwell] = swell;
  ui->port_event(handle, kPortFirstControl + kSwell, sizeof swell, 0, &swell);
  idle->idle(handle);
  EXPECT_TRUE(host.writes.empty()) << "wrote back the unit's older value";
  lilv_instance_run(dsp, 256);
  EXPECT_EQ(unitValue(kSwell), swell);
  idle->idle(handle);
  EXPECT_TRUE(host.writes.empty());

  ui->cleanup(handle);
  lilv_instance_deactivate(dsp);
  lilv_instance_free(dsp);
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
}

} // namespace
