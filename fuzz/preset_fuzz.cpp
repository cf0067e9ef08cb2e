// The .aupreset path of the vorlen host: arbitrary bytes as a preset file,
// shown by `vorlen preset show` and restored before a render as `vorlen
// render --preset` does, through the component bundle loaded at run time.
// A file the host cannot take must end in its one-line error (CliError);
// a preset it takes must give finite audio.
#include "Cli.h"
#include "Commands.h"
#include "HostUnit.h"
#include "Render.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

std::string gFolder;

// One second of a soft stereo tone.
class ToneSource : public vorlen::StereoSource {
public:
  size_t Read(float *l, float *r, size_t n) override {
    size_t k = 0;
    for (; k < n && done_ < 44100; ++k, ++done_) {
      l[k] = 0.5f * float(std::sin(0.01 * double(done_)));
      r[k] = -l[k];
    }
    return k;
  }
  double SampleRate() const override { return 44100.0; }
  int64_t Frames() const override { return 44100; }

private:
  int64_t done_ = 0;
};

class FiniteSink : public vorlen::StereoSink {
public:
  void Write(const float *l, const float *r, size_t n) override {
    for (size_t k = 0; k < n; ++k)
      if (!std::isfinite(l[k]) || !std::isfinite(r[k]))
        Fail("a preset the host takes gives finite audio");
  }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/vorlen-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data()))
    Fail("a temporary folder can be made");
  gFolder = pattern;
  setenv("XDG_CONFIG_HOME", gFolder.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
  });
  // `preset show` prints to the standard output: keep the fuzzer's log readable.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = gFolder + "/input.aupreset";
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    if (!file)
      Fail("the preset file can be written");
  }
  const std::string component = VORLEN_FUZZ_COMPONENT;
  try {
    vorlen::PresetCommand({"show", path}, component);
  } catch (const vorlen::CliError &e) {
    if (e.message.empty() || e.message.find('\n') != std::string::npos)
      Fail("a refused preset is reported in one line");
  }
  try {
    vorlen::HostUnit unit(component);
    vorlen::CFHolder<CFPropertyListRef> preset = vorlen::ReadPropertyListFile(path);
    ToneSource source;
    FiniteSink sink;
    vorlen::RenderSettings settings;
    settings.seed = 1;
    settings.tail.automatic = false;
    settings.tail.seconds = 0.5;
    vorlen::RenderThrough(unit, source, sink, settings, {}, [&](vorlen::HostUnit &u) {
      vorlen::Check(u.RestoreState(preset.get()), path);
    });
  } catch (const vorlen::CliError &e) {
    if (e.message.empty() || e.message.find('\n') != std::string::npos)
      Fail("a refused preset is reported in one line");
  }
  return 0;
}
