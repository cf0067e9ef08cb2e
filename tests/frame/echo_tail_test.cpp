// The echo after the input stops, as a host that honours tails hears it: the
// tail time the unit reports covers the echo's decay, and a source that flags
// its buffers as silent still lets the echo ring out.
#include "render_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace rendertest;

namespace {

struct TailCase {
  const char *name;
  double rate;
  float sustain;
  bool heads[3];
  bool hack;
};

constexpr float kHissLevel = 0.00316f; // -50 dBFS, where the tape's hiss lies
constexpr double kLongestTail = 30.0;

double TailTime(AudioUnit unit) {
  Float64 tail = -1;
  UInt32 size = sizeof(tail);
  EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0,
                                 &tail, &size),
            noErr);
  return tail;
}

} // namespace

// A full-scale click, then a source that flags silence while its buffers hold
// a constant 8 (which must not be heard). The last output above the hiss
// must come within the reported tail.
TEST(EchoTail, ReportedTailCoversTheEchoOfAClickBehindASilentSource) {
  const TailCase cases[] = {
      {"no feedback, longest head", 48000, 0.0f, {false, false, true}, false},
      {"light feedback, all heads", 48000, 0.3f, {true, true, true}, false},
      {"feedback 0.4, first head", 44100, 0.4f, {true, false, false}, false},
      {"feedback 0.45, middle head, 96 kHz", 96000, 0.45f, {false, true, false}, false},
      {"feedback 0.3 with drift", 48000, 0.3f, {false, false, true}, true},
      {"self-sustaining feedback", 48000, 0.9f, {true, true, true}, false},
  };
  for (const TailCase &c : cases) {
    SCOPED_TRACE(c.name);
    Host host(testhost::VorlenComponent(), 2, 2, c.rate);
    std::srand(3);
    ASSERT_EQ(host.Initialize(), noErr);
    const float values[8] = {1.0f,
                             c.sustain,
                             1.0f,
                             1.0f,
                             c.heads[0] ? 1.0f : 0.0f,
                             c.heads[1] ? 1.0f : 0.0f,
                             c.heads[2] ? 1.0f : 0.0f,
                             c.hack ? 1.0f : 0.0f};
    for (UInt32 i = 0; i < 8; ++i)
      ASSERT_EQ(AudioUnitSetParameter(host.unit, i, kAudioUnitScope_Global, 0, values[i], 0),
                noErr);
    const double tail = TailTime(host.unit);
    EXPECT_GT(tail, 0.0);
    EXPECT_LE(tail, kLongestTail);

    const UInt32 block = 512;
    host.input.assign(2, std::vector<float>(block, 0.0f));
    host.input[0][400] = host.input[1][400] = 1.0f; // the input smoothers have settled
    ASSERT_EQ(host.Render(block), noErr);
    host.input.assign(2, std::vector<float>(block, 8.0f));
    host.sourceSilent = true;
    const UInt64 frames = UInt64((kLongestTail + 2.0) * c.rate);
    UInt64 lastLoud = 0;
    float echoPeak = 0.0f;
    for (UInt64 at = block; at < frames; at += block) {
      ASSERT_EQ(host.Render(block), noErr);
      for (UInt32 k = 0; k < block; ++k) {
        const float v = std::max(std::fabs(host.output[0][k]), std::fabs(host.output[1][k]));
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LT(v, 4.0f) << "the silent source's buffer contents are never heard";
        if (v > kHissLevel)
          lastLoud = at + k;
        echoPeak = std::max(echoPeak, v);
      }
    }
    EXPECT_GT(echoPeak, 0.02f) << "the echo rings out after the input went quiet";
    if (tail < kLongestTail)
      EXPECT_GE(tail, double(lastLoud) / c.rate) << "the echo outlasts the reported tail";
    else
      EXPECT_GT(double(lastLoud) / c.rate, 2.0) << "a long tail for an echo that lasts";
  }
}

// What the Sustain control's description tells a host's user: below about
// 0.48 the echo of a 50 ms full-scale tone fades into the tape's hiss (which
// feedback raises a little); from about 0.48 up it sustains itself,
// circulating quietly well above the hiss, and so does the hiss itself; from
// about 0.52 it grows on its own to a roar. Factory settings otherwise (Head
// 3, no drift), 48 kHz, a fixed tape model; the level is the RMS of the 29th
// second, against the hiss alone with no feedback.
TEST(EchoTail, SustainFromAbout048KeepsALoudEchoGoing) {
  struct SustainCase {
    float sustain;
    bool tone;         // a 50 ms tone at the start, else silence throughout
    float minOverHiss; // the 29th second's level over the hiss alone: at least...
    float maxOverHiss; // ...and at most
  };
  const SustainCase cases[] = {
      {0.44f, true, 0.0f, 2.0f},    // fades into the hiss
      {0.48f, true, 2.5f, 10.0f},   // circulates well above it, quietly
      {0.50f, false, 2.5f, 10.0f},  // the hiss alone comes up to the same level
      {0.60f, false, 20.0f, 1e9f}}; // and from about 0.52 builds up to a roar
  const double rate = 48000;
  const UInt32 block = 480;
  const UInt32 seconds = 29;
  auto level = [&](float sustain, bool tone) {
    Host host(testhost::VorlenComponent(), 2, 2, rate);
    std::srand(3);
    EXPECT_EQ(host.Initialize(), noErr);
    EXPECT_EQ(AudioUnitSetParameter(host.unit, 1, kAudioUnitScope_Global, 0, sustain, 0), noErr);
    double sum = 0;
    UInt64 counted = 0;
    for (UInt64 at = 0; at < UInt64((seconds + 1) * rate); at += block) {
      host.input.assign(2, std::vector<float>(block, 0.0f));
      for (UInt32 k = 0; tone && k < block && at + k < UInt64(0.05 * rate); ++k)
        host.input[0][k] = host.input[1][k] =
            float(std::sin(2 * M_PI * 440 * double(at + k) / rate));
      EXPECT_EQ(host.Render(block), noErr);
      if (at >= UInt64(seconds * rate))
        for (UInt32 k = 0; k < block; ++k, ++counted)
          sum += double(host.output[0][k]) * host.output[0][k];
    }
    return std::sqrt(sum / double(counted));
  };
  for (const SustainCase &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "sustain " << c.sustain << (c.tone ? ", tone" : ", silence"));
    const double hiss = level(0.0f, false);
    const double ratio = level(c.sustain, c.tone) / hiss;
    EXPECT_GE(ratio, c.minOverHiss);
    EXPECT_LE(ratio, c.maxOverHiss);
  }
}
