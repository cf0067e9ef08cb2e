// The MIDI controller map: control changes drive the parameters assigned to
// them, a learn armed from the panel captures the next controller, and the
// map is kept in a small text file shared by all instances:
//   $XDG_CONFIG_HOME/Vorlen/Vorlen.dat (~/.config/Vorlen/Vorlen.dat when unset)
// eight lines "<parameter name>=<controller>", read by position.
//
// processEvents runs on the render thread. The file is read at construction;
// it is written only when the map changed since then (a learn, a cleared
// assignment), by the map saver's thread within a fifth of a second and at
// destruction, never by the render thread (the saver's thread starts with the
// first learn armed or assignment cleared on a panel, and stops when the last
// instance closes). Only the entries this instance
// changed are written over what the file holds then, so instances sharing the
// file keep each other's learns. A file without write permission is left
// alone; a symbolic link is followed and its target replaced.
#include "Plugin.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum { kMapFilenameSize = 256 };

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
  // Most blocks bring no MIDI: out before anything else is set up.
  if (!events || events->numEvents <= 0)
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
  int n =
      std::snprintf(midiMapFilename, kMapFilenameSize, "%s/Vorlen/%s.dat", base.c_str(), "Vorlen");
  // A path that does not fit is no path at all.
  if (n < 0 || n >= kMapFilenameSize)
    midiMapFilename[0] = 0;
}

