// End-to-end runs of the vorlen executable: every command's main path, the
// repeatability of seeded renders, and the failures a user meets (exit
// status, a one-line message naming the file or option, OUT left alone).
#include "PluginParams.h"

#include <CoreFoundation/CoreFoundation.h>
#include <VorlenIdentity.h>
#include <cairo.h>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string kVorlen = std::string(VORLEN_BINARY_DIR) + "/vorlen";

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

std::string Quote(const std::string &s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A four-character code as text.
std::string Code(OSType code) {
  return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

std::string Slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Audio {
  int rate = 0;
  int channels = 0;
  int format = 0;
  std::vector<float> samples; // interleaved
  size_t frames() const { return channels ? samples.size() / channels : 0; }
};

class VorlenCli : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorlen-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    mkdir((dir_ + "/config").c_str(), 0755);
  }
  void TearDown() override {
    [[maybe_unused]] int removed = std::system(("rm -rf " + Quote(dir_)).c_str());
  }

  std::string P(const std::string &name) const { return dir_ + "/" + name; }

  // Runs vorlen with a private configuration folder (the MIDI map file).
  RunResult Vorlen(const std::vector<std::string> &args) {
    std::string cmd = "cd " + Quote(dir_) + " && XDG_CONFIG_HOME=" + Quote(dir_ + "/config") + " " +
                      Quote(kVorlen);
    for (const auto &a : args)
      cmd += " " + Quote(a);
    cmd += " >" + Quote(P(".out")) + " 2>" + Quote(P(".err")) + " </dev/null";
    int rc = std::system(cmd.c_str());
    RunResult r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Slurp(P(".out")), Slurp(P(".err"))};
    std::remove(P(".out").c_str());
    std::remove(P(".err").c_str());
    return r;
  }

  void WriteAudio(const std::string &name, int channels, int rate, int format, size_t frames,
                  const std::function<float(size_t frame, int ch)> &gen) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE *f = sf_open(P(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> buf(frames * channels);
    for (size_t i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c)
        buf[i * channels + c] = gen(i, c);
    ASSERT_EQ(sf_writef_float(f, buf.data(), frames), static_cast<sf_count_t>(frames));
    sf_close(f);
  }

  // A plucked-ish stereo test signal: decaying tones, different per side.
  void WriteTestInput(const std::string &name, double seconds = 0.5, int rate = 48000,
                      int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT, int channels = 2) {
    WriteAudio(name, channels, rate, format, static_cast<size_t>(seconds * rate),
               [&](size_t i, int c) {
                 double t = double(i) / rate;
                 return static_cast<float>(0.4 * std::sin(2 * M_PI * (c ? 330.0 : 220.0) * t) *
                                           std::exp(-t * 6.0));
               });
  }

  Audio ReadAudio(const std::string &name) {
    Audio a;
    SF_INFO info{};
    SNDFILE *f = sf_open(P(name).c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << name << ": " << sf_strerror(nullptr);
    if (!f)
      return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    a.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
  }

  std::vector<std::string> FilesInDir() {
    std::vector<std::string> names;
    DIR *d = opendir(dir_.c_str());
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
    return names;
  }

  std::string dir_;
};

// The failure contract: status, and one line that names the culprit.
void ExpectFailure(const RunResult &r, int status, const std::string &names) {
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_NE(r.err.find(names), std::string::npos)
      << "message should name '" << names << "': " << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Writes a one-track standard MIDI file: control change `cc` = `value` on
// channel 1 at tick 0 (96 ticks per quarter note).
void WriteControlChangeMidi(const std::string &path, int cc, int value) {
  const unsigned char bytes[] = {'M',
                                 'T',
                                 'h',
                                 'd',
                                 0,
                                 0,
                                 0,
                                 6,
                                 0,
                                 0,
                                 0,
                                 1,
                                 0,
                                 96,
                                 'M',
                                 'T',
                                 'r',
                                 'k',
                                 0,
                                 0,
                                 0,
                                 8,
                                 0x00,
                                 0xB0,
                                 static_cast<unsigned char>(cc),
                                 static_cast<unsigned char>(value),
                                 0x00,
                                 0xFF,
                                 0x2F,
                                 0x00};
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

// ------------------------------------------------------------------ main paths

TEST_F(VorlenCli, RenderWritesTheEchoAfterTheInputAtTheFilesRateAndFormat) {
  WriteTestInput("in.wav", 0.5, 44100);
  RunResult r = Vorlen({"render", "in.wav", "out.wav", "--seed", "1", "--tail", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, ""); // no progress bar when standard error is not a terminal
  Audio in = ReadAudio("in.wav"), out = ReadAudio("out.wav");
  EXPECT_EQ(out.rate, 44100);
  EXPECT_EQ(out.channels, 2);
  EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
  ASSERT_EQ(out.frames(), in.frames() + 2 * 44100);
  // The tail carries the echo: clearly above the tape's own hiss.
  float tailPeak = 0;
  for (size_t i = in.samples.size(); i < out.samples.size(); ++i)
    tailPeak = std::max(tailPeak, std::fabs(out.samples[i]));
  EXPECT_GT(tailPeak, 0.01f);
  for (float s : out.samples)
    ASSERT_TRUE(std::isfinite(s));
}

TEST_F(VorlenCli, IntegerInputGivesIntegerOutputAndFormatOverrides) {
  WriteTestInput("in16.wav", 0.2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(Vorlen({"render", "in16.wav", "a.wav", "--tail", "0"}).status, 0);
  EXPECT_EQ(ReadAudio("a.wav").format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  ASSERT_EQ(Vorlen({"render", "in16.wav", "b.flac", "--tail", "0", "--format", "pcm24"}).status, 0);
  Audio b = ReadAudio("b.flac");
  EXPECT_EQ(b.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
  EXPECT_EQ(b.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
  ExpectFailure(Vorlen({"render", "in16.wav", "c.flac", "--format", "float"}), 2, "--format");

  // Integer output that clips says how much.
  WriteAudio("loud.wav", 2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000,
             [](size_t i, int) { return 0.95f * std::sin(0.03f * i); });
  RunResult loud =
      Vorlen({"render", "loud.wav", "loud-out.wav", "--set", "Swell=1", "--tail", "0"});
  ASSERT_EQ(loud.status, 0) << loud.err;
  EXPECT_NE(loud.err.find("samples clipped"), std::string::npos) << loud.err;
}

TEST_F(VorlenCli, DemoWritesSoundAndPicture) {
  RunResult r = Vorlen({"demo", "demo.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  Audio a = ReadAudio("demo.wav");
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.rate, 48000);
  // Six seconds of input plus a tail that ends once the echo has died away.
  EXPECT_GT(a.frames(), 6u * 48000);
  EXPECT_LT(a.frames(), 36u * 48000);
  std::string png = Slurp(P("demo.wav.png"));
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(VorlenCli, InfoReportsWhatAHostSees) {
  RunResult text = Vorlen({"info"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char *name :
       {"Swell", "Sustain", "Gain 1", "Gain 2", "Head 1", "Head 2", "Head 3", "Hack"})
    EXPECT_NE(text.out.find(name), std::string::npos) << name;
  EXPECT_NE(text.out.find(Code(kVorlenType) + " " + Code(kVorlenSubType) + " " +
                          Code(kVorlenManufacturer)),
            std::string::npos);
  EXPECT_NE(text.out.find("2 in -> 2 out"), std::string::npos);
  RunResult json = Vorlen({"info", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_NE(json.out.find("\"subtype\": \"" + Code(kVorlenSubType) + "\""), std::string::npos);
  EXPECT_NE(json.out.find("\"name\": \"Head 3\""), std::string::npos);
  EXPECT_NE(json.out.find("\"channels\": [{\"in\": 2, \"out\": 2}]"), std::string::npos);
}

TEST_F(VorlenCli, PresetMadeShownAndRestoredCarriesTheSettings) {
  ASSERT_EQ(Vorlen({"preset", "make", "p.aupreset", "--set", "swell=0.25", "--set", "4=1"}).status,
            0);
  RunResult show = Vorlen({"preset", "show", "p.aupreset"});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("'" + Code(kVorlenSubType) + "'"), std::string::npos);
  EXPECT_NE(show.out.find("Swell      0.25"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("Head 1     1"), std::string::npos) << show.out;

  // Rendering with the preset equals rendering with the same --set values,
  // and the state saved after it holds them.
  WriteTestInput("in.wav");
  ASSERT_EQ(Vorlen({"render", "in.wav", "a.wav", "--seed", "4", "--tail", "1", "--preset",
                    "p.aupreset", "--save-preset", "after.aupreset"})
                .status,
            0);
  ASSERT_EQ(Vorlen({"render", "in.wav", "b.wav", "--seed", "4", "--tail", "1", "--set",
                    "Swell=0.25", "--set", "Head 1=1"})
                .status,
            0);
  ASSERT_EQ(Vorlen({"render", "in.wav", "c.wav", "--seed", "4", "--tail", "1"}).status, 0);
  EXPECT_EQ(ReadAudio("a.wav").samples, ReadAudio("b.wav").samples);
  EXPECT_NE(ReadAudio("a.wav").samples, ReadAudio("c.wav").samples);
  EXPECT_NE(Vorlen({"preset", "show", "after.aupreset"}).out.find("Swell      0.25"),
            std::string::npos);
}

TEST_F(VorlenCli, VersionNamesTheReleaseAndTheComponent) {
  RunResult r = Vorlen({"--version"});
  EXPECT_EQ(r.status, 0);
  char component[32];
  std::snprintf(component, sizeof component, "%u.%u.%u", unsigned(kVorlenVersion >> 16),
                unsigned(kVorlenVersion >> 8 & 255), unsigned(kVorlenVersion & 255));
  EXPECT_EQ(r.out,
            std::string("vorlen ") + VORLEN_RELEASE_VERSION + " (component " + component + ")\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(Vorlen({"--help"}).out.find("--version"), std::string::npos);
}

TEST_F(VorlenCli, EveryCommandHasHelp) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                        {"render", "--help"},
                                        {"demo", "--help"},
                                        {"info", "--help"},
                                        {"preset", "--help"}}) {
    RunResult r = Vorlen(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out.rfind("usage: vorlen", 0), 0u) << args[0] << ": " << r.out;
  }
}

// ----------------------------------------------------------------- repeatable

TEST_F(VorlenCli, SameSeedSameOutputAcrossBlockSizesAndRuns) {
  WriteTestInput("in.wav", 0.3);
  std::vector<float> reference;
  for (const char *block : {"512", "1", "64", "4096", "512"}) {
    std::string out = std::string("out-") + block + ".wav";
    ASSERT_EQ(
        Vorlen({"render", "in.wav", out, "--seed", "11", "--block", block, "--tail", "2.5"}).status,
        0);
    Audio a = ReadAudio(out);
    if (reference.empty())
      reference = a.samples;
    else
      EXPECT_EQ(a.samples, reference) << "block " << block;
  }
  // Another seed is another tape: the seed is what made them equal.
  ASSERT_EQ(Vorlen({"render", "in.wav", "other.wav", "--seed", "12", "--tail", "2.5"}).status, 0);
  EXPECT_NE(ReadAudio("other.wav").samples, reference);

  // The files themselves are the same too, whenever they are written (nothing
  // in them records the time: the float file below is written seconds later).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(Vorlen({"render", "in.wav", "again.wav", "--seed", "11", "--tail", "2.5"}).status, 0);
  EXPECT_EQ(Slurp(P("again.wav")), Slurp(P("out-512.wav")));
}

// --dry sets the input's level in the output and leaves the echo as it is:
// at 0 only the echo (the unit's output less the input, within -120 dBFS),
// in between the input scaled; the tail, where the input is silent, is the
// same bit for bit. Bypassed, the input passes whatever the level.
TEST_F(VorlenCli, DryLevelScalesTheInputAndKeepsTheEcho) {
  WriteTestInput("in.wav", 0.3);
  ASSERT_EQ(Vorlen({"render", "in.wav", "full.wav", "--seed", "3", "--tail", "1"}).status, 0);
  const Audio in = ReadAudio("in.wav"), full = ReadAudio("full.wav");
  ASSERT_EQ(full.samples.size(), in.samples.size() + 2 * 48000u);
  for (const char *level : {"0", "0.5", "1"}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(Vorlen({"render", "in.wav", "dry.wav", "--seed", "3", "--tail", "1", "--dry", level,
                      "--block", "100"})
                  .status,
              0);
    const Audio out = ReadAudio("dry.wav");
    ASSERT_EQ(out.samples.size(), full.samples.size());
    const float d = std::stof(level);
    size_t off = 0;
    for (size_t i = 0; i < in.samples.size(); ++i) {
      const float expected = (full.samples[i] - in.samples[i]) + d * in.samples[i];
      off += std::fabs(out.samples[i] - expected) <= 1e-6f ? 0 : 1;
    }
    EXPECT_EQ(off, 0u);
    EXPECT_TRUE(std::equal(out.samples.begin() + long(in.samples.size()), out.samples.end(),
                           full.samples.begin() + long(in.samples.size())));
  }
  ASSERT_EQ(
      Vorlen({"render", "in.wav", "bypassed.wav", "--bypass", "--dry", "0", "--tail", "0"}).status,
      0);
  EXPECT_EQ(ReadAudio("bypassed.wav").samples, in.samples);
}

// ----------------------------------------------------------------- input forms

TEST_F(VorlenCli, TailLengths) {
  WriteTestInput("in.wav", 0.25, 32000);
  struct Case {
    const char *tail;
    size_t frames;
  } cases[] = {{"0", 8000}, {"1.5", 8000 + 48000}};
  for (const auto &c : cases) {
    ASSERT_EQ(Vorlen({"render", "in.wav", "out.wav", "--tail", c.tail}).status, 0);
    EXPECT_EQ(ReadAudio("out.wav").frames(), c.frames) << c.tail;
  }
  // Bypassed, the output is the input: no automatic tail; one asked for is
  // silence.
  ASSERT_EQ(Vorlen({"render", "in.wav", "out.wav", "--bypass"}).status, 0);
  Audio in = ReadAudio("in.wav"), out = ReadAudio("out.wav");
  EXPECT_EQ(out.samples, in.samples);
  ASSERT_EQ(Vorlen({"render", "in.wav", "out.wav", "--bypass", "--tail", "0.5"}).status, 0);
  out = ReadAudio("out.wav");
  ASSERT_EQ(out.frames(), 8000u + 16000u);
  EXPECT_TRUE(std::equal(in.samples.begin(), in.samples.end(), out.samples.begin()));
  EXPECT_EQ(*std::max_element(out.samples.begin() + long(in.samples.size()), out.samples.end()),
            0.0f);
  ExpectFailure(Vorlen({"render", "in.wav", "out.wav", "--tail", "soon"}), 2, "--tail");
}

TEST_F(VorlenCli, MonoInputFeedsBothChannels) {
  WriteTestInput("mono.wav", 0.3, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1);
  ASSERT_EQ(Vorlen({"render", "mono.wav", "out.wav", "--tail", "1"}).status, 0);
  Audio out = ReadAudio("out.wav");
  ASSERT_EQ(out.channels, 2);
  // Same signal on both inputs: the dry paths and the shared echo are equal.
  for (size_t i = 0; i < out.frames(); ++i)
    ASSERT_EQ(out.samples[2 * i], out.samples[2 * i + 1]) << "frame " << i;
}

TEST_F(VorlenCli, NonFiniteInputSamplesAreZeroedWithOneWarning) {
  WriteAudio("nan.wav", 2, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 4800, [](size_t i, int c) {
    if (i == 100 && c == 0)
      return NAN;
    if (i == 2000)
      return INFINITY;
    return 0.3f * std::sin(0.05f * i);
  });
  RunResult r = Vorlen({"render", "nan.wav", "out.wav", "--tail", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("3 non-finite"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  Audio out = ReadAudio("out.wav");
  for (float s : out.samples)
    ASSERT_TRUE(std::isfinite(s));
}

// Bypassed, OUT is IN: the same frames and the same samples in every sample
// format that holds them (integer files included: they pass through float
// and back without a step lost), full scale and all.
TEST_F(VorlenCli, BypassGivesBackTheInputExactly) {
  struct Case {
    const char *file;
    int format;
  } cases[] = {
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    // A ramp across the whole range, both full-scale ends included.
    WriteAudio(c.file, 2, 44100, c.format, 3001, [](size_t i, int ch) {
      const float x = -1.0f + float(i) * (2.0f / 3000.0f);
      return ch ? std::min(x, 32767.0f / 32768.0f) : -x;
    });
    const std::string out = std::string("bypassed-") + c.file;
    RunResult r = Vorlen({"render", c.file, out, "--bypass", "--block", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Audio in = ReadAudio(c.file), o = ReadAudio(out);
    EXPECT_EQ(o.format, in.format);
    EXPECT_EQ(o.frames(), in.frames());
    EXPECT_EQ(o.samples, in.samples);
  }
}

// A file cut short (its header promises more audio than follows) renders
// what is there, with one warning naming the file and how much was read of
// what the header promised; a whole file gives no word.
TEST_F(VorlenCli, ATruncatedInputRendersWithAWarningSayingHowMuchWasRead) {
  struct Case {
    const char *file;
    int format;
    const char *said; // in the warning, after the file's name
  } cases[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       ": the file ends early: read 2394 frames (0.050 s) of the 4800 frames (0.100 s) its "
       "header promises\n"},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "of the 4800 frames (0.100 s) its header"},
      {"pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "of the 4800 frames (0.100 s) its header"},
      {"pcm16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "of the 4800 frames (0.100 s) its header"},
      {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "of the 4800 frames (0.100 s) its header"},
      {"adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, "bytes of audio its header promises"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    WriteTestInput(c.file, 0.1, 48000, c.format);
    RunResult whole = Vorlen({"render", c.file, "whole.wav", "--tail", "0"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    struct stat st {};
    ASSERT_EQ(stat(P(c.file).c_str(), &st), 0);
    ASSERT_EQ(truncate(P(c.file).c_str(), st.st_size / 2), 0);

    RunResult cut = Vorlen({"render", c.file, "cut.wav", "--tail", "0"});
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(
        cut.err.rfind(std::string("vorlen: warning: ") + c.file + ": the file ends early: ", 0), 0u)
        << cut.err;
    EXPECT_NE(cut.err.find(c.said), std::string::npos) << cut.err;
    EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;
    // OUT holds what was read, no more.
    const size_t read = size_t(std::atol(cut.err.c_str() + cut.err.find("read ") + 5));
    EXPECT_EQ(ReadAudio("cut.wav").frames(), read);
  }
}

// -------------------------------------------------------------------- failures

TEST_F(VorlenCli, UnreadableInputsFailNamingTheFile) {
  WriteTestInput("six.wav", 0.1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 6);
  std::ofstream(P("empty.wav")).close();
  std::ofstream(P("text.wav")) << "this is not audio\n";
  struct Case {
    const char *file;
    const char *reason;
  } cases[] = {{"missing.wav", "no such file"},
               {"empty.wav", "empty"},
               {"text.wav", "not an audio file"},
               {"six.wav", "6 channels"}};
  for (const auto &c : cases) {
    RunResult r = Vorlen({"render", c.file, "out.wav"});
    ExpectFailure(r, 1, c.file);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  EXPECT_NE(FilesInDir(), std::vector<std::string>{}); // the fixtures are there...
  for (const auto &f : FilesInDir())
    EXPECT_NE(f, "out.wav"); // ...and no output was made
}

TEST_F(VorlenCli, BadOptionsAreUsageErrors) {
  WriteTestInput("in.wav", 0.1);
  struct Case {
    std::vector<std::string> extra;
    const char *names;
  } cases[] = {
      {{"--set", "Feedback=0.5"}, "Feedback"},
      {{"--set", "Swell=1.5"}, "Swell=1.5"},
      {{"--set", "Swell=-0.1"}, "Swell=-0.1"},
      {{"--set", "Swell=loud"}, "loud"},
      {{"--set", "Swell"}, "NAME=VALUE"},
      {{"--set", "8=0.5"}, "8=0.5"},
      {{"--block", "0"}, "--block 0"},
      {{"--block", "5000"}, "--block 5000"},
      {{"--seed", "-1"}, "--seed"},
      {{"--dry", "1.5"}, "--dry 1.5"},
      {{"--dry", "-0.1"}, "--dry -0.1"},
      {{"--dry", "half"}, "--dry half"},
      {{"--frobnicate"}, "--frobnicate"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"render", "in.wav", "out.wav"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ExpectFailure(Vorlen(args), 2, c.names);
  }
  // An unknown name lists the valid ones.
  RunResult r = Vorlen({"render", "in.wav", "out.wav", "--set", "Feedback=0.5"});
  EXPECT_NE(r.err.find("\"Head 2\""), std::string::npos) << r.err;
  ExpectFailure(Vorlen({"preset", "make", "p.aupreset", "--set", "Hack=2"}), 2, "Hack=2");
}

TEST_F(VorlenCli, BadPresetsFailAndLeaveOutUntouched) {
  WriteTestInput("in.wav", 0.1);
  ASSERT_EQ(Vorlen({"preset", "make", "good.aupreset"}).status, 0);
  std::string good = Slurp(P("good.aupreset"));
  std::ofstream(P("truncated.aupreset")) << good.substr(0, good.size() / 2);
  std::ofstream(P("corrupt.aupreset")) << "\x01\x02garbage";
  // Another unit's state: the subtype code replaced by 'Othr'.
  std::string foreign = good;
  size_t at = foreign.find(std::to_string(kVorlenSubType));
  ASSERT_NE(at, std::string::npos);
  foreign.replace(at, 10, std::to_string(0x4F746872));
  std::ofstream(P("foreign.aupreset")) << foreign;
  std::ofstream(P("array.aupreset"))
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>";
  // This unit's state with Swell's value in "data" not a number.
  {
    CFDataRef bytes =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(good.data()), CFIndex(good.size()));
    auto dict = static_cast<CFDictionaryRef>(
        CFPropertyListCreateWithData(nullptr, bytes, 0, nullptr, nullptr));
    ASSERT_NE(dict, nullptr);
    CFMutableDictionaryRef nan = CFDictionaryCreateMutableCopy(nullptr, 0, dict);
    CFStringRef key = CFStringCreateWithCString(nullptr, "data", kCFStringEncodingUTF8);
    auto data = static_cast<CFDataRef>(CFDictionaryGetValue(nan, key));
    ASSERT_NE(data, nullptr);
    std::vector<UInt8> blob(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
    ASSERT_GE(blob.size(), 20u);
    const UInt8 quietNaN[4] = {0x7F, 0xC0, 0, 0}; // the value of the first id (Swell), big-endian
    std::copy(quietNaN, quietNaN + 4, blob.begin() + 16);
    CFDataRef changed = CFDataCreate(nullptr, blob.data(), CFIndex(blob.size()));
    CFDictionarySetValue(nan, key, changed);
    CFDataRef xml =
        CFPropertyListCreateData(nullptr, nan, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    ASSERT_NE(xml, nullptr);
    std::ofstream(P("nan.aupreset")) << std::string(
        reinterpret_cast<const char *>(CFDataGetBytePtr(xml)), size_t(CFDataGetLength(xml)));
    for (CFTypeRef t : {CFTypeRef(bytes), CFTypeRef(dict), CFTypeRef(nan), CFTypeRef(key),
                        CFTypeRef(changed), CFTypeRef(xml)})
      CFRelease(t);
  }

  std::ofstream(P("out.wav")) << "precious";
  for (const char *preset : {"truncated.aupreset", "corrupt.aupreset", "foreign.aupreset",
                             "array.aupreset", "missing.aupreset", "nan.aupreset"}) {
    ExpectFailure(Vorlen({"render", "in.wav", "out.wav", "--preset", preset}), 1, preset);
    if (std::string(preset) != "foreign.aupreset" && std::string(preset) != "nan.aupreset")
      ExpectFailure(Vorlen({"preset", "show", preset}), 1, preset);
    EXPECT_EQ(Slurp(P("out.wav")), "precious") << preset;
  }
  // Showing another unit's state is fine: it says whose it is.
  RunResult show = Vorlen({"preset", "show", "foreign.aupreset"});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.out.find("'Othr'"), std::string::npos) << show.out;
  // Its program and values are not shown: the unit refuses the state.
  EXPECT_NE(show.out.find("(not read: a preset of another unit ('Othr' by 'Orv0'))"),
            std::string::npos)
      << show.out;
  // Showing a value that is not a number says the unit refuses it, and why.
  show = Vorlen({"preset", "show", "nan.aupreset"});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.out.find("(not read: the unit refuses this preset"), std::string::npos)
      << show.out;
  EXPECT_NE(show.out.find("not a finite number"), std::string::npos) << show.out;
  // No temporary files left behind either.
  for (const auto &f : FilesInDir())
    EXPECT_EQ(f.find(".vorlen-"), std::string::npos) << f;
}

TEST_F(VorlenCli, OutputFolderMustExist) {
  WriteTestInput("in.wav", 0.1);
  ExpectFailure(Vorlen({"render", "in.wav", "nowhere/out.wav"}), 1, "nowhere");
  ExpectFailure(Vorlen({"render", "in.wav", "out.xyz"}), 2, "out.xyz");
  ExpectFailure(Vorlen({"preset", "make", "nowhere/p.aupreset"}), 1, "nowhere");
}

// ------------------------------------------------------------------------ MIDI

TEST_F(VorlenCli, MidiControllerDrivesTheParameterAssignedInTheMapFile) {
  WriteTestInput("in.wav", 0.3);
  WriteControlChangeMidi(P("cc.mid"), 7, 0); // controller 7 to 0 at the start
  auto render = [&](const std::string &out, std::vector<std::string> extra) {
    std::vector<std::string> args = {"render", "in.wav", out, "--seed", "5", "--tail", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = Vorlen(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadAudio(out).samples;
  };
  auto plain = render("plain.wav", {});
  auto swellOff = render("set.wav", {"--set", "Swell=0"});
  ASSERT_NE(plain, swellOff);

  // No assignment: the controller moves nothing.
  EXPECT_EQ(render("unmapped.wav", {"--midi", "cc.mid"}), plain);

  // Swell follows controller 7: the control change at frame 0 is the same
  // as setting Swell to 0 before rendering.
  mkdir(P("config/Vorlen").c_str(), 0755);
  std::ofstream(P("config/Vorlen/Vorlen.dat"))
      << "Swell=7\nSustain=0\nGain 1=0\nGain 2=0\nHead 1=0\nHead 2=0\nHead 3=0\nHack=0\n";
  EXPECT_EQ(render("mapped.wav", {"--midi", "cc.mid"}), swellOff);

  std::ofstream(P("bad.mid")) << "MThd nonsense";
  ExpectFailure(Vorlen({"render", "in.wav", "x.wav", "--midi", "bad.mid"}), 1, "bad.mid");
}

// A pixel of a PNG of the panel at a scale (x, y in panel pixels); none when
// the file is no picture of the panel's size at that scale.
std::optional<unsigned> PanelPixel(const std::string &path, int x, int y, double scale = 1.0) {
  cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
  std::optional<unsigned> v;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(s) == panel::DeviceLength(panel::kWidth, scale) &&
      cairo_image_surface_get_height(s) == panel::DeviceLength(panel::kHeight, scale))
    v = reinterpret_cast<unsigned *>(
        cairo_image_surface_get_data(s) +
        panel::DeviceLength(y, scale) *
            cairo_image_surface_get_stride(s))[panel::DeviceLength(x, scale)];
  cairo_surface_destroy(s);
  return v;
}

// The panel drawn headless from the bundle: the bundle's own pictures are
// found, the settings show, and a failure leaves OUT alone.
TEST_F(VorlenCli, EditScreenshotDrawsThePanelWithTheSettings) {
  auto pixel = [](const std::string &path, int x, int y) { return PanelPixel(path, x, y); };
  RunResult off = Vorlen({"edit", "--screenshot", "off.png", "--set", "Head 1=0"});
  ASSERT_EQ(off.status, 0) << off.err;
  RunResult on = Vorlen({"edit", "--screenshot", "on.png", "--set", "Head 1=1"});
  ASSERT_EQ(on.status, 0) << on.err;
  const panel::Box &head1 = ParamInfo[kHead1].control.box;
  const int x = head1.left + 9, y = int(head1.CenterY()); // on the switch's track
  auto a = pixel(P("off.png"), x, y), b = pixel(P("on.png"), x, y);
  ASSERT_TRUE(a && b) << "a picture of the panel at its size";
  EXPECT_NE(*a, *b) << "the Head 1 switch shows its state";
  EXPECT_EQ(pixel(P("off.png"), 20, 20), pixel(P("on.png"), 20, 20));

  std::ofstream(P("keep.png")) << "old";
  ExpectFailure(Vorlen({"edit", "--screenshot", "keep.png", "--set", "Wobble=1"}), 2, "Wobble");
  EXPECT_EQ(Slurp(P("keep.png")), "old");
  ExpectFailure(Vorlen({"edit", "--screenshot", "no-such-dir/x.png"}), 1, "no-such-dir");
  ExpectFailure(Vorlen({"edit", "a.aupreset", "b.aupreset"}), 2, "STATE");
}

// --scale F: the picture is the panel at the scale of the panel's pictures
// nearest to F, with the settings showing; a value that is not a number from
// 1 to 3 is a usage error naming the option, and OUT stays as it was.
TEST_F(VorlenCli, EditScreenshotAtAScale) {
  const struct {
    const char *scale;
    double drawn;
  } cases[] = {{"2", 2.0}, {"1.5", 1.5}, {"1.1", 1.0}, {"2.9", 3.0}};
  const panel::Box &head1 = ParamInfo[kHead1].control.box;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scale);
    RunResult on =
        Vorlen({"edit", "--screenshot", "on.png", "--scale", c.scale, "--set", "Head 1=1"});
    ASSERT_EQ(on.status, 0) << on.err;
    RunResult off =
        Vorlen({"edit", "--screenshot", "off.png", "--scale", c.scale, "--set", "Head 1=0"});
    ASSERT_EQ(off.status, 0) << off.err;
    auto a = PanelPixel(P("on.png"), head1.left + 6, int(head1.CenterY()), c.drawn);
    auto b = PanelPixel(P("off.png"), head1.left + 6, int(head1.CenterY()), c.drawn);
    ASSERT_TRUE(a && b) << "a picture of the panel at scale " << c.drawn;
    EXPECT_NE(*a, *b) << "the Head 1 switch shows its state where it is drawn";
  }
  std::ofstream(P("keep.png")) << "old";
  for (const char *bad : {"0.5", "3.5", "abc", "2x", "", "nan", "inf"}) {
    ExpectFailure(Vorlen({"edit", "--screenshot", "keep.png", "--scale", bad}), 2, "--scale");
    EXPECT_EQ(Slurp(P("keep.png")), "old") << bad;
  }
}

// A real window on a private X server: xdotool clicks Head 1 and closes the
// window; the state file then holds Head 1 on. With --no-save, or when the
// file cannot be written, the old file stays whole.
TEST_F(VorlenCli, EditInARealWindowSavesTheStateOnClose) {
  if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Xvfb or xdotool is missing (scripts/setup installs both)";
  auto sh = [](const std::string &cmd) {
    std::string out;
    if (FILE *f = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, f))
        out += buf;
      pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
      out.pop_back();
    return out;
  };
  // Waits up to thirty seconds (in 50 ms steps) for a shell condition: under
  // the sanitizers on a busy machine the panel's window can take over ten.
  auto waitFor = [](const std::string &cond) {
    for (int i = 0; i < 600; ++i) {
      if (std::system(cond.c_str()) == 0)
        return true;
      usleep(50000);
    }
    return false;
  };
  // Xvfb picks a free display itself and writes its number once it takes
  // connections (a socket file can be there before that). Without -noreset
  // the server resets whenever its last client leaves, and the xdotool
  // polls below come and go every 50 ms: a client that connects during
  // such a reset (vorlen) is refused. The screen holds the panel at scale 2.
  std::string server = sh("Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp "
                          "-extension MIT-SHM 3>" +
                          Quote(P("display")) + " >/dev/null 2>&1 & echo $!");
  struct Stop {
    std::string pid;
    ~Stop() { [[maybe_unused]] int gone = std::system(("kill " + pid + " 2>/dev/null").c_str()); }
  } stopServer{server};
  ASSERT_TRUE(waitFor("test -s " + Quote(P("display")))) << "Xvfb did not start";
  std::string display = Slurp(P("display"));
  while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
    display.pop_back();
  ASSERT_FALSE(display.empty());
  std::string env = "DISPLAY=:" + display + " ";
  ASSERT_TRUE(waitFor(env + "xdotool getdisplaygeometry >/dev/null 2>&1"))
      << "Xvfb does not answer on :" << display;

  // Runs vorlen edit, clicks Head 1 (when asked), runs `meanwhile`, closes
  // the window; answers the output and exit status ("rc=N" on the last line).
  // The click lands on Head 1 as the panel shows it at `scale`.
  auto edit = [&](
                  const std::vector<std::string> &args, bool click,
                  const std::function<void()> &meanwhile = [] {}, double scale = 1.0) {
    // Under LeakSanitizer: cairo's X11 backend keeps 32 bytes per process
    // that it never frees; that one is not ours to fix.
    std::ofstream(P("lsan.supp")) << "leak:libcairo.so\n";
    std::string cmd = "cd " + Quote(dir_) + " && " + env +
                      "LSAN_OPTIONS=suppressions=" + Quote(P("lsan.supp")) +
                      ":print_suppressions=0 XDG_CONFIG_HOME=" + Quote(dir_ + "/config") + " " +
                      Quote(kVorlen) + " edit";
    for (const auto &a : args)
      cmd += " " + Quote(a);
    std::string pid =
        sh("(" + cmd + "; echo \"rc=$?\") >" + Quote(P("edit.log")) + " 2>&1 </dev/null & echo $!");
    std::string find =
        env + "xdotool search --onlyvisible --name '^Vorlen$' 2>/dev/null | head -n 1";
    EXPECT_TRUE(waitFor("test -n \"$(" + find + ")\"")) << "no panel window";
    std::string window = sh(find);
    if (click) {
      // The click counts only once the panel has taken it: wait for the
      // panel to be drawn (two pictures of it 100 ms apart agree), click,
      // and wait for its picture to change, so that closing the window
      // cannot overtake a click still queued under load.
      auto picture = [&] { return sh(env + "xwd -silent -id " + window + " | md5sum"); };
      std::string before = picture();
      for (int i = 0; i < 100; ++i) {
        usleep(100000);
        std::string now = picture();
        if (now == before)
          break;
        before = now;
      }
      const panel::Box &head1 = ParamInfo[kHead1].control.box;
      sh(env + "xdotool mousemove --window " + window + " " +
         std::to_string(panel::DeviceLength(head1.CenterX(), scale)) + " " +
         std::to_string(panel::DeviceLength(head1.CenterY(), scale)) + " click 1");
      bool changed = false;
      for (int i = 0; i < 200 && !changed; ++i) {
        changed = picture() != before;
        if (!changed)
          usleep(50000);
      }
      EXPECT_TRUE(changed) << "the click did not change the panel";
    }
    meanwhile();
    sh(env + "xdotool windowclose " + window);
    EXPECT_TRUE(waitFor("! kill -0 " + pid + " 2>/dev/null")) << "vorlen edit did not end";
    sh("kill " + pid + " 2>/dev/null");
    return Slurp(P("edit.log"));
  };
  auto head1 = [&](const std::string &file) {
    RunResult r = Vorlen({"preset", "show", file});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = r.out.find("Head 1");
    return at == std::string::npos ? std::string() : r.out.substr(at, 13);
  };

  EXPECT_EQ(edit({"state.aupreset", "--set", "Head 1=0"}, true), "rc=0\n");
  EXPECT_EQ(head1("state.aupreset"), "Head 1     1 ");
  // --no-save: the click changes nothing on disk.
  std::string saved = Slurp(P("state.aupreset"));
  EXPECT_EQ(edit({"state.aupreset", "--no-save"}, true), "rc=0\n");
  EXPECT_EQ(Slurp(P("state.aupreset")), saved);
  // The folder goes away while the panel is open: the failed save is
  // reported, naming the file.
  mkdir(P("gone").c_str(), 0755);
  std::string log = edit({"gone/state.aupreset"}, true, [&] { rmdir(P("gone").c_str()); });
  EXPECT_NE(log.find("gone/state.aupreset"), std::string::npos) << log;
  EXPECT_NE(log.find("rc=1"), std::string::npos) << log;
  // At scale 2 the panel's Head 1 is where the panel draws it at that scale
  // (at scale 1 that spot lies outside the panel).
  EXPECT_EQ(edit(
                {"scaled.aupreset", "--scale", "2", "--set", "Head 1=0"}, true, [] {}, 2.0),
            "rc=0\n");
  EXPECT_EQ(head1("scaled.aupreset"), "Head 1     1 ");
}

} // namespace
