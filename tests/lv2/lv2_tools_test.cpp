// The built bundle through the LV2 tools a user or packager runs: sordi
// parses every description file, lv2_validate finds no error, and lv2apply
// renders a click through the plug-in, whose echo returns near the third
// head's delay.
#include "VorlenLv2.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string output; // standard output and error together
};

Result RunCommand(const std::string &command) {
  Result r{-1, ""};
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    r.output.append(buf, n);
  r.status = pclose(p);
  return r;
}

std::vector<fs::path> DescriptionFiles() {
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(VORLEN_LV2_BUNDLE_PATH))
    if (e.path().extension() == ".ttl")
      files.push_back(e.path());
  return files;
}

TEST(Lv2Tools, EveryDescriptionFileParses) {
  const auto files = DescriptionFiles();
  ASSERT_EQ(files.size(), 3u) << "manifest, plug-in and presets";
  for (const fs::path &f : files) {
    // The file's own URI is the base of its relative references.
    Result r = RunCommand("sordi '" + f.string() + "' 'file://" + f.string() + "' >/dev/null");
    EXPECT_EQ(r.status, 0) << f << ":\n" << r.output;
  }
}

TEST(Lv2Tools, ValidatorFindsNoErrors) {
  std::string command = "lv2_validate";
  for (const fs::path &f : DescriptionFiles())
    command += " '" + f.string() + "'";
  Result r = RunCommand(command);
  // Its exit status says nothing about the result: read the summary line.
  EXPECT_NE(r.output.find("Found 0 errors"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("error:"), std::string::npos) << r.output;
}

// A click one second in, at 48 kHz; lv2apply gives the plug-in no features.
TEST(Lv2Tools, Lv2applyRendersTheEchoOfAClick) {
  constexpr int kRate = 48000;
  constexpr sf_count_t kFrames = 3 * kRate, kClick = kRate;
  const fs::path dir = fs::path(VORLEN_BINARY_DIR) / "test-output" / "lv2apply";
  fs::create_directories(dir);
  const fs::path in = dir / "click.wav", out = dir / "echo.wav";
  {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(in.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> frames(size_t(kFrames) * 2, 0.0f);
    frames[size_t(kClick) * 2] = frames[size_t(kClick) * 2 + 1] = 1.0f;
    ASSERT_EQ(sf_writef_float(f, frames.data(), kFrames), kFrames);
    sf_close(f);
  }
  fs::remove(out);
  Result r =
      RunCommand(std::string("env ") + VORLEN_TOOL_ENV + " LV2_PATH='" +
                 fs::path(VORLEN_LV2_BUNDLE_PATH).parent_path().string() + "' lv2apply -i '" +
                 in.string() + "' -o '" + out.string() + "' " + vorlen_lv2::kPluginUri);
  ASSERT_EQ(r.status, 0) << r.output;

  SF_INFO info{};
  SNDFILE *f = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << r.output;
  ASSERT_EQ(info.channels, 2);
  std::vector<float> frames(size_t(info.frames) * 2);
  ASSERT_EQ(sf_readf_float(f, frames.data(), info.frames), info.frames);
  sf_close(f);
  ASSERT_EQ(info.frames, kFrames);

  auto peak = [&](sf_count_t from, sf_count_t to, sf_count_t *where) {
    float best = 0;
    for (sf_count_t i = from; i < to; ++i)
      if (std::fabs(frames[size_t(i) * 2]) > best) {
        best = std::fabs(frames[size_t(i) * 2]);
        *where = i;
      }
    return best;
  };
  // The third head sits 0.341 s behind the recording point, plus up to 20
  // samples; wobble and flutter move it by a few tens of samples.
  const sf_count_t head3 = sf_count_t(0.341 * kRate);
  sf_count_t at = 0, atFloor = 0;
  const float floor = peak(kClick + 100, kClick + head3 - 200, &atFloor);
  const float echo = peak(kClick + head3 - 100, kClick + head3 + 120, &at);
  EXPECT_GT(echo, 20.0f * floor) << "echo " << echo << " at " << at - kClick << ", floor " << floor;
  EXPECT_NEAR(double(at - kClick), double(head3 + 10), 80.0);
}

} // namespace
