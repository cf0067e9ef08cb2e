// The echo heard through the unit as a host renders it, for ordinary input
// and settings: the rendered bits must stay those of the reference build
// (a 64-bit FNV-1a digest of every output sample). Any change to the engine,
// the render bridge or the kit that alters what a user hears for ordinary
// material shows up here; guards for unusual input must leave these alone.
#include "render_fixture.h"

#include <cstdlib>
#include <cstring>

using namespace rendertest;

namespace {

struct Setting {
  const char *name;
  double rate;
  UInt32 block;
  unsigned seed;
  float values[8]; // Swell, Sustain, Gain 1, Gain 2, Head 1, Head 2, Head 3, Hack
  bool inPlace;
  bool sustainRamp; // a scheduled Sustain ramp in every block
  UInt64 digest;
};

// Noise at half scale, a full-scale click every 0.7 s and a burst six times
// louder than the noise (above full scale, as a hot mix may be) at 1.2 s.
void FillSignal(Host &host, UInt32 frames, UInt64 &at, double rate, UInt32 &lcg) {
  for (auto &ch : host.input)
    ch.resize(frames);
  for (UInt32 k = 0; k < frames; ++k, ++at) {
    for (size_t c = 0; c < host.input.size(); ++c) {
      lcg = lcg * 1664525u + 1013904223u;
      float x = 0.5f * (float(lcg >> 8) / 16777216.0f - 0.5f);
      if (at % UInt64(0.7 * rate) == 0)
        x = 1.0f;
      if (at > UInt64(1.2 * rate) && at < UInt64(1.25 * rate))
        x *= 6.0f;
      host.input[c][k] = x;
    }
  }
}

UInt64 Digest(const Setting &s, double seconds) {
  Host host(testhost::VorlenComponent(), 2, 2, s.rate);
  if (s.inPlace) {
    EXPECT_EQ(SetGlobalUInt32(host.unit, kAudioUnitProperty_InPlaceProcessing, 1), noErr);
  }
  std::srand(s.seed);
  EXPECT_EQ(host.Initialize(), noErr);
  for (UInt32 i = 0; i < 8; ++i)
    EXPECT_EQ(AudioUnitSetParameter(host.unit, i, kAudioUnitScope_Global, 0, s.values[i], 0),
              noErr);
  UInt64 hash = 1469598103934665603ull;
  UInt64 at = 0;
  UInt32 lcg = s.seed;
  const UInt64 total = UInt64(seconds * s.rate);
  while (at < total) {
    FillSignal(host, s.block, at, s.rate, lcg);
    if (s.sustainRamp) {
      AudioUnitParameterEvent e{};
      e.scope = kAudioUnitScope_Global;
      e.parameter = 1;
      e.eventType = kParameterEvent_Ramped;
      e.eventValues.ramp.startBufferOffset = 10;
      e.eventValues.ramp.durationInFrames = s.block / 2;
      e.eventValues.ramp.startValue = (at / s.block) % 2 ? 0.2f : 0.9f;
      e.eventValues.ramp.endValue = (at / s.block) % 2 ? 0.9f : 0.2f;
      EXPECT_EQ(AudioUnitScheduleParameters(host.unit, &e, 1), noErr);
    }
    EXPECT_EQ(host.Render(s.block), noErr);
    for (const auto &ch : host.output)
      for (float v : ch) {
        UInt32 bits;
        std::memcpy(&bits, &v, 4);
        for (int b = 0; b < 4; ++b) {
          hash ^= (bits >> (8 * b)) & 0xFF;
          hash *= 1099511628211ull;
        }
      }
  }
  return hash;
}

} // namespace

TEST(UnitOutput, OrdinaryInputKeepsTheReferenceBits) {
  const Setting settings[] = {
      {"factory values 44.1 kHz",
       44100,
       512,
       1,
       {0.5f, 0.5f, 1, 1, 0, 0, 1, 0},
       false,
       false,
       0x57a27a96123b7cb4ull},
      {"all heads, long sustain 48 kHz",
       48000,
       256,
       7,
       {0.8f, 0.9f, 0.7f, 0.6f, 1, 1, 1, 0},
       false,
       false,
       0x7326b5a5102f9185ull},
      {"hack on, in place 96 kHz",
       96000,
       1024,
       3,
       {0.6f, 0.7f, 0.5f, 0.9f, 1, 0, 1, 1},
       true,
       false,
       0xb66026bcf5a1a6a6ull},
      {"scheduled sustain ramps, odd block",
       44100,
       333,
       11,
       {0.7f, 0.5f, 0.8f, 0.8f, 0, 1, 1, 0},
       false,
       true,
       0x57c954164c17796aull},
      {"turned down 22.05 kHz",
       22050,
       128,
       5,
       {0, 0, 0, 0, 0, 0, 0, 0},
       false,
       false,
       0x2f37e74d17c10ec5ull},
  };
  for (const Setting &s : settings) {
    SCOPED_TRACE(s.name);
    const UInt64 digest = Digest(s, 2.5);
    EXPECT_EQ(digest, s.digest) << std::hex << "now 0x" << digest;
  }
}
