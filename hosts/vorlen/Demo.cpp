// vorlen demo: a few seconds of plucked notes and drum hits, made here,
// rendered through the factory program; the result and a picture of it.
#include "AudioFiles.h"
#include "Cli.h"
#include "Commands.h"
#include "Files.h"
#include "HostUnit.h"
#include "Picture.h"
#include "Render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace vorlen {

namespace {

const char *kDemoHelp =
    "usage: vorlen demo [OUT.wav] [--seed N] [--block N]\n"
    "\n"
    "Renders six seconds made in code (four of plucked notes and drum hits, two\n"
    "of silence) through the factory program, then lets the echo ring out until\n"
    "it settles at the tape's hiss, and prints the lengths. Writes OUT\n"
    "(default vorlen-demo.wav, 32-bit float) and OUT.png: the input and output\n"
    "waveforms above a spectrogram of the output.\n"
    "  --seed N     the tape model's seed (default 1)\n"
    "  --block N    frames per render call, 1 to 4096 (default 512)\n";

// Both the generated input and the output file use this one rate.
constexpr double kRate = 48000.0;

// A small deterministic generator of our own: the C library's rand() belongs
// to the effect's tape model, which shares this process.
class Noise {
public:
  // A xorshift step with shifts 13, 7 and 17, which needs a nonzero state (zero would stay zero).
  // The top 53 bits, scaled by 2/2^53 and shifted down by 1, give a value in [-1, 1).
  float Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<float>(static_cast<double>(state_ >> 11) * (2.0 / 9007199254740992.0) - 1.0);
  }

private:
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// pan sends 1 - pan of the signal to the left and pan to the right, so 0.5 is centered. Writing
// stops at the end of the buffers.
void AddPluck(std::vector<float> &l, std::vector<float> &r, double at, double hz, float gain,
              float pan, Noise &noise) {
  // A plucked string: a burst of noise circulating in a delay line of one
  // period, averaged (low-passed) on every pass.
  size_t period = static_cast<size_t>(kRate / hz);
  // The period is truncated: 220 Hz at 48000 gives 218 samples.
  std::vector<float> line(period);
  for (float &s : line)
    s = noise.Next();
  size_t start = static_cast<size_t>(at * kRate);
  size_t length = static_cast<size_t>(1.6 * kRate);
  float prev = 0;
  for (size_t i = 0; i < length && start + i < l.size(); ++i) {
    size_t k = i % period;
    float s = line[k];
    // Each pass replaces a sample with 0.996 times its mean with the previous one, so the note
    // loses level and high frequencies with every period.
    line[k] = 0.996f * 0.5f * (s + prev);
    prev = s;
    // Over the last 2400 samples (50 ms) the note fades linearly: with length 76800, i = 76799
    // gives a factor of 1/2400.
    float fade = i > length - 2400 ? float(length - i) / 2400.0f : 1.0f;
    l[start + i] += gain * s * fade * (1.0f - pan);
    r[start + i] += gain * s * fade * pan;
  }
}

void AddKick(std::vector<float> &l, std::vector<float> &r, double at) {
  size_t start = static_cast<size_t>(at * kRate);
  double phase = 0;
  // A 350 ms sine whose pitch falls from 155 Hz toward 45 Hz. The phase is accumulated rather than
  // computed from t, so the sweep stays continuous.
  for (size_t i = 0; i < static_cast<size_t>(0.35 * kRate) && start + i < l.size(); ++i) {
    double t = i / kRate;
    double f = 45.0 + 110.0 * std::exp(-t * 30.0);
    phase += 2.0 * M_PI * f / kRate;
    float s = static_cast<float>(0.8 * std::sin(phase) * std::exp(-t * 9.0));
    l[start + i] += s;
    r[start + i] += s;
  }
}

void AddSnare(std::vector<float> &l, std::vector<float> &r, double at, Noise &noise) {
  size_t start = static_cast<size_t>(at * kRate);
  float lp = 0;
  for (size_t i = 0; i < static_cast<size_t>(0.25 * kRate) && start + i < l.size(); ++i) {
    double t = i / kRate;
    float n = noise.Next();
    // Subtracting this one-pole low-pass from the noise leaves its upper band. A decaying 190 Hz
    // body is added, and the left channel gets 0.9 of it.
    lp += 0.5f * (n - lp);
    float body = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 190.0 * t) * std::exp(-t * 25.0));
    float s = static_cast<float>((n - lp) * 0.45 * std::exp(-t * 18.0)) + body;
    l[start + i] += s * 0.9f;
    r[start + i] += s;
  }
}

