// The UI's size on a dense screen, as a host sees it: with a real X server,
// the plug-in loaded by lilv and the UI given a parent window, instance
// access, the idle interface, ui:resize and (per case) the host's options.
// The host's ui:scaleFactor wins; without it the desktop's GDK_SCALE, then
// the X resource Xft.dpi / 96. The UI asks ui:resize for the panel at that
// scale, and its window has that size.
//
// Disabled in the ordinary run (no X server there): scripts/test-lv2-gui runs
// it under its Xvfb with --gtest_also_run_disabled_tests.
#include "PanelGeometry.h"
#include "VorlenLv2.h"
#include "support/lv2_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>
// After the test framework: Xlib's macros None and Bool would clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef None
#undef Bool

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace vorlen_lv2;

// Host side of ui:resize: it keeps the last size the UI asked for. Each case builds a fresh one at
// 0 by 0, so a UI that never calls resize fails both size checks.
struct Resized {
  int width = 0, height = 0;
  // Always answers 0 (success) to the UI. h is the Resized that the case's LV2UI_Resize carries as
  // its handle.
  static int Resize(LV2UI_Feature_Handle h, int w, int hgt) {
    static_cast<Resized *>(h)->width = w;
    static_cast<Resized *>(h)->height = hgt;
    return 0;
  }
};

// The UI's write function. Every case passes a null controller, and port writes play no part in
// this test.
void NoWrite(LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void *) {}

