// Files and leaks: the controller map shared by all instances stays intact
// when many instances close at once from two threads, and a missing,
// unusable or read-only configuration folder leaves the effect working
// without a word on the render path. (LeakSanitizer watches the whole suite
// in the sanitizer build.)
#include "support/config_folder.h"
#include "support/echo_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using testhost::ConfigFolder;
using testhost::EchoHost;
using testhost::Healthy;

namespace fs = std::filesystem;

namespace {

const char *const kMap =
    "Swell=20\nSustain=21\nGain 1=22\nGain 2=23\nHead 1=24\nHead 2=25\nHead 3=26\nHack=27\n";

// Every file in the map's folder other than the map: leftovers of a write.
std::vector<std::string> Strays(const ConfigFolder &config) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(fs::path(config.Path()) / "Vorlen", ec))
    if (e.path().filename() != "Vorlen.dat")
      out.push_back(e.path().filename().string());
  return out;
}

TEST(MapFile, IntactAfterFiftyInstancesCloseFromTwoThreadsAtOnce) {
  ConfigFolder config;
  config.WriteMap(kMap);
  std::vector<AudioUnit> units(50);
  for (AudioUnit &u : units)
    ASSERT_EQ(OpenAComponent(testhost::VorlenComponent(), &u), noErr);

  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  auto closeHalf = [&](size_t first) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (size_t i = first; i < units.size(); i += 2)
      if (CloseComponent(units[i]) != noErr)
        failures.fetch_add(1);
  };
  std::thread a(closeHalf, 0), b(closeHalf, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(config.ReadMap(), kMap);
  EXPECT_TRUE(Strays(config).empty()) << Strays(config).front();

  // A new instance still reads every mapping: controller 20 + i drives parameter i.
  EchoHost host(44100.0, 512);
  ASSERT_EQ(host.Initialize(), noErr);
  for (UInt32 i = 0; i < 8; ++i)
    ASSERT_EQ(MusicDeviceMIDIEvent(host.unit, 0xB0, 20 + i, 127, 0), noErr);
  ASSERT_EQ(host.Render(512), noErr);
  for (AudioUnitParameterID id = 0; id < 8; ++id)
    EXPECT_EQ(host.Parameter(id), 1.0f) << "parameter " << id;
}

// The effect renders its echo and answers MIDI whatever state its
// configuration folder is in, and its render path writes nothing.
TEST(MapFile, UnusableConfigurationFolderLeavesTheEffectWorking) {
  struct Row {
    const char *name;
    int kind; // 0 missing, 1 a regular file in the folder's place, 2 read-only with a map
  };
  for (Row row : {Row{"missing folder", 0}, Row{"a file where the folder should be", 1},
                  Row{"read-only folder and map", 2}}) {
    SCOPED_TRACE(row.name);
    ConfigFolder owner;
    std::unique_ptr<ConfigFolder> config;
    if (row.kind == 0) {
      config = std::make_unique<ConfigFolder>(owner.Path() + "/not/made/yet");
    } else if (row.kind == 1) {
      std::ofstream(owner.Path() + "/plain-file") << "x";
      config = std::make_unique<ConfigFolder>(owner.Path() + "/plain-file");
    } else {
      owner.WriteMap(kMap);
      fs::permissions(owner.MapPath(), fs::perms::owner_read | fs::perms::group_read);
      fs::permissions(owner.Path() + "/Vorlen", fs::perms::owner_read | fs::perms::owner_exec);
    }
    {
      EchoHost host(44100.0, 1024);
      ASSERT_EQ(host.Initialize(), noErr);
      host.Noise(0.5f);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      OSStatus r = noErr;
      bool healthy = true;
      for (int b = 0; b < 50 && r == noErr; ++b) {
        MusicDeviceMIDIEvent(host.unit, 0xB0, 21, 127, 0); // Sustain, when mapped
        r = host.Render(1024);
        healthy = healthy && Healthy(host.Out(0), 1024) && Healthy(host.Out(1), 1024);
      }
      const std::string out = testing::internal::GetCapturedStdout();
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(r, noErr);
      EXPECT_TRUE(healthy);
      EXPECT_EQ(out + err, "") << "the render path reports nothing";
      EXPECT_EQ(host.Parameter(1), row.kind == 2 ? 1.0f : 0.5f) << "the mapping applies when read";
    }
    if (row.kind == 2) {
      EXPECT_EQ(owner.ReadMap(), kMap) << "the read-only map is kept";
    }
  }
}

} // namespace