// Four seconds of material, then two of silence (the echo's tail follows).
void MakeDemoInput(std::vector<float> &l, std::vector<float> &r) {
  // Six seconds at 48000 is 288000 frames per channel; the notes end before the last two seconds.
  size_t n = static_cast<size_t>(6.0 * kRate);
  l.assign(n, 0.0f);
  r.assign(n, 0.0f);
  Noise noise;
  AddKick(l, r, 0.0);
  AddPluck(l, r, 0.0, 220.0, 0.45f, 0.4f, noise);
  AddPluck(l, r, 0.5, 329.63, 0.4f, 0.6f, noise);
  AddSnare(l, r, 1.0, noise);
  AddPluck(l, r, 1.25, 277.18, 0.4f, 0.5f, noise);
  AddKick(l, r, 2.0);
  AddPluck(l, r, 2.0, 440.0, 0.35f, 0.45f, noise);
  AddPluck(l, r, 2.25, 554.37, 0.3f, 0.55f, noise);
  AddSnare(l, r, 3.0, noise);
  AddPluck(l, r, 3.0, 164.81, 0.45f, 0.5f, noise);
  // Peak at -6 dBFS, leaving room for the echoes on top.
  float peak = 0;
  for (size_t i = 0; i < n; ++i)
    peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
  for (size_t i = 0; i < n; ++i) {
    // Scaling by 0.5 / peak puts the loudest sample at 0.5, about -6 dBFS.
    l[i] *= 0.5f / peak;
    r[i] *= 0.5f / peak;
  }
}

// The vectors are referenced, not copied, so they must outlive the source, and r must be at least
// as long as l. Read returns fewer than n frames at the end and 0 after it.
class MemorySource : public StereoSource {
public:
  MemorySource(const std::vector<float> &l, const std::vector<float> &r) : l_(l), r_(r) {}
  size_t Read(float *l, float *r, size_t n) override {
    size_t k = std::min(n, l_.size() - pos_);
    std::copy_n(l_.data() + pos_, k, l);
    std::copy_n(r_.data() + pos_, k, r);
    pos_ += k;
    return k;
  }
  double SampleRate() const override { return kRate; }
  int64_t Frames() const override { return static_cast<int64_t>(l_.size()); }

private:
  const std::vector<float> &l_, &r_;
  size_t pos_ = 0;
};

// Writes the file and keeps a copy for the picture.
class KeepingSink : public StereoSink {
public:
  explicit KeepingSink(SoundFileSink &file) : file_(file) {}
  // Every block goes to the file and is also appended to l_ and r_, which DrawDemoPicture reads
  // after rendering.
  void Write(const float *l, const float *r, size_t n) override {
    file_.Write(l, r, n);
    l_.insert(l_.end(), l, l + n);
    r_.insert(r_.end(), r, r + n);
  }
  std::vector<float> l_, r_;

private:
  SoundFileSink &file_;
};

} // namespace

int DemoCommand(const Args &args, const std::string &component) {
  Options o("demo", args);
  RenderSettings settings;
  // The seed defaults to 1, so demos are repeatable without --seed; the checks below use the same
  // ranges as render.
  settings.seed = 1;
  o.Parse({"--seed", "--block"}, {}, [&](const std::string &name, const std::string &value) {
    if (name == "--seed") {
      auto v = ParseInteger(value);
      if (!v || *v < 0 || *v > 4294967295LL)
        UsageError("--seed " + value + ": expected a whole number from 0 to 4294967295");
      settings.seed = static_cast<unsigned>(*v);
    } else {
      auto v = ParseInteger(value);
      if (!v || *v < 1 || *v > 4096)
        UsageError("--block " + value + ": expected a frame count from 1 to 4096");
      settings.block = static_cast<UInt32>(*v);
    }
  });
  if (o.HelpAsked()) {
    std::fputs(kDemoHelp, stdout);
    return 0;
  }
  if (o.Positional().size() > 1)
    UsageError("unexpected argument '" + o.Positional()[1] + "' (see --help)");
  const std::string outPath = o.Positional().empty() ? "vorlen-demo.wav" : o.Positional()[0];
  const std::string pngPath = outPath + ".png";

  std::vector<float> inL, inR;
  MakeDemoInput(inL, inR);
  MemorySource source(inL, inR);
  // Without --format, the output follows a 32-bit float WAV at 48 kHz.
  int format = ChooseOutputFormat(outPath, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "", kRate);

  HostUnit unit(component);
  AtomicOutput out(outPath);
  AtomicOutput picture(pngPath);
  SoundFileSink file(out.TempPath(), outPath, format, kRate);
  KeepingSink sink(file);
  settings.progress = isatty(STDERR_FILENO);
  // No MIDI events and no setup callback, so the unit renders with its factory program.
  RenderReport report = RenderThrough(unit, source, sink, settings, {}, nullptr);
  file.Close();

  // Both outputs are committed only after the picture is drawn, so a failure while drawing puts
  // neither in place.
  DrawDemoPicture(picture.TempPath(), pngPath, inL, inR, sink.l_, sink.r_, kRate);
  out.Commit();
  picture.Commit();
  // Frame counts divided by 48000 give seconds, and the tail is the output frames beyond the
  // input's.
  std::printf("%s: %.1f s (%.1f s of input, %.1f s of tail)\n%s: waveforms and spectrogram\n",
              outPath.c_str(), report.outputFrames / kRate, report.inputFrames / kRate,
              (report.outputFrames - report.inputFrames) / kRate, pngPath.c_str());
  return 0;
}

} // namespace vorlen
