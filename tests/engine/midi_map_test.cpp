// The MIDI controller map: control changes sent through the host API move the
// parameters mapped to them, learns armed as the panel arms them capture the
// next controller, and the map file is read at open and written when the map
// changed: soon after a learn, and at close, by any number of processes.
// Every test points XDG_CONFIG_HOME at a folder of its own.
#include "../frame/render_fixture.h"

#include "Plugin.h"
#include "PluginEntry.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using rendertest::Host;

namespace {

constexpr float kStep = 0.007874016f; // 1/127 in single precision

const char *const kDefaultFile =
    "Swell=0\nSustain=0\nGain 1=0\nGain 2=0\nHead 1=0\nHead 2=0\nHead 3=0\nHack=0\n";

class MidiMap : public ::testing::Test {
protected:
  void SetUp() override {
    fs::path base = fs::path(VORLEN_BINARY_DIR) / "test-config";
    fs::create_directories(base);
    std::string pattern = (base / "midi-map-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    Save("XDG_CONFIG_HOME", savedXdg);
    Save("HOME", savedHome);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    host.reset();
    Restore("XDG_CONFIG_HOME", savedXdg);
    Restore("HOME", savedHome);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  fs::path MapPath() const { return fs::path(dir) / "Vorlen" / "Vorlen.dat"; }
  void WriteMap(const std::string &text) {
    fs::create_directories(MapPath().parent_path());
    std::ofstream(MapPath(), std::ios::binary) << text;
  }
  std::string ReadMap() const {
    std::ifstream f(MapPath(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Opens the effect (reading the map file) and initialises it.
  CPlugin *Open() {
    host.emplace(testhost::VorlenComponent(), 2, 2);
    EXPECT_EQ(host->Initialize(), noErr);
    return host->instance.Object<CPlugin>();
  }
  // Closes the effect (writing the map file).
  void Close() { host.reset(); }

  void Send(UInt32 status, UInt32 data1, UInt32 data2) {
    ASSERT_EQ(MusicDeviceMIDIEvent(host->unit, status, data1, data2, 0), noErr);
    ASSERT_EQ(host->Render(64), noErr); // the queue reaches the effect with the next block
  }
  float Param(AudioUnitParameterID id) {
    AudioUnitParameterValue v = -1;
    EXPECT_EQ(AudioUnitGetParameter(host->unit, id, kAudioUnitScope_Global, 0, &v), noErr);
    return v;
  }
  std::vector<float> Params() {
    std::vector<float> v;
    for (AudioUnitParameterID i = 0; i < kNumParams; ++i)
      v.push_back(Param(i));
    return v;
  }
  static std::vector<SInt32> Map(CPlugin *p) {
    std::vector<SInt32> v;
    for (int i = 0; i < kNumParams; ++i)
      v.push_back(p->midiCtrlMap[i].load());
    return v;
  }
  // As the panel arms a learn: the target first, then the flag.
  static void Arm(CPlugin *p, SInt32 k) {
    p->midiLearnParam.store(k, std::memory_order_relaxed);
    p->midiLearn.store(true, std::memory_order_release);
    p->ExpectMidiMapChange();
  }
  // As the panel clears an assignment.
  static void Clear(CPlugin *p, SInt32 k) {
    p->midiCtrlMap[k].store(0);
    p->ExpectMidiMapChange();
  }

  std::string dir;
  std::optional<Host> host;

private:
  static void Save(const char *name, std::optional<std::string> &slot) {
    if (const char *v = std::getenv(name))
      slot = v;
  }
  static void Restore(const char *name, const std::optional<std::string> &slot) {
    if (slot)
      setenv(name, slot->c_str(), 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> savedXdg, savedHome;
};

} // namespace

// ------------------------------------------------------------- control changes

TEST_F(MidiMap, WithoutAMapFileNoControllerMovesAnything) {
  CPlugin *p = Open();
  EXPECT_EQ(Map(p), std::vector<SInt32>(kNumParams, 0));
  const std::vector<float> before = Params();
  for (UInt32 c = 0; c < 128; ++c)
    ASSERT_EQ(MusicDeviceMIDIEvent(host->unit, 0xB0 | (c % 16), c, c % 2 ? 127 : 0, 0), noErr);
  ASSERT_EQ(host->Render(64), noErr);
  EXPECT_EQ(Params(), before);
}

TEST_F(MidiMap, AMappedControllerSetsItsParameterOnEveryChannel) {
  WriteMap("Swell=0\nSustain=0\nGain 1=7\n");
  Open();
  struct Case {
    UInt32 channel, value;
    float expected;
  } cases[] = {{0, 127, 1.0f}, {5, 0, 0.0f}, {15, 64, 64.0f * kStep}, {2, 100, 100.0f * kStep}};
  for (const Case &c : cases) {
    Send(0xB0 | c.channel, 7, c.value);
    EXPECT_EQ(Param(kGain1), c.expected) << "channel " << c.channel << " value " << c.value;
  }
  EXPECT_NEAR(64.0f * kStep, 0.50394, 1e-5);
}

TEST_F(MidiMap, ReservedControllersNeitherMoveAParameterNorCompleteALearn) {
  for (UInt32 c : {0u, 64u, 120u, 121u, 123u, 122u}) {
    SCOPED_TRACE(c);
    WriteMap("Swell=" + std::to_string(c) + "\n");
    CPlugin *p = Open();
    const float swell = Param(kSwell);
    Arm(p, kSustain);
    Send(0xB3, c, 100);
    if (c == 122) {
      EXPECT_EQ(Param(kSwell), 100.0f * kStep);
      EXPECT_FALSE(p->midiLearn.load());
      EXPECT_EQ(p->midiCtrlMap[kSustain].load(), 122);
      EXPECT_EQ(Param(kSustain), 100.0f * kStep);
    } else {
      EXPECT_EQ(Param(kSwell), swell);
      EXPECT_TRUE(p->midiLearn.load());
      EXPECT_EQ(p->midiCtrlMap[kSustain].load(), 0);
    }
    Close();
  }
}

TEST_F(MidiMap, MessagesOtherThanControlChangesAreSkipped) {
  WriteMap("Swell=7\n");
  CPlugin *p = Open();
  const std::vector<float> before = Params();
  Arm(p, kSustain);
  for (UInt32 status : {0x90u, 0x80u, 0xA0u, 0xC0u, 0xD0u, 0xE0u, 0x95u})
    Send(status, 7, 100);
  EXPECT_EQ(Params(), before);
  EXPECT_TRUE(p->midiLearn.load());

  // A list as only a faulty caller could build it: a missing entry and an
  // event of another type with control-change bytes.
  VstMidiEvent other{};
  other.type = 6;
  other.byteSize = 24;
  other.midiData[0] = char(0xB0);
  other.midiData[1] = 7;
  other.midiData[2] = 100;
  struct {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent *events[2];
  } list{2, 0, {nullptr, reinterpret_cast<VstEvent *>(&other)}};
  EXPECT_EQ(p->processEvents(reinterpret_cast<VstEvents *>(&list)), 1);
  EXPECT_EQ(Params(), before);
  EXPECT_TRUE(p->midiLearn.load());
}

// ---------------------------------------------------------------------- learn

TEST_F(MidiMap, TheLearningEventAlsoSetsTheNewlyAssignedParameter) {
  CPlugin *p = Open();
  Arm(p, kSustain);
  Send(0xB9, 74, 100);
  EXPECT_FALSE(p->midiLearn.load());
  EXPECT_EQ(p->midiCtrlMap[kSustain].load(), 74);
  EXPECT_EQ(Param(kSustain), 100.0f * kStep);
  Send(0xB0, 74, 0);
  EXPECT_EQ(Param(kSustain), 0.0f);
  EXPECT_EQ(Map(p), (std::vector<SInt32>{0, 74, 0, 0, 0, 0, 0, 0}));
}

TEST_F(MidiMap, OneControllerDrivesEveryParameterMappedToIt) {
  WriteMap("Swell=0\nSustain=0\nGain 1=7\nGain 2=7\n");
  CPlugin *p = Open();
  Send(0xB0, 7, 127);
  EXPECT_EQ(Param(kGain1), 1.0f);
  EXPECT_EQ(Param(kGain2), 1.0f);
  Clear(p, kGain1);
  Send(0xB0, 7, 0);
  EXPECT_EQ(Param(kGain1), 1.0f);
  EXPECT_EQ(Param(kGain2), 0.0f);
}

TEST_F(MidiMap, ReArmingReplacesTheTargetAndCancellingKeepsTheMap) {
  CPlugin *p = Open();
  Arm(p, kSwell);
  Arm(p, kHack);
  Send(0xB0, 20, 127);
  EXPECT_EQ(Map(p), (std::vector<SInt32>{0, 0, 0, 0, 0, 0, 0, 20}));
  Arm(p, kSwell);
  p->midiLearn.store(false); // cancelled from the panel
  Send(0xB0, 21, 127);
  EXPECT_EQ(Map(p), (std::vector<SInt32>{0, 0, 0, 0, 0, 0, 0, 20}));
}

// ------------------------------------------------------------------ map file

TEST_F(MidiMap, FirstLineReadings) {
  struct Case {
    const char *line;
    SInt32 entry;
  } cases[] = {
      {"Swell:12", 12},     // any separator character
      {"Swell = 12", 0},    // the text after the skipped character begins with "="
      {"swell=12", 0},      // case differs: unchanged
      {"Swell=12abc", 12},  //
      {"Swell=", 0},        //
      {"Swell", 0},         // the name alone: unchanged
      {"Swell=-3", -3},     // stored as read
      {"Swell=\t +42", 42}, // white space and a sign, as atoi reads them
      {" Swell=5", 0},      // does not begin with the name
      {"Swell=12\r", 12},   // a carriage return ends the number
      {"Swellington=9", 0}, // another name: skipped
      {"Swell_2=9", 0},     // another name too
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    WriteMap(std::string(c.line) + "\nSustain=3\n");
    CPlugin *p = Open();
    EXPECT_EQ(Map(p), (std::vector<SInt32>{c.entry, 3, 0, 0, 0, 0, 0, 0}));
    Close();
  }
}

// Each line is read for the name it begins with, wherever it stands: lines
// out of order, repeated (the last one wins) or naming nothing known cost
// no other entry its value, and the next save writes the eight names in
// their order with everything that was read.
TEST_F(MidiMap, TheFileIsReadByNameAndWrittenBackWhole) {
  const std::string all =
      "Swell=1\nSustain=2\nGain 1=3\nGain 2=4\nHead 1=5\nHead 2=6\nHead 3=8\nHack=9\n";
  struct Case {
    const char *name;
    std::string text;
    std::vector<SInt32> map;
  } cases[] = {
      {"three lines", "Swell=11\nSustain=12\nGain 1=13\n", {11, 12, 13, 0, 0, 0, 0, 0}},
      {"a ninth line repeats the first: the last wins",
       "Swell=21\nSustain=22\nGain 1=23\nGain 2=24\nHead 1=25\nHead 2=26\nHead 3=27\nHack=28\n"
       "Swell=99\n",
       {99, 22, 23, 24, 25, 26, 27, 28}},
      {"lines swapped", "Sustain=5\nSwell=4\nGain 1=6\n", {4, 5, 6, 0, 0, 0, 0, 0}},
      {"no final line feed",
       "Swell=1\nSustain=2\nGain 1=3\nGain 2=4\nHead 1=5\nHead 2=6\nHead 3=7\nHack=9",
       {1, 2, 3, 4, 5, 6, 7, 9}},
      {"empty file", "", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"a duplicated first line", "Swell=1\n" + all, {1, 2, 3, 4, 5, 6, 8, 9}},
      {"an unknown first line", "Volume=70\n" + all, {1, 2, 3, 4, 5, 6, 8, 9}},
      {"a comment and a blank line on top", "# my pedals\n\n" + all, {1, 2, 3, 4, 5, 6, 8, 9}},
      {"a longer name on top", "Swellington=70\nHead 12=70\n" + all, {1, 2, 3, 4, 5, 6, 8, 9}},
      {"carriage returns", "Swell=1\r\nHack=9\r\n", {1, 0, 0, 0, 0, 0, 0, 9}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteMap(c.text);
    CPlugin *p = Open();
    EXPECT_EQ(Map(p), c.map);
    // A learn on Gain 2 (controller 40); the save keeps every entry read.
    Arm(p, kGain2);
    Send(0xB0, 40, 1);
    Close();
    std::vector<SInt32> saved = c.map;
    saved[kGain2] = 40;
    std::string expected;
    for (int i = 0; i < kNumParams; ++i)
      expected += std::string(ParamInfo[i].name) + "=" + std::to_string(saved[i]) + "\n";
    EXPECT_EQ(ReadMap(), expected);
  }
}

TEST_F(MidiMap, ALearntControllerIsWrittenSoonAfterAndAClearedOneToo) {
  ASSERT_FALSE(fs::exists(MapPath().parent_path()));
  CPlugin *p = Open();
  CPlugin::WaitForMapSaver();
  EXPECT_FALSE(fs::exists(MapPath())) << "nothing changed, nothing written";
  Arm(p, kGain1);
  Send(0xB0, 7, 90);
  CPlugin::WaitForMapSaver();
  EXPECT_EQ(ReadMap(),
            "Swell=0\nSustain=0\nGain 1=7\nGain 2=0\nHead 1=0\nHead 2=0\nHead 3=0\nHack=0\n")
      << "saved while the instance is still open";
  Clear(p, kGain1);
  CPlugin::WaitForMapSaver();
  EXPECT_EQ(ReadMap(), kDefaultFile);
  Arm(p, kGain1);
  Send(0xB0, 7, 90);
  Close();
  EXPECT_EQ(ReadMap(),
            "Swell=0\nSustain=0\nGain 1=7\nGain 2=0\nHead 1=0\nHead 2=0\nHead 3=0\nHack=0\n");
  // The temporary file was renamed over the map: nothing else is left.
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(MapPath().parent_path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Vorlen.dat"});

  // A second instance reads what the first wrote.
  EXPECT_EQ(Map(Open()), (std::vector<SInt32>{0, 0, 7, 0, 0, 0, 0, 0}));
}

// The saver's thread runs only while a change may come: an instance that is
// opened, renders and closes starts none; a learn armed on the panel starts
// it, and closing the last instance stops it.
TEST_F(MidiMap, TheSaverThreadRunsOnlyOnceAChangeIsExpected) {
  auto threads = [] { return testhost::ThreadsNamed(kMapSaverThreadName); };
  const size_t before = threads();
  CPlugin *p = Open();
  ASSERT_EQ(host->Render(64), noErr);
  EXPECT_EQ(threads(), before) << "opened and rendering";
  Arm(p, kGain1);
  EXPECT_EQ(threads(), before + 1) << "a learn armed";
  Close();
  EXPECT_EQ(threads(), before) << "the last instance closed";
}

TEST_F(MidiMap, ANegativeEntryIsWrittenBackAsRead) {
  const std::string text =
      "Swell=0\nSustain=130\nGain 1=0\nGain 2=64\nHead 1=0\nHead 2=0\nHead 3=0\nHack=-3\n";
  WriteMap(text);
  EXPECT_EQ(Map(Open()), (std::vector<SInt32>{0, 130, 0, 64, 0, 0, 0, -3}));
  Close();
  EXPECT_EQ(ReadMap(), text);
}

TEST_F(MidiMap, WhereTheFileLives) {
  // Without XDG_CONFIG_HOME (or with a relative one): ~/.config.
  const std::string home = dir + "/home";
  setenv("HOME", home.c_str(), 1);
  for (bool relative : {false, true}) {
    if (relative)
      setenv("XDG_CONFIG_HOME", "relative/config", 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    CPlugin *p = Open();
    EXPECT_STREQ(p->midiMapFilename, (home + "/.config/Vorlen/Vorlen.dat").c_str());
    Arm(p, kHack);
    Send(0xB0, 9, 1);
    Close();
    EXPECT_TRUE(fs::exists(home + "/.config/Vorlen/Vorlen.dat"));
    fs::remove_all(home);
  }

  // A configuration folder whose path leaves no room in the 256-character
  // name: no map file at all, and closing writes nothing.
  const std::string deep = dir + "/" + std::string(240, 'd');
  setenv("XDG_CONFIG_HOME", deep.c_str(), 1);
  CPlugin *p = Open();
  EXPECT_STREQ(p->midiMapFilename, "");
  Arm(p, kHack);
  Send(0xB0, 9, 1);
  Close();
  EXPECT_FALSE(fs::exists(deep));
}

// What is on disk survives whatever an instance could not read or may not
// write: the file is written only when this instance changed the map, only
// the entries it changed, and never in place of a file without write
// permission; a link leads to the file that is written.
TEST_F(MidiMap, TheFileIsWrittenOnlyWithChangesAndWhereAllowed) {
  const std::string learnt =
      "Swell=0\nSustain=0\nGain 1=7\nGain 2=0\nHead 1=0\nHead 2=0\nHead 3=0\nHack=0\n";
  struct Case {
    const char *name;
    std::string text; // the file before
    bool learn;
    bool readOnly;
    std::string after;
  } cases[] = {
      {"a comment on top, nothing learnt", "# my map\nSwell=3\n", false, false,
       "# my map\nSwell=3\n"},
      {"a blank line on top, nothing learnt", "\nSwell=3\n", false, false, "\nSwell=3\n"},
      {"a byte-order mark, nothing learnt", "\xEF\xBB\xBFSwell=3\n", false, false,
       "\xEF\xBB\xBFSwell=3\n"},
      {"read-only, learnt", "Swell=3\n", true, true, "Swell=3\n"},
      {"other entries kept, learnt",
       "Swell=3\nSustain=4\nGain 1=5\nGain 2=6\nHead 1=7\nHead 2=8\nHead 3=9\nHack=10\n", true,
       false, "Swell=3\nSustain=4\nGain 1=7\nGain 2=6\nHead 1=7\nHead 2=8\nHead 3=9\nHack=10\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteMap(c.text);
    fs::permissions(MapPath(), c.readOnly ? fs::perms(0444) : fs::perms(0640));
    CPlugin *p = Open();
    if (c.learn) {
      Arm(p, kGain1);
      Send(0xB0, 7, 90);
    }
    Close();
    EXPECT_EQ(ReadMap(), c.after);
    EXPECT_EQ(fs::status(MapPath()).permissions(), c.readOnly ? fs::perms(0444) : fs::perms(0640))
        << "the mode is kept";
    fs::permissions(MapPath(), fs::perms(0644));
  }

  // A link to the map elsewhere: the target is written, the link stays.
  fs::remove(MapPath());
  const fs::path target = fs::path(dir) / "shared" / "map.dat";
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "Swell=3\n";
  fs::create_symlink(target, MapPath());
  CPlugin *p = Open();
  Arm(p, kGain1);
  Send(0xB0, 7, 90);
  Close();
  EXPECT_TRUE(fs::is_symlink(MapPath()));
  std::ifstream in(target);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "Swell=3\nSustain=0\nGain 1=7\nGain 2=0\nHead 1=0\nHead 2=0\nHead 3=0\nHack=0\n");
  fs::remove(MapPath());

  // Two instances share the file: one that learnt nothing, closed last,
  // leaves what the other learnt; one that learnt something else adds it.
  for (bool secondLearns : {false, true}) {
    SCOPED_TRACE(secondLearns ? "both learn" : "only the first learns");
    WriteMap(kDefaultFile);
    Host first(testhost::VorlenComponent(), 2, 2), second(testhost::VorlenComponent(), 2, 2);
    ASSERT_EQ(first.Initialize(), noErr);
    ASSERT_EQ(second.Initialize(), noErr);
    Arm(first.instance.Object<CPlugin>(), kGain1);
    ASSERT_EQ(MusicDeviceMIDIEvent(first.unit, 0xB0, 7, 90, 0), noErr);
    ASSERT_EQ(first.Render(64), noErr);
    if (secondLearns) {
      Arm(second.instance.Object<CPlugin>(), kHack);
      ASSERT_EQ(MusicDeviceMIDIEvent(second.unit, 0xB0, 9, 1, 0), noErr);
      ASSERT_EQ(second.Render(64), noErr);
    }
    CloseComponent(first.unit);
    first.instance.unit = nullptr;
    CloseComponent(second.unit);
    second.instance.unit = nullptr;
    EXPECT_EQ(ReadMap(),
              secondLearns
                  ? "Swell=0\nSustain=0\nGain 1=7\nGain 2=0\nHead 1=0\nHead 2=0\nHead 3=0\nHack=9\n"
                  : learnt);
  }
}

// ------------------------------------------------- processes sharing the file

namespace {

// A child process running `body`, which ends it with its result as the exit
// status (the test's checks do not reach across a fork: the child reports).
pid_t Fork(const std::function<int()> &body) {
  const pid_t pid = fork();
  if (pid == 0)
    _exit(body());
  return pid;
}

// The child's exit status, or 128 + the signal that ended it.
int Reap(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool PutByte(int fd) {
  const char c = 1;
  return write(fd, &c, 1) == 1;
}
bool TakeByte(int fd) {
  char c;
  return read(fd, &c, 1) == 1;
}

// The map file as a save writes it.
std::string MapText(const std::vector<SInt32> &map) {
  std::string text;
  for (int i = 0; i < kNumParams; ++i)
    text += std::string(ParamInfo[i].name) + "=" + std::to_string(map[i]) + "\n";
  return text;
}

// Bytes this process has read through read() and its kin, every thread.
long long BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = -1;
  while (io >> key >> value)
    if (key == "rchar:")
      return value;
  return -1;
}

std::vector<std::string> Names(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

// Two processes learn at the same moment, round after round, each on
// parameters of its own: after every round the file holds both learns and
// every earlier one. (Without the lock between processes one of the two is
// lost in about a round of three.)
TEST_F(MidiMap, TwoProcessesLearningAtOnceLoseNothing) {
  WriteMap(kDefaultFile);
  constexpr int kRounds = 40;
  int go[2][2], done[2][2];
  for (int c = 0; c < 2; ++c)
    ASSERT_EQ(pipe(go[c]) | pipe(done[c]), 0);
  // Child c learns on parameters 4c to 4c+3: in round r, parameter 4c + r % 4
  // gets controller 1 + r (child 0) or 65 + r (child 1).
  auto controller = [](int c, int r) { return SInt32(c == 0 ? 1 + r : 65 + r); };
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = Fork([&, c]() -> int {
      for (int k = 0; k < 2; ++k) {
        close(go[k][1]);
        close(done[k][0]);
        if (k != c) {
          close(go[k][0]);
          close(done[k][1]);
        }
      }
      Host h(testhost::VorlenComponent(), 2, 2);
      if (h.Initialize() != noErr)
        return 10;
      CPlugin *p = h.instance.Object<CPlugin>();
      for (int r = 0; r < kRounds; ++r) {
        if (!TakeByte(go[c][0]))
          return 11;
        const SInt32 k = SInt32(4 * c + r % 4);
        Arm(p, k);
        if (MusicDeviceMIDIEvent(h.unit, 0xB0, UInt32(controller(c, r)), 64, 0) != noErr ||
            h.Render(64) != noErr || p->midiCtrlMap[k].load() != controller(c, r))
          return 12;
        CPlugin::WaitForMapSaver();
        if (!PutByte(done[c][1]))
          return 13;
      }
      return 0;
    });
    ASSERT_GT(children[c], 0);
  }
  for (int c = 0; c < 2; ++c) {
    close(go[c][0]);
    close(done[c][1]);
  }
  std::vector<SInt32> expected(kNumParams, 0);
  int lostRounds = 0;
  for (int r = 0; r < kRounds; ++r) {
    ASSERT_TRUE(PutByte(go[0][1]) && PutByte(go[1][1]));
    ASSERT_TRUE(TakeByte(done[0][0]) && TakeByte(done[1][0])) << "a child stopped in round " << r;
    expected[r % 4] = controller(0, r);
    expected[4 + r % 4] = controller(1, r);
    lostRounds += ReadMap() != MapText(expected);
    // Further rounds must not depend on this one's loss to be checked.
    if (ReadMap() != MapText(expected))
      WriteMap(MapText(expected));
  }
  for (int c = 0; c < 2; ++c) {
    close(go[c][1]);
    close(done[c][0]);
    EXPECT_EQ(Reap(children[c]), 0) << "child " << c;
  }
  EXPECT_EQ(lostRounds, 0) << "rounds of " << kRounds << " that lost a learn";
  EXPECT_EQ(Names(MapPath().parent_path()), std::vector<std::string>{"Vorlen.dat"});
}

// A process killed while it saves leaves at most its temporary file, never a
// torn map; the next save anywhere removes what it left. First a temporary
// as a killed saver leaves it, then savers killed at whatever point they
// have reached.
TEST_F(MidiMap, KilledSaversLeaveNoTemporaryBehind) {
  WriteMap(kDefaultFile);
  const pid_t gone = Fork([] { return 0; });
  ASSERT_EQ(Reap(gone), 0);
  std::ofstream(MapPath().string() + "." + std::to_string(gone) + ".tmp") << "Swell=1\nSust";
  // Not temporaries of the map: left alone.
  std::ofstream(MapPath().string() + ".backup") << "Swell=1\n";
  std::ofstream(MapPath().string() + ".12x.tmp") << "Swell=1\n";

  std::vector<SInt32> learnt(kNumParams, 0);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t saver = Fork([&]() -> int {
      close(progress[0]);
      Host h(testhost::VorlenComponent(), 2, 2);
      if (h.Initialize() != noErr)
        return 10;
      CPlugin *p = h.instance.Object<CPlugin>();
      for (UInt32 i = 0;; ++i) {
        Arm(p, kGain2);
        MusicDeviceMIDIEvent(h.unit, 0xB0, 1 + i % 60, 64, 0);
        h.Render(64);
        CPlugin::WaitForMapSaver();
        if (!PutByte(progress[1]))
          return 11;
      }
    });
    ASSERT_GT(saver, 0);
    close(progress[1]);
    for (int saves = 0; saves < 1 + round % 4; ++saves)
      ASSERT_TRUE(TakeByte(progress[0]));
    kill(saver, SIGKILL);
    EXPECT_EQ(Reap(saver), 128 + SIGKILL);
    close(progress[0]);
    // The map is whole: Gain 2 holds one of the controllers learnt.
    const std::string text = ReadMap();
    std::vector<SInt32> read(kNumParams, 0);
    const size_t at = text.find("Gain 2=");
    ASSERT_NE(at, std::string::npos) << text;
    read[kGain2] = std::atoi(text.c_str() + at + 7);
    EXPECT_EQ(text, MapText(read));
    EXPECT_GE(read[kGain2], 1);
  }

  CPlugin *p = Open();
  Arm(p, kHack);
  Send(0xB0, 9, 1);
  Close();
  EXPECT_EQ(Names(MapPath().parent_path()),
            (std::vector<std::string>{"Vorlen.dat", "Vorlen.dat.12x.tmp", "Vorlen.dat.backup"}));
  EXPECT_NE(ReadMap().find("Hack=9\n"), std::string::npos);
}

// A file too large to be a map, or something at the path that is not a file,
// costs an instance's open next to nothing (it is not read, and opening
// never waits on it) and is left as it is by a save: the instance keeps its
// defaults. A file of exactly the limit is still a map.
TEST_F(MidiMap, AnOversizedFileOrOtherThingIsNeitherReadNorReplaced) {
  const std::string lines =
      "Swell=1\nSustain=2\nGain 1=3\nGain 2=4\nHead 1=5\nHead 2=6\nHead 3=8\nHack=9\n";
  constexpr long long kLimit = 64 * 1024;
  // What an open and close with a small map file read: the yardstick.
  WriteMap(lines);
  long long before = BytesRead();
  ASSERT_GE(before, 0) << "no I/O accounting in /proc/self/io";
  Close();
  Open();
  Close();
  const long long usual = BytesRead() - before;

  enum Kind { File, Fifo, Folder };
  struct Case {
    const char *name;
    Kind kind;
    long long size; // a file: padded with a comment line to this size
    bool isMap;
  } cases[] = {
      {"100 MB, sparse", File, 100LL << 20, false},
      {"one byte over the limit", File, kLimit + 1, false},
      {"exactly the limit", File, kLimit, true},
      {"a FIFO", Fifo, 0, false},
      {"a folder", Folder, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(MapPath());
    fs::create_directories(MapPath().parent_path());
    if (c.kind == Fifo) {
      ASSERT_EQ(mkfifo(MapPath().c_str(), 0644), 0);
    } else if (c.kind == Folder) {
      fs::create_directories(MapPath() / "inside");
    } else {
      std::string text = lines + "#";
      if (c.size < (1 << 20))
        text += std::string(size_t(c.size) - text.size() - 1, '-');
      text += "\n";
      WriteMap(text);
      if (c.size >= (1 << 20))
        fs::resize_file(MapPath(), uintmax_t(c.size));
      ASSERT_EQ(fs::file_size(MapPath()), uintmax_t(c.size));
    }
    struct stat was {};
    ASSERT_EQ(stat(MapPath().c_str(), &was), 0);

    before = BytesRead();
    CPlugin *p = Open();
    EXPECT_EQ(Map(p), c.isMap ? (std::vector<SInt32>{1, 2, 3, 4, 5, 6, 8, 9})
                              : std::vector<SInt32>(kNumParams, 0));
    Arm(p, kGain2);
    Send(0xB0, 40, 1);
    Close();
    const long long cost = BytesRead() - before;
    if (c.isMap) {
      EXPECT_EQ(ReadMap(), MapText({1, 2, 3, 40, 5, 6, 8, 9})) << "read, and written back";
      continue;
    }
    EXPECT_LT(cost, usual + 4096) << "bytes read by an open and a save";
    struct stat is {};
    ASSERT_EQ(stat(MapPath().c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, was.st_ino) << "not replaced";
    EXPECT_EQ(is.st_size, was.st_size);
    EXPECT_EQ(is.st_mode, was.st_mode);
    if (c.kind == File) {
      EXPECT_EQ(ReadMap().substr(0, lines.size()), lines);
    }
  }
}
