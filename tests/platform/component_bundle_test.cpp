// The Component Manager with component bundles: a component whose entry is in
// a module of its own (the echo's view, on the window system) is registered
// without loading that module, which is loaded when the component is first
// opened; a module or entry that is not there is refused with the reason.
#include <AudioUnit/AudioUnit.h>
#include <VorlenIdentity.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kLinux = fs::path(VORLEN_BUNDLE_PATH) / "Contents" / "Linux";

// Whether the process holds the shared object (by path or by name).
bool Loaded(const std::string &file) {
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle)
    dlclose(handle);
  return handle != nullptr;
}

Component Find(OSType type, OSType subtype, OSType manufacturer = kVorlenManufacturer) {
  ComponentDescription d{type, subtype, manufacturer, 0, 0};
  return FindNextComponent(nullptr, &d);
}

TEST(ComponentBundle, TheViewModuleIsLoadedWhenTheViewIsFirstOpened) {
  const std::string panel = (kLinux / "VorlenPanel.so").string();
  ASSERT_FALSE(Loaded(panel)) << "the panel is loaded before the test";
  ASSERT_EQ(RegisterComponentBundleAtPath(VORLEN_BUNDLE_PATH), 2) << ComponentRegistrationError();
  Component effect = Find(kVorlenType, kVorlenSubType);
  Component view = Find(kVorlenViewType, kVorlenSubType);
  ASSERT_NE(effect, nullptr);
  ASSERT_NE(view, nullptr);

  // The effect opens and initialises without the panel or the window system.
  AudioUnit unit = nullptr;
  ASSERT_EQ(OpenAComponent(effect, &unit), noErr);
  EXPECT_EQ(AudioUnitInitialize(unit), noErr);
  EXPECT_FALSE(Loaded(panel));
  EXPECT_FALSE(Loaded("libvorlen_platform_ui.so"));

  ComponentInstance first = nullptr, second = nullptr;
  ASSERT_EQ(OpenAComponent(view, &first), noErr) << ComponentRegistrationError();
  EXPECT_TRUE(Loaded(panel));
  ASSERT_EQ(OpenAComponent(view, &second), noErr);
  // Each instance holds a view object of its own.
  EXPECT_NE(GetComponentInstanceStorage(first), nullptr);
  EXPECT_NE(GetComponentInstanceStorage(second), nullptr);
  EXPECT_NE(GetComponentInstanceStorage(first), GetComponentInstanceStorage(second));
  EXPECT_EQ(CloseComponent(second), noErr);
  EXPECT_EQ(CloseComponent(first), noErr);
  EXPECT_EQ(CloseComponent(unit), noErr);
  UnregisterComponent(view);
  UnregisterComponent(effect);
}

// A bundle made for the test: the echo's executable under the name it gives,
// and module files beside it: a link to the same executable (which holds no
// view entry) and a file that is no shared object.
class TestBundle {
public:
  explicit TestBundle(const std::string &components) {
    fs::path base = fs::path(VORLEN_BINARY_DIR) / "test-config";
    fs::create_directories(base);
    std::string pattern = (base / "bundle-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "Contents" / "Linux");
    fs::create_symlink(kLinux / "Vorlen.so", root_ / "Contents" / "Linux" / "Vorlen.so");
    fs::create_symlink(kLinux / "Vorlen.so", root_ / "Contents" / "Linux" / "NoView.so");
    std::ofstream(root_ / "Contents" / "Linux" / "Broken.so") << "not a shared object\n";
    std::ofstream(root_ / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>Vorlen.so</string>"
           "<key>AudioComponents</key><array>"
        << components << "</array></dict></plist>\n";
  }
  ~TestBundle() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Path() const { return root_.string(); }

private:
  fs::path root_;
};

std::string Entry(const char *type, const char *subtype, const char *factory,
                  const char *executable) {
  std::string d = std::string("<dict><key>type</key><string>") + type +
                  "</string><key>subtype</key><string>" + subtype +
                  "</string><key>manufacturer</key><string>Tst0</string>"
                  "<key>name</key><string>test</string><key>factoryFunction</key><string>" +
                  factory + "</string>";
  if (executable)
    d += std::string("<key>executable</key><string>") + executable + "</string>";
  return d + "</dict>";
}

TEST(ComponentBundle, AMissingModuleOrEntryIsRefusedWithTheReason) {
  struct Case {
    const char *what;
    const char *executable;
    long registered;    // what the registration answers
    OSErr opened;       // what opening the view answers, once registered
    const char *reason; // in ComponentRegistrationError
  } cases[] = {
      {"no such module", "Missing.so", 1, 0, "Missing.so: no such module in the bundle"},
      {"a module outside the executables folder", "../Info.plist", 1, 0,
       "no such module in the bundle"},
      {"the executables folder's parent", "..", 1, 0, "no such module in the bundle"},
      {"a module without the entry", "NoView.so", 2, -2801,
       "NoView.so: no entry CPluginEditorEntry"},
      {"a module that does not load", "Broken.so", 2, -2801, "Broken.so: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestBundle bundle(Entry("aumf", "Tmd1", "CPluginEntry", nullptr) +
                      Entry("auvw", "Tmd1", "CPluginEditorEntry", c.executable));
    EXPECT_EQ(RegisterComponentBundleAtPath(bundle.Path().c_str()), c.registered);
    Component effect = Find(kAudioUnitType_MusicEffect, MakeFourCC("Tmd1"), MakeFourCC("Tst0"));
    Component view =
        Find(kAudioUnitCarbonViewComponentType, MakeFourCC("Tmd1"), MakeFourCC("Tst0"));
    EXPECT_NE(effect, nullptr);
    if (c.registered == 1) {
      EXPECT_EQ(view, nullptr);
      EXPECT_NE(std::string(ComponentRegistrationError()).find(c.reason), std::string::npos)
          << ComponentRegistrationError();
    } else if (view) {
      ComponentInstance instance = reinterpret_cast<ComponentInstance>(1);
      EXPECT_EQ(OpenAComponent(view, &instance), c.opened);
      EXPECT_EQ(instance, nullptr);
      EXPECT_NE(std::string(ComponentRegistrationError()).find(c.reason), std::string::npos)
          << ComponentRegistrationError();
      // A later open tries again and is refused again.
      EXPECT_EQ(OpenAComponent(view, &instance), c.opened);
      UnregisterComponent(view);
    } else {
      ADD_FAILURE() << "the view is not registered";
    }
    UnregisterComponent(effect);
  }
}

} // namespace
