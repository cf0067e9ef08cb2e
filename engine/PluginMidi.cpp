// The MIDI controller map: control changes drive the parameters assigned to
// them, a learn armed from the panel captures the next controller, and the
// map is kept in a small text file shared by all instances:
//   $XDG_CONFIG_HOME/Vorlen/Vorlen.dat (~/.config/Vorlen/Vorlen.dat when unset)
// eight lines "<parameter name>=<controller>", read by name.
//
// processEvents runs on the render thread. The file is read at construction;
// it is written only when the map changed since then (a learn, a cleared
// assignment), by the map saver's thread within a fifth of a second and at
// destruction, never by the render thread (the saver's thread starts with the
// first learn armed or assignment cleared on a panel, and stops when the last
// instance closes). Only the entries this instance changed since it last read
// or wrote them are written over what the file holds then, and the read,
// merge and rename hold a lock on the file's folder (flock), so instances in
// any number of processes keep each other's learns. A file without write
// permission, or too large to be a map, is left alone; a symbolic link is
// followed and its target replaced.
#include "Plugin.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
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

// The real file is under 200 bytes. A larger one is not read (the instance
// keeps its defaults) and never written over: opening an instance costs one
// small read whatever lies at the path.
constexpr size_t kMapFileLimit = 64 * 1024;

// How long a save waits for another process's save to finish before it
// leaves the change for the saver's next pass. A save holds the lock for
// one small read, one small write and two fsyncs.
constexpr auto kMapLockPatience = std::chrono::seconds(2);

enum class MapFile {
  Missing,  // nothing at the path (or no folder): the map is written afresh
  Read,     // text holds the whole file
  Unusable, // not a plain file, unreadable, or over kMapFileLimit: left alone
};

// Reads the file `name` in the open folder `folder` (AT_FDCWD: a path) into
// `text`: at most kMapFileLimit bytes, without blocking on what is not a
// plain file (a FIFO at the path is unusable, and so is a folder).
MapFile ReadMapText(int folder, const char *name, std::string &text) {
  text.clear();
  const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? MapFile::Missing : MapFile::Unusable;
  struct stat info;
  MapFile result = MapFile::Read;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || size_t(info.st_size) > kMapFileLimit)
    result = MapFile::Unusable;
  char chunk[4096];
  while (result == MapFile::Read) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      result = MapFile::Unusable;
    else if (n == 0)
      break;
    else if (text.size() + size_t(n) > kMapFileLimit) // it grew while read
      result = MapFile::Unusable;
    else
      text.append(chunk, size_t(n));
  }
  close(fd);
  if (result != MapFile::Read)
    text.clear();
  return result;
}

// A byte that carries a name on: "Swellington" names no parameter, while
// "Swell:12" and "Swell=12" both name Swell.
bool ContinuesName(unsigned char c) {
  return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// Reads map file text into map, by name: a line that begins with parameter
// i's name (exactly, case and all) followed by a separator sets entry i from
// the text after the separator (read as atoi reads it); the last such line
// wins. Lines naming nothing known are skipped; an entry without a line keeps
// its value.
void ParseMapText(CPlugin &effect, const std::string &text, SInt32 *map) {
  char names[kNumParams][CPlugin::kParamNameBytes];
  size_t lengths[kNumParams];
  for (SInt32 i = 0; i < kNumParams; ++i) {
    effect.getParameterName(i, names[i]);
    lengths[i] = std::strlen(names[i]);
  }
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos)
      end = text.size();
    const std::string_view line(text.data() + begin, end - begin);
    begin = end + 1;
    // The longest name the line begins with, so that no name hides another
    // that it begins.
    SInt32 found = -1;
    for (SInt32 i = 0; i < kNumParams; ++i)
      if (lengths[i] > 0 && line.size() > lengths[i] &&
          line.compare(0, lengths[i], names[i]) == 0 && !ContinuesName(UInt8(line[lengths[i]])) &&
          (found < 0 || lengths[i] > lengths[found]))
        found = i;
    if (found >= 0)
      map[found] = ReadInteger(std::string(line.substr(lengths[found] + 1)).c_str());
  }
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
  std::string text;
  if (ReadMapText(AT_FDCWD, midiMapFilename, text) != MapFile::Read)
    return;
  SInt32 map[kNumParams];
  std::copy(midiMapSaved, midiMapSaved + kNumParams, map);
  ParseMapText(*this, text, map);
  for (SInt32 i = 0; i < kNumParams; ++i) {
    midiCtrlMap[i].store(map[i], std::memory_order_relaxed);
    midiMapSaved[i] = map[i];
  }
}