namespace {

// Reads the map file into map: line i belongs to parameter i and sets its
// entry when it begins with the parameter's name; other lines and missing
// lines leave their entries as they are. False when the file cannot be read.
bool ReadMapFile(CPlugin &effect, const char *path, SInt32 *map) {
  std::ifstream file(path);
  if (!file)
    return false;
  char name[CPlugin::kParamNameBytes];
  std::string line;
  for (SInt32 i = 0; i < kNumParams; ++i) {
    if (!std::getline(file, line))
      break;
    effect.getParameterName(i, name);
    const size_t length = std::strlen(name);
    // A line that is only the name has no value.
    if (line.size() > length && line.compare(0, length, name) == 0)
      map[i] = ReadInteger(line.c_str() + length + 1);
  }
  return true;
}

// The file a path names once symbolic links are followed (at most 40 of
// them, as the system does); the path itself when it is no link.
std::filesystem::path FollowLinks(std::filesystem::path path) {
  std::error_code ec;
  for (int hop = 0; hop < 40 && std::filesystem::is_symlink(path, ec); ++hop) {
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec)
      break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// Every open instance, visited five times a second by a thread that runs only
// while it may have something to save: it starts when a panel first arms a
// learn or clears an assignment (the only ways the map changes), and stops
// when the last instance closes. A process that opens and closes instances
// without learning never has it, and nothing of it survives a fork.
class MapSaver {
public:
  static MapSaver &Instance() {
    static MapSaver saver;
    return saver;
  }
  void Add(CPlugin *effect) {
    std::lock_guard<std::mutex> lock(mutex);
    effects.push_back(effect);
  }
  void Watch() {
    std::lock_guard<std::mutex> lock(mutex);
    if (running != 0 || effects.empty())
      return;
    // With none running the last thread was handed to Remove or the
    // destructor, which join it: `thread` is free.
    running = ++generation;
    thread = std::thread([this, mine = running] { Run(mine); });
    pthread_setname_np(thread.native_handle(), kMapSaverThreadName);
  }
  void Remove(CPlugin *effect) {
    std::thread finished;
    {
      std::lock_guard<std::mutex> lock(mutex);
      std::erase(effects, effect);
      effect->SaveConfiguration();
      if (effects.empty()) {
        running = 0;
        finished = std::move(thread);
      }
    }
    wake.notify_all();
    done.notify_all();
    if (finished.joinable())
      finished.join();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    if (running == 0 || effects.empty())
      return;
    // Passes run under the lock: the next one starts after this call.
    const UInt64 target = passes + 1;
    wake.notify_all();
    done.wait(lock, [&] { return passes >= target || running == 0; });
  }
  ~MapSaver() {
    std::thread finished;
    {
      std::lock_guard<std::mutex> lock(mutex);
      running = 0;
      finished = std::move(thread);
    }
    wake.notify_all();
    if (finished.joinable())
      finished.join();
  }

private:
  // The thread of generation `mine`: it ends once `running` names another.
  void Run(UInt64 mine) {
    std::unique_lock<std::mutex> lock(mutex);
    while (running == mine) {
      wake.wait_for(lock, std::chrono::milliseconds(200));
      if (running != mine)
        break;
      for (CPlugin *effect : effects)
        effect->SaveConfiguration();
      ++passes;
      done.notify_all();
    }
  }

  std::mutex mutex;
  std::condition_variable wake, done;
  std::vector<CPlugin *> effects;
  std::thread thread;
  UInt64 passes = 0;
  UInt64 generation = 0;
  UInt64 running = 0; // the generation of the thread that should run; 0: none
};

} // namespace

void StartSavingMidiMap(CPlugin *effect) { MapSaver::Instance().Add(effect); }
void StopSavingMidiMap(CPlugin *effect) { MapSaver::Instance().Remove(effect); }
void CPlugin::ExpectMidiMapChange() { MapSaver::Instance().Watch(); }
void CPlugin::WaitForMapSaver() { MapSaver::Instance().Wait(); }

void CPlugin::OpenMidiCtrlMap() {
  for (SInt32 i = 0; i < kNumParams; ++i)
    midiMapSaved[i] = midiCtrlMap[i].load(std::memory_order_relaxed);
  if (!midiMapFilename || !midiMapFilename[0])
    return;
  SInt32 map[kNumParams];
  std::copy(midiMapSaved, midiMapSaved + kNumParams, map);
  if (!ReadMapFile(*this, midiMapFilename, map))
    return;
  for (SInt32 i = 0; i < kNumParams; ++i) {
    midiCtrlMap[i].store(map[i], std::memory_order_relaxed);
    midiMapSaved[i] = map[i];
  }
}

void CPlugin::SaveConfiguration() {
  if (!midiMapFilename || !midiMapFilename[0] || !midiCtrlMap)
    return;
  SInt32 current[kNumParams];
  bool changed = false;
  for (SInt32 i = 0; i < kNumParams; ++i) {
    current[i] = midiCtrlMap[i].load(std::memory_order_relaxed);
    changed = changed || current[i] != midiMapSaved[i];
  }
  if (!changed)
    return;

  const std::filesystem::path target = FollowLinks(midiMapFilename);
  struct stat info;
  const bool exists = stat(target.c_str(), &info) == 0;
  // A file nobody may write (or this user may not) is left as it is, and so
  // is anything that is not a plain file.
  if (exists &&
      (!S_ISREG(info.st_mode) || !(info.st_mode & 0222) || access(target.c_str(), W_OK) != 0)) {
    std::copy(current, current + kNumParams, midiMapSaved);
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec)
    return;

  // What the file holds now (another instance may have written it), with
  // the entries this instance changed.
  SInt32 merged[kNumParams];
  std::copy(midiMapSaved, midiMapSaved + kNumParams, merged);
  if (exists)
    ReadMapFile(*this, target.c_str(), merged);
  for (SInt32 i = 0; i < kNumParams; ++i)
    if (current[i] != midiMapSaved[i])
      merged[i] = current[i];

  // Write a temporary file in the target's folder and rename it over the
  // target, so that a reader never sees a torn or empty file.
  std::string temp = target.string() + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0)
    return;
  fchmod(fd, exists ? (info.st_mode & 07777) : 0644);
  FILE *file = fdopen(fd, "w");
  if (!file) {
    close(fd);
    unlink(temp.c_str());
    return;
  }
  bool ok = true;
  char name[kParamNameBytes];
  for (SInt32 i = 0; i < kNumParams; ++i) {
    getParameterName(i, name);
    if (std::fprintf(file, "%s=%d\n", name, int(merged[i])) < 0)
      ok = false;
  }
  if (std::fflush(file) != 0 || fsync(fileno(file)) != 0)
    ok = false;
  if (std::fclose(file) != 0)
    ok = false;
  if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return;
  }
  std::copy(current, current + kNumParams, midiMapSaved);
}
