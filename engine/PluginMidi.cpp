// The MIDI controller map: control changes drive the parameters assigned to
// them, a learn armed from the panel captures the next controller, and the
// map is kept in a small text file shared by all instances:
//   $XDG_CONFIG_HOME/Vorlen/Vorlen.dat (~/.config/Vorlen/Vorlen.dat when unset)
// eight lines "<parameter name>=<controller>", read by position.
//
// processEvents runs on the render thread; the file is read at construction
// and written at destruction, on whatever thread does those.
#include "Plugin.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum { kMapFilenameSize = 256, kNameSize = 256 };

// The nearest single-precision value to 1/127.
constexpr float kControllerScale = 0.007874016f;

bool IsIgnoredController(unsigned c) {
  return c == 0 || c == 64 || c == 120 || c == 121 || c == 123;
}

// atoi's reading (white space, sign, digits up to the first other
// character, none gives 0) without its undefined overflow: clamped to 32 bits.
SInt32 ReadInteger(const char *text) {
  long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX)
    return INT32_MAX;
  if (v < INT32_MIN)
    return INT32_MIN;
  return SInt32(v);
}

} // namespace

// ------------------------------------------------------------ render thread

SInt32 CPlugin::processEvents(VstEvents *events) {
  if (!events)
    return 1;
  VstEvent **slots = VstEventSlots(events);
  for (SInt32 i = 0; i < events->numEvents; ++i) {
    VstEvent *event = slots[i];
    if (!event || event->type != kVstMidiType)
      continue;
    const VstMidiEvent *midi = reinterpret_cast<const VstMidiEvent *>(event);
    if ((UInt8(midi->midiData[0]) & 0xF0) != 0xB0)
      continue;
    const unsigned controller = UInt8(midi->midiData[1]);
    if (IsIgnoredController(controller))
      continue;

    // The panel publishes the target before it raises the flag.
    if (midiLearn.load(std::memory_order_acquire)) {
      SInt32 target = midiLearnParam.load(std::memory_order_relaxed);
      if (target >= 0 && target < kNumParams)
        midiCtrlMap[target].store(SInt32(controller), std::memory_order_relaxed);
      midiLearn.store(false, std::memory_order_release);
    }

    const float value = float(UInt8(midi->midiData[2])) * kControllerScale;
    for (SInt32 j = 0; j < kNumParams; ++j)
      if (midiCtrlMap[j].load(std::memory_order_relaxed) == SInt32(controller))
        setParameter(j, value);
  }
  return 1;
}

// ------------------------------------------------- construction / destruction

void CPlugin::GetMidiMapFilename() {
  midiMapFilename = new char[kMapFilenameSize];
  midiMapFilename[0] = 0;

  // The configuration folder: $XDG_CONFIG_HOME when it is an absolute path,
  // else ~/.config. Without either there is no map file.
  std::string base;
  const char *xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/')
      return;
    base = std::string(home) + "/.config";
  }
  int n = std::snprintf(midiMapFilename, kMapFilenameSize, "%s/Vorlen/%s.dat", base.c_str(),
                        "Vorlen");
  // A path that does not fit is no path at all.
  if (n < 0 || n >= kMapFilenameSize)
    midiMapFilename[0] = 0;
}

void CPlugin::OpenMidiCtrlMap() {
  if (!midiMapFilename || !midiMapFilename[0])
    return;
  std::ifstream file(midiMapFilename);
  if (!file)
    return;
  char name[kNameSize];
  std::string line;
  for (SInt32 i = 0; i < kNumParams; ++i) {
    if (!std::getline(file, line))
      break;
    name[0] = 0;
    getParameterName(i, name);
    name[kNameSize - 1] = 0;
    const size_t length = std::strlen(name);
    // Line i belongs to parameter i; a line that is only the name has no value.
    if (line.size() > length && line.compare(0, length, name) == 0)
      midiCtrlMap[i].store(ReadInteger(line.c_str() + length + 1), std::memory_order_relaxed);
  }
}

void CPlugin::SaveConfiguration() {
  if (!midiMapFilename || !midiMapFilename[0] || !midiCtrlMap)
    return;
  const std::filesystem::path path(midiMapFilename);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return;

  // Write a temporary file in the same folder and rename it over the map,
  // so that a reader never sees a torn or empty file.
  std::string temp = path.string() + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0)
    return;
  fchmod(fd, 0644);
  FILE *file = fdopen(fd, "w");
  if (!file) {
    close(fd);
    unlink(temp.c_str());
    return;
  }
  bool ok = true;
  char name[kNameSize];
  for (SInt32 i = 0; i < kNumParams; ++i) {
    name[0] = 0;
    getParameterName(i, name);
    name[kNameSize - 1] = 0;
    if (std::fprintf(file, "%s=%d\n", name, int(midiCtrlMap[i].load(std::memory_order_relaxed))) < 0)
      ok = false;
  }
  if (std::fflush(file) != 0 || fsync(fileno(file)) != 0)
    ok = false;
  if (std::fclose(file) != 0)
    ok = false;
  if (!ok || std::rename(temp.c_str(), midiMapFilename) != 0)
    unlink(temp.c_str());
}