TEST(DISABLED_Lv2UiWithX, AsksForThePanelAtTheHostsOrTheDesktopsScale) {
  Display *display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "needs an X server ($DISPLAY)";
  const Window root = DefaultRootWindow(display);
  // The 600 by 400 parent is mapped before any UI exists. Sizes are checked on the UI's own
  // window, so the parent's size never enters the expected values.
  Window parent = XCreateSimpleWindow(display, root, 0, 0, 600, 400, 0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);

  Lv2World lv2(VORLEN_LV2_BUNDLE_PATH);
  ASSERT_NE(lv2.plugin, nullptr);
  LV2_URID_Map map{nullptr, MapUri};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  const LV2_Feature *dspFeatures[] = {&mapFeature, nullptr};
  // One DSP instance serves every case: its handle is each UI's instance access. It is never
  // activated or run here.
  LilvInstance *dsp = lilv_plugin_instantiate(lv2.plugin, 48000.0, dspFeatures);
  ASSERT_NE(dsp, nullptr);

  Lv2UiLibrary library(VORLEN_LV2_BUNDLE_PATH);
  ASSERT_NE(library.entry, nullptr) << library.error;
  const LV2UI_Descriptor *ui = library.entry(0);

  const LV2_URID scaleKey = MapUri(nullptr, LV2_UI__scaleFactor);
  const LV2_URID floatType = MapUri(nullptr, LV2_ATOM__Float);
  const LV2_URID intType = MapUri(nullptr, LV2_ATOM__Int);
  // These values outlive every case, because each case's options point at them.
  const float two = 2.0f, oneAndAHalf = 1.5f, twoPointOne = 2.1f, nothing = 0.0f;
  const int32_t twoAsInt = 2;
  const char *const kUnset = nullptr;
  // A row gives the host's options, whether the URI map is offered, GDK_SCALE and the Xft.dpi
  // resource (null: absent), and the scale the panel should come out at.
  struct Case {
    const char *name;
    std::vector<LV2_Options_Option> options; // empty: the host offers no options
    bool withMap;
    const char *gdkScale, *xftDpi;
    double wantScale;
  } cases[] = {
      {"the host asks for 2",
       {{LV2_OPTIONS_INSTANCE, 0, scaleKey, sizeof two, floatType, &two}},
       true,
       kUnset,
       kUnset,
       2.0},
      {"the host's 1.5 wins over the desktop's 2",
       {{LV2_OPTIONS_INSTANCE, 0, scaleKey, sizeof oneAndAHalf, floatType, &oneAndAHalf}},
       true,
       "2",
       "192",
       1.5},
      {"no option: GDK_SCALE", {}, true, "1.5", "192", 1.5},
      {"no option, no GDK_SCALE: Xft.dpi / 96", {}, true, kUnset, "192", 2.0},
      {"GDK_SCALE that is no number: Xft.dpi", {}, true, "x2", "144", 1.5},
      {"a scale of another type is passed over",
       {{LV2_OPTIONS_INSTANCE, 0, scaleKey, sizeof twoAsInt, intType, &twoAsInt}},
       true,
       "1.25",
       kUnset,
       1.25},
      {"a scale of 0 is passed over",
       {{LV2_OPTIONS_INSTANCE, 0, scaleKey, sizeof nothing, floatType, &nothing}},
       true,
       kUnset,
       kUnset,
       1.0},
      {"options without a URI map cannot be read",
       {{LV2_OPTIONS_INSTANCE, 0, scaleKey, sizeof two, floatType, &two}},
       false,
       kUnset,
       kUnset,
       1.0},
      {"an odd scale: the nearest the panel is drawn for",
       {{LV2_OPTIONS_INSTANCE, 0, scaleKey, sizeof twoPointOne, floatType, &twoPointOne}},
       true,
       kUnset,
       kUnset,
       2.0},
      {"Xft.dpi 110: the nearest the panel is drawn for", {}, true, kUnset, "110", 1.25},
  };
  const Atom resourceManager = XA_RESOURCE_MANAGER;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both desktop sources are set afresh each case, so no case inherits the previous one's
    // GDK_SCALE or resource.
    if (c.gdkScale)
      setenv("GDK_SCALE", c.gdkScale, 1);
    else
      unsetenv("GDK_SCALE");
    if (c.xftDpi) {
      // For "192" the property reads "Xft.dpi:\t192\n", and 192 / 96 gives that case's 2.0. For
      // 110, 110 / 96 is about 1.15, and the case expects 1.25.
      const std::string resources = std::string("Xft.dpi:\t") + c.xftDpi + "\n";
      XChangeProperty(display, root, resourceManager, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(resources.c_str()),
                      int(resources.size()));
    } else {
      // With no Xft.dpi the whole RESOURCE_MANAGER property goes, so no resource from an earlier
      // case is left.
      XDeleteProperty(display, root, resourceManager);
    }
    // Flushes the environment's X side to the server before the UI is made and can read it.
    XSync(display, False);

    Resized resized;
    LV2UI_Resize resize{&resized, Resized::Resize};
    // Copied so the terminator (key 0, null value) can be appended. optionsFeature points into
    // this copy, which lives until cleanup.
    std::vector<LV2_Options_Option> options = c.options;
    options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void *>(parent)};
    LV2_Feature accessFeature{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(dsp)};
    LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
    LV2_Feature resizeFeature{LV2_UI__resize, &resize};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options.data()};
    // Parent, instance access, idle and resize are offered in every case; only the map and the
    // options vary.
    std::vector<const LV2_Feature *> features = {&parentFeature, &accessFeature, &idleFeature,
                                                 &resizeFeature};
    if (c.withMap)
      features.push_back(&mapFeature);
    // An empty option list means no options feature at all, not an empty array.
    if (!c.options.empty())
      features.push_back(&optionsFeature);
    features.push_back(nullptr);

    LV2UI_Widget widget = nullptr;
    // widget receives the UI's X window, read back below as a Window to check its size.
    LV2UI_Handle handle = ui->instantiate(ui, kPluginUri, VORLEN_LV2_BUNDLE_PATH, NoWrite, nullptr,
                                          &widget, features.data());
    ASSERT_NE(handle, nullptr);
    // Expected sizes come from the panel geometry at the case's scale. For example, the GDK_SCALE
    // case uses kWidth and kHeight at 1.5.
    const int wantWidth = panel::DeviceLength(panel::kWidth, c.wantScale);
    const int wantHeight = panel::DeviceLength(panel::kHeight, c.wantScale);
    EXPECT_EQ(resized.width, wantWidth);
    EXPECT_EQ(resized.height, wantHeight);
    XWindowAttributes attributes{};
    ASSERT_NE(
        XGetWindowAttributes(display, Window(reinterpret_cast<uintptr_t>(widget)), &attributes), 0);
    EXPECT_EQ(attributes.width, wantWidth);
    EXPECT_EQ(attributes.height, wantHeight);
    // Each UI is cleaned up before the next case, so no two cases share a window.
    ui->cleanup(handle);
  }
  // Leaves the environment and the root window's resources as later tests in the process expect.
  unsetenv("GDK_SCALE");
  XDeleteProperty(display, root, resourceManager);

  lilv_instance_free(dsp);
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
}

} // namespace