namespace {

// The map's folder, open and locked against the saves of other processes
// (flock on the folder itself, so no lock file is left beside the map). A
// folder whose file system refuses locks is used unlocked, as the map was
// always written before; a lock held past kMapLockPatience is not waited for.
class MapFolder {
public:
  explicit MapFolder(const std::filesystem::path &folder)
      : fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd < 0)
      return;
    const auto giveUp = std::chrono::steady_clock::now() + kMapLockPatience;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        return;
      }
      if (errno == EINTR)
        continue;
      if (errno != EWOULDBLOCK) {
        usable = true; // no locks here: unlocked, as before
        return;
      }
      if (std::chrono::steady_clock::now() >= giveUp)
        return;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(16));
    }
  }
  ~MapFolder() {
    if (fd >= 0)
      close(fd); // and the lock with it
  }
  MapFolder(const MapFolder &) = delete;
  MapFolder &operator=(const MapFolder &) = delete;

  bool Usable() const { return locked || usable; }
  bool Locked() const { return locked; }
  const int fd;

private:
  bool locked = false;
  bool usable = false;
};

// The temporary file of this process beside the map: "<map>.<pid>.tmp". Only
// a save holding the folder's lock makes one, and it is renamed or removed
// before the lock is let go, so one found under the lock was left by a
// process that died saving.
std::string TemporaryName(const std::string &map, pid_t pid) {
  return map + "." + std::to_string(pid) + ".tmp";
}

bool IsTemporaryName(std::string_view name, std::string_view map) {
  if (name.size() <= map.size() + 5 || name.compare(0, map.size(), map) != 0 ||
      name[map.size()] != '.' || !name.ends_with(".tmp"))
    return false;
  const std::string_view pid = name.substr(map.size() + 1, name.size() - map.size() - 5);
  return std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void RemoveLeftTemporaries(int folder, const std::string &map) {
  const int listFd = dup(folder);
  if (listFd < 0)
    return;
  DIR *list = fdopendir(listFd);
  if (!list) {
    close(listFd);
    return;
  }
  rewinddir(list);
  std::vector<std::string> left;
  while (const dirent *entry = readdir(list))
    if (IsTemporaryName(entry->d_name, map))
      left.emplace_back(entry->d_name);
  closedir(list);
  for (const std::string &name : left)
    unlinkat(folder, name.c_str(), 0);
}

// Writes all of `data` to fd; false on any error.
bool WriteAll(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  return true;
}

} // namespace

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
  // Whatever happens below but a lock that stays taken, these entries are
  // done with: written, or not ours to write.
  auto settle = [&] { std::copy(current, current + kNumParams, midiMapSaved); };

  const std::filesystem::path target = FollowLinks(midiMapFilename);
  const std::string name = target.filename().string();
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec)
    return;
  // Read, merge and rename under the folder's lock: a save in another
  // process waits for this one and merges into what it wrote.
  MapFolder folder(target.parent_path());
  if (!folder.Usable())
    return; // tried again at the saver's next pass
  if (folder.Locked())
    RemoveLeftTemporaries(folder.fd, name);

  struct stat info;
  const bool exists = fstatat(folder.fd, name.c_str(), &info, 0) == 0;
  // A file nobody may write (or this user may not) is left as it is, and so
  // is anything that is not a plain file.
  if (exists && (!S_ISREG(info.st_mode) || !(info.st_mode & 0222) ||
                 faccessat(folder.fd, name.c_str(), W_OK, 0) != 0)) {
    settle();
    return;
  }
  // What the file holds now (another instance may have written it), with
  // the entries this instance changed. A file that cannot be read whole
  // (too large, unreadable) is left as it is rather than replaced.
  std::string text;
  const MapFile found = ReadMapText(folder.fd, name.c_str(), text);
  if (found == MapFile::Unusable) {
    settle();
    return;
  }
  SInt32 merged[kNumParams];
  std::copy(midiMapSaved, midiMapSaved + kNumParams, merged);
  ParseMapText(*this, text, merged);
  for (SInt32 i = 0; i < kNumParams; ++i)
    if (current[i] != midiMapSaved[i])
      merged[i] = current[i];

  text.clear();
  char line[kParamNameBytes + 16];
  for (SInt32 i = 0; i < kNumParams; ++i) {
    getParameterName(i, line);
    text += line;
    text += '=';
    text += std::to_string(merged[i]);
    text += '\n';
  }

  // Write a temporary file in the target's folder and rename it over the
  // target, so that a reader never sees a torn or empty file; the folder is
  // synced so that the rename itself survives a crash.
  const std::string temp = TemporaryName(name, getpid());
  const int fd =
      openat(folder.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  bool ok = fchmod(fd, exists ? (info.st_mode & 07777) : 0644) == 0;
  ok = ok && WriteAll(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && renameat(folder.fd, temp.c_str(), folder.fd, name.c_str()) == 0;
  if (!ok) {
    unlinkat(folder.fd, temp.c_str(), 0);
    return;
  }
  fsync(folder.fd);
  settle();
}
