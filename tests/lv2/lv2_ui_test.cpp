// The UI refuses cleanly (NULL, and a message) when the host lacks what it
// needs: the panel finds its effect in the same process. A host that gives
// no parent window or no idle feature still gets the UI: it may show it
// through the show interface and call idle through extension_data. No X
// server is needed: each refusal comes before a window, and without a parent
// no window is made until show().
#include "VorlenLv2.h"
#include "support/lv2_host.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vorlen_lv2;

TEST(Lv2Ui, RefusesWithoutWhatItNeeds) {
  Lv2UiLibrary library(VORLEN_LV2_BUNDLE_PATH);
  ASSERT_NE(library.entry, nullptr) << library.error;
  const LV2UI_Descriptor *ui = library.entry(0);
  ASSERT_NE(ui, nullptr);
  EXPECT_STREQ(ui->URI, kUiUri);
  EXPECT_EQ(library.entry(1), nullptr);
  ASSERT_NE(ui->extension_data(LV2_UI__idleInterface), nullptr);
  ASSERT_NE(ui->extension_data(LV2_UI__showInterface), nullptr);

  SharedInstance shared{reinterpret_cast<AudioUnit>(0x1)}; // never used: each row refuses first
  SharedInstance noUnit{nullptr};
  LV2_Feature parent{LV2_UI__parent, reinterpret_cast<void *>(0x1234)};
  LV2_Feature access{LV2_INSTANCE_ACCESS_URI, &shared};
  LV2_Feature accessWithoutUnit{LV2_INSTANCE_ACCESS_URI, &noUnit};
  LV2_Feature idle{LV2_UI__idleInterface, nullptr};
  struct Row {
    const char *name;
    const char *plugin;
    std::vector<const LV2_Feature *> features;
  } rows[] = {
      {"another plug-in", "urn:example:other", {&parent, &access, &idle}},
      {"no features", kPluginUri, {}},
      {"no instance access", kPluginUri, {&parent, &idle}},
      {"instance access without a unit", kPluginUri, {&parent, &accessWithoutUnit, &idle}},
  };
  for (Row &row : rows) {
    SCOPED_TRACE(row.name);
    row.features.push_back(nullptr);
    LV2UI_Widget widget = nullptr;
    testing::internal::CaptureStderr();
    LV2UI_Handle h = ui->instantiate(ui, row.plugin, VORLEN_LV2_BUNDLE_PATH, nullptr, nullptr,
                                     &widget, row.features.data());
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(widget, nullptr);
    EXPECT_NE(message.find("vorlen.lv2 UI: "), std::string::npos) << message;
  }

  // No parent window and no idle feature: a UI for the show interface, with
  // no widget; it makes no window before show().
  for (bool withIdle : {true, false}) {
    SCOPED_TRACE(withIdle ? "no parent window" : "no parent window, no idle feature");
    std::vector<const LV2_Feature *> features = {&access};
    if (withIdle)
      features.push_back(&idle);
    features.push_back(nullptr);
    LV2UI_Widget widget = reinterpret_cast<LV2UI_Widget>(0x1);
    LV2UI_Handle h = ui->instantiate(ui, kPluginUri, VORLEN_LV2_BUNDLE_PATH, nullptr, nullptr,
                                     &widget, features.data());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(widget, nullptr);
    ui->cleanup(h);
  }
}

} // namespace
