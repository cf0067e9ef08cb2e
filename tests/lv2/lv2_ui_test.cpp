// The UI refuses cleanly (NULL, and a message) when the host lacks what it
// needs: the panel lives in the host's window and finds its effect in the
// same process. No X server is needed: each refusal comes before a window.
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
      {"no parent window", kPluginUri, {&access, &idle}},
      {"no instance access", kPluginUri, {&parent, &idle}},
      {"instance access without a unit", kPluginUri, {&parent, &accessWithoutUnit, &idle}},
      {"no idle interface", kPluginUri, {&parent, &access}},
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
}

} // namespace
