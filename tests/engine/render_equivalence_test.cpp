// The render loop is tuned for speed (state in locals, work hoisted out of the
// sample loop, branch-free selects). This file keeps the plain sample-by-sample
// loop, written step for step through the modules' own operations, and checks
// that the tuned loop produces the same output and leaves the same state, bit
// for bit, over seconds of varied input, parameter changes between blocks,
// every head combination, "Hack" on and off, three sample rates, odd block
// sizes and in-place processing.
#include "Modules.h"
#include "Plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The plain loop: one sample at a time, every step through the modules.
void ReferenceRender(CPlugin &p, float **inputs, float **outputs, SInt32 frames) {
  constexpr auto relaxed = std::memory_order_relaxed;
  for (SInt32 k = 0; k < frames; ++k) {
    const float inL = inputs[0][k];
    const float inR = inputs[1][k];

    const float g1 = p.gain1Smooth->Process(p.gain1.load(relaxed));
    const float g2 = p.gain2Smooth->Process(p.gain2.load(relaxed));
    const float mono = 0.5f * (inL * g1 + inR * g2);

    p.writePos = p.writePos + 1;
    if (p.writePos == p.tapeLength)
      p.writePos = 0;

    if (p.dropoutMap.Has(p.writePos))
      p.dropoutCount = 0;
    if (p.dropoutCount < p.dropoutLength) {
      p.hissCutoff = 0.06f;
      p.dropoutCount = p.dropoutCount + 1;
    } else {
      p.hissCutoff = 0.47f;
    }

    p.tapeBuffer[p.writePos] = static_cast<double>(0.012f) * p.tapeBuffer[p.writePos];
    const double residue = p.tapeBuffer[p.writePos];

    const float hiss =
        p.hissFilter->Process(static_cast<float>(p.noiseBed[p.writePos]), p.hissCutoff, 0.6f);

    const float rec = (hiss + mono) + p.sustain.load(relaxed) * p.echo;
    p.tapeBuffer[p.writePos] = static_cast<double>(rec) + residue;

    if (p.wobbleStart < p.writePos && p.writePos < p.wobbleEnd) {
      if (p.wobble < 30.0f)
        p.wobble = p.wobble + 0.01f;
    } else {
      if (p.wobble > 0.0f)
        p.wobble = p.wobble - 0.01f;
    }

    if (p.hack.load(relaxed) != 0.0f) {
      if (p.drift < 7000.0f)
        p.drift = p.drift + 0.01f;
      p.drift = 0.014f * p.lfo->Process() + p.drift;
    } else {
      if (p.drift > 0.0f)
        p.drift = p.drift - 10.0f;
      p.drift = 0.003f * p.lfo->Process() + p.drift;
    }

    float head[3];
    const SInt32 delay[3] = {p.headDelay1, p.headDelay2, p.headDelay3};
    for (int n = 0; n < 3; ++n) {
      float pos = static_cast<float>(p.writePos);
      pos = pos - static_cast<float>(delay[n]);
      pos = pos - p.wobble;
      pos = pos - p.drift;
      while (pos < 0.0f)
        pos = pos + static_cast<float>(p.tapeLength);
      SInt32 i = static_cast<SInt32>(pos);
      const float frac = pos - static_cast<float>(i);
      if (i == p.tapeLength)
        i = 0;
      SInt32 j = i + 1;
      if (j == p.tapeLength)
        j = 0;
      const double a = p.tapeBuffer[i];
      const double b = p.tapeBuffer[j];
      head[n] = static_cast<float>(a + static_cast<double>(frac) * (b - a));
    }

    const float m = p.headWeight3.load(relaxed) * head[2] +
                    (p.headWeight1.load(relaxed) * head[0] + p.headWeight2.load(relaxed) * head[1]);
    p.echo = m;

    if (std::fabs(m) >= p.envelope)
      p.envelope = std::fabs(m);
    else
      p.envelope = p.envRelease * p.envelope;

    const double bed = p.noiseBed[p.writePos];
    const float t = p.bedFilter->Process(0.2f * m);
    double newBed = static_cast<double>(1.0f + t) * bed;
    newBed = newBed > 1.0 ? 1.0 : (newBed < -1.0 ? -1.0 : newBed); // held within full scale
    p.noiseBed[p.writePos] = newBed;

    float y = 0.42f * p.echoFilter1->ProcessHP(m);
    y = y + 0.23f * p.echoFilter2->Process(m);
    y = y + 0.18f * p.echoFilter3->Process(m);
    float e = 0.48f * p.echoFilter4->Process(m) + y;

    if (p.envelope < 0.0025f)
      e = 0.75f * e;

    const float num = 27.0f + e * e;
    const float den = 27.0f + e * 9.0f * e;
    e = e * num / den;
    float g = 1.0f / (p.envelope * 3.0f + 0.01f);
    if (g > 1.0f)
      g = 1.0f;
    e = e * g;
    p.echo = e;

    const float wet = e * p.swellSmooth->Process(p.swell.load(relaxed));
    outputs[0][k] = inL + wet;
    outputs[1][k] = inR + wet;
  }
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameFilter(const CRLPF24 &a, const CRLPF24 &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every piece of render state, compared bit for bit: a is the tuned render,
// b the plain loop, which does not keep the tape's mirror entry.
void ExpectSameState(const CPlugin &a, const CPlugin &b, const std::string &where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(a.writePos, b.writePos);
  EXPECT_EQ(a.dropoutCount, b.dropoutCount);
  EXPECT_TRUE(SameBits(a.hissCutoff, b.hissCutoff));
  EXPECT_TRUE(SameBits(a.wobble, b.wobble)) << a.wobble << " vs " << b.wobble;
  EXPECT_TRUE(SameBits(a.drift, b.drift)) << a.drift << " vs " << b.drift;
  EXPECT_TRUE(SameBits(a.echo, b.echo)) << a.echo << " vs " << b.echo;
  EXPECT_TRUE(SameBits(a.envelope, b.envelope)) << a.envelope << " vs " << b.envelope;
  EXPECT_TRUE(SameFilter(*a.echoFilter1, *b.echoFilter1));
  EXPECT_TRUE(SameFilter(*a.echoFilter2, *b.echoFilter2));
  EXPECT_TRUE(SameFilter(*a.echoFilter3, *b.echoFilter3));
  EXPECT_TRUE(SameFilter(*a.echoFilter4, *b.echoFilter4));
  EXPECT_TRUE(SameFilter(*a.hissFilter, *b.hissFilter));
  EXPECT_TRUE(SameFilter(*a.bedFilter, *b.bedFilter));
  EXPECT_EQ(std::memcmp(a.lfo.get(), b.lfo.get(), sizeof(CTriOsc)), 0);
  EXPECT_EQ(std::memcmp(a.swellSmooth.get(), b.swellSmooth.get(), sizeof(CPlugin::CParamSmooth)),
            0);
  EXPECT_EQ(std::memcmp(a.gain1Smooth.get(), b.gain1Smooth.get(), sizeof(CPlugin::CParamSmooth)),
            0);
  EXPECT_EQ(std::memcmp(a.gain2Smooth.get(), b.gain2Smooth.get(), sizeof(CPlugin::CParamSmooth)),
            0);
  ASSERT_EQ(a.tapeLength, b.tapeLength);
  const size_t bytes = sizeof(double) * static_cast<size_t>(a.tapeLength);
  EXPECT_EQ(std::memcmp(a.tapeBuffer.get(), b.tapeBuffer.get(), bytes), 0);
  // The mirror entry holds position 0; the bed's spare entries stay 0.
  EXPECT_EQ(std::memcmp(&a.tapeBuffer[a.tapeLength], &b.tapeBuffer[0], sizeof(double)), 0);
  static_assert(CPlugin::kTapeMirrorEntries == 1);
  const size_t bedBytes = bytes + sizeof(double) * CPlugin::kBedSpareEntries;
  EXPECT_EQ(std::memcmp(a.noiseBed.get(), b.noiseBed.get(), bedBytes), 0);
  for (SInt32 i = 0; i < CPlugin::kBedSpareEntries; ++i)
    EXPECT_EQ(a.noiseBed[a.tapeLength + i], 0.0) << "spare bed entry " << i;
}

// A small deterministic generator for the test signal and the block plan.
struct Lcg {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
  float Unit() { return static_cast<float>(Next() & 0xFFFFFF) / 16777216.0f; } // [0, 1)
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
};

// Varied programme material: stretches of sine, noise, impulses, silence and
// loud bursts, with different left and right channels.
void FillInput(Lcg &rng, std::vector<float> &left, std::vector<float> &right, float rate) {
  size_t k = 0;
  const size_t n = left.size();
  while (k < n) {
    const size_t len = std::min(n - k, static_cast<size_t>(rate * (0.05f + 0.3f * rng.Unit())));
    const int kind = rng.Below(6);
    const float amp = kind == 4 ? 8.0f : 0.05f + rng.Unit();
    const float freq = 40.0f + 4000.0f * rng.Unit();
    for (size_t i = 0; i < len; ++i, ++k) {
      float l = 0.0f, r = 0.0f;
      switch (kind) {
      case 0:
        l = amp * std::sin(6.2831853f * freq * static_cast<float>(i) / rate);
        r = 0.5f * l;
        break;
      case 1:
        l = amp * (rng.Unit() - 0.5f);
        r = amp * (rng.Unit() - 0.5f);
        break;
      case 2:
        l = (i % 4000 == 0) ? amp : 0.0f;
        r = (i % 3000 == 7) ? -amp : 0.0f;
        break;
      case 3: // silence, with the odd denormal
        l = (i % 997 == 0) ? 1e-40f : 0.0f;
        break;
      case 4: // loud: drives the saturator and the gain limit
        l = amp * std::sin(6.2831853f * 220.0f * static_cast<float>(i) / rate);
        r = -l;
        break;
      default:
        l = amp * std::sin(6.2831853f * freq * static_cast<float>(i) / rate) +
            0.1f * (rng.Unit() - 0.5f);
        r = amp * (rng.Unit() - 0.5f);
        break;
      }
      left[k] = l;
      right[k] = r;
    }
  }
}

enum class Inject {
  None,
  BedAtFullScale,
  NearTapeEnd,
  DriftCap,
  DriftFall,
  WobbleZone,
  DropoutEdge,
  SmallSmoothers,     // gains and Swell turned to 0, their smoothers about to go subnormal
  MinusZeroSmoothers, // gains and Swell at 0, their smoothers at -0 (one step makes them +0)
  SmallEnvelope,      // heads off, the envelope about to go subnormal
  MotionAtLimits,     // wobble and drift at their largest, just before the wobble zone
  DriftToTapeEnd,     // "Hack" drift carries the longest head towards a whole tape back
};

struct Scenario {
  const char *name;
  float rate;
  int headMask; // bit 0: head 1, bit 1: head 2, bit 2: head 3
  bool hack;
  float seconds;
  int maxBlock;
  bool inPlace;
  bool changeParams;
  Inject inject;
  unsigned seed;
};

// Test names and failure messages show the scenario's name, not its bytes.
void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

void SetState(CPlugin &p, Inject inject) {
  switch (inject) {
  case Inject::None:
    break;
  case Inject::NearTapeEnd:
    p.writePos = p.tapeLength - 300;
    break;
  case Inject::DriftCap:
    p.drift = 6999.0f;
    break;
  case Inject::DriftFall:
    p.drift = 6000.0f;
    break;
  case Inject::WobbleZone:
    p.writePos = std::max<SInt32>(0, p.wobbleStart - 100);
    p.wobble = 29.95f;
    break;
  case Inject::BedAtFullScale:
    // A bed grown to full scale: every rewrite is held at +-1.
    for (SInt32 i = 0; i < p.tapeLength; ++i)
      p.noiseBed[i] = (i % 3 == 0 ? -0.999 : 0.9995) * (1.0 + (i % 7) * 1e-4);
    break;
  case Inject::DropoutEdge:
    p.dropoutCount = p.dropoutLength - 3;
    p.dropoutMap.Set(50);
    p.dropoutMap.Set(51);
    p.dropoutMap.Set(p.tapeLength - 1);
    break;
  case Inject::SmallSmoothers:
    p.setParameter(kGain1, 0.0f);
    p.setParameter(kGain2, 0.0f);
    p.setParameter(kSwell, 0.0f);
    p.gain1Smooth->state = 3e-36f;
    p.gain2Smooth->state = -1e-30f;
    p.swellSmooth->state = 2e-25f;
    break;
  case Inject::MinusZeroSmoothers:
    p.setParameter(kGain1, 0.0f);
    p.setParameter(kGain2, 0.0f);
    p.setParameter(kSwell, 0.0f);
    p.gain1Smooth->state = -0.0f;
    p.gain2Smooth->state = -0.0f;
    p.swellSmooth->state = -0.0f;
    break;
  case Inject::MotionAtLimits:
    // The wobble's step takes it just past 30, the drift's just past 7000
    // with "Hack" on; with it off the drift falls from there by 10 a sample.
    p.writePos = std::max<SInt32>(0, p.wobbleStart - 100);
    p.wobble = 29.999f;
    p.drift = 6999.995f;
    break;
  case Inject::DriftToTapeEnd:
    // With the wobble at its largest, the longest head reads 3 positions
    // short of one tape length back; the wobble falls off as the drift
    // climbs, and the flutter swings the head across that line.
    p.wobble = 29.999f;
    p.drift = static_cast<float>(p.tapeLength -
                                 std::max(p.headDelay1, std::max(p.headDelay2, p.headDelay3)) - 33);
    break;
  case Inject::SmallEnvelope:
    p.setParameter(kHead1, 0.0f);
    p.setParameter(kHead2, 0.0f);
    p.setParameter(kHead3, 0.0f);
    p.envelope = 1e-32f;
    break;
  }
}

class RenderMatchesReference : public ::testing::TestWithParam<Scenario> {};

TEST_P(RenderMatchesReference, BitForBit) {
  const Scenario sc = GetParam();
  auto tuned = std::make_unique<CPlugin>(nullptr);
  auto plain = std::make_unique<CPlugin>(nullptr);
  for (CPlugin *p : {tuned.get(), plain.get()}) {
    p->setSampleRate(sc.rate);
    std::srand(sc.seed);
    p->resume();
    p->setParameter(kHead1, (sc.headMask & 1) ? 1.0f : 0.0f);
    p->setParameter(kHead2, (sc.headMask & 2) ? 0.7f : 0.0f);
    p->setParameter(kHead3, (sc.headMask & 4) ? 1.0f : 0.0f);
    p->setParameter(kHack, sc.hack ? 1.0f : 0.0f);
    p->setParameter(kSustain, 0.8f); // a long feedback tail through the tape
    SetState(*p, sc.inject);
  }
  ExpectSameState(*tuned, *plain, "after preparation");

  const size_t total = static_cast<size_t>(sc.seconds * sc.rate);
  std::vector<float> inL(total), inR(total);
  Lcg rng{sc.seed * 7919ull + 1};
  FillInput(rng, inL, inR, sc.rate);

  std::vector<float> tunedL(total), tunedR(total), plainL(total), plainR(total);
  std::vector<float> bufL(static_cast<size_t>(sc.maxBlock)), bufR(bufL.size());
  size_t k = 0;
  int block = 0;
  while (k < total) {
    const size_t n = std::min(total - k, static_cast<size_t>(1 + rng.Below(sc.maxBlock)));
    if (sc.changeParams && rng.Below(4) == 0) {
      const int index = rng.Below(kNumParams);
      const float value = rng.Below(5) == 0 ? 0.0f : rng.Unit();
      tuned->setParameter(index, value);
      plain->setParameter(index, value);
    }
    float *plainIn[2] = {&inL[k], &inR[k]};
    float *plainOut[2] = {&plainL[k], &plainR[k]};
    ReferenceRender(*plain, plainIn, plainOut, static_cast<SInt32>(n));
    if (sc.inPlace) {
      std::copy_n(&inL[k], n, bufL.data());
      std::copy_n(&inR[k], n, bufR.data());
      float *io[2] = {bufL.data(), bufR.data()};
      tuned->processReplacing(io, io, static_cast<SInt32>(n));
      std::copy_n(bufL.data(), n, &tunedL[k]);
      std::copy_n(bufR.data(), n, &tunedR[k]);
    } else {
      float *tunedOut[2] = {&tunedL[k], &tunedR[k]};
      tuned->processReplacing(plainIn, tunedOut, static_cast<SInt32>(n));
    }
    k += n;
    if (++block % 64 == 0) {
      ASSERT_EQ(tuned->writePos, plain->writePos);
    }
  }

  size_t firstDiff = total;
  for (size_t i = 0; i < total && firstDiff == total; ++i) {
    if (!SameBits(tunedL[i], plainL[i]) || !SameBits(tunedR[i], plainR[i]))
      firstDiff = i;
  }
  EXPECT_EQ(firstDiff, total) << "outputs differ from sample " << firstDiff << ": "
                              << (firstDiff < total ? tunedL[firstDiff] : 0.0f) << " vs "
                              << (firstDiff < total ? plainL[firstDiff] : 0.0f);
  ExpectSameState(*tuned, *plain, "after rendering");

  // The run did exercise the echo path: some output differs from the input
  // (with Swell turned down, at least the echo itself runs).
  bool wet = plain->echo != 0.0f;
  for (size_t i = 0; i < total && !wet; ++i)
    wet = plainL[i] != inL[i];
  EXPECT_TRUE(wet);
}

// Renders the input through both effects in blocks of `block` frames, the
// tuned one through processReplacing or sample by sample, and checks that the
// outputs and the state end up the same, bit for bit.
void ExpectSameRender(CPlugin &tuned, CPlugin &plain, std::vector<float> &inL,
                      std::vector<float> &inR, size_t block, bool sampleBySample) {
  const size_t total = inL.size();
  std::vector<float> tunedL(total), tunedR(total), plainL(total), plainR(total);
  for (size_t k = 0; k < total; k += block) {
    const auto n = static_cast<SInt32>(std::min(block, total - k));
    float *in[2] = {&inL[k], &inR[k]};
    float *tunedOut[2] = {&tunedL[k], &tunedR[k]};
    float *plainOut[2] = {&plainL[k], &plainR[k]};
    if (sampleBySample) {
      tuned.processSampleBySample(in, tunedOut, n);
    } else {
      tuned.processReplacing(in, tunedOut, n);
    }
    ReferenceRender(plain, in, plainOut, n);
  }
  for (size_t k = 0; k < total; ++k) {
    ASSERT_TRUE(SameBits(tunedL[k], plainL[k]) && SameBits(tunedR[k], plainR[k]))
        << "outputs differ from sample " << k;
  }
  ExpectSameState(tuned, plain, "after rendering");
}

// The render skips the wobble's step for a chunk that lies wholly outside the
// wobble zone with the wobble at rest (0), or wholly inside it at its maximum.
// Blocks that start or end just before, on and just after each edge of the
// zone, with the wobble at 0 or at its maximum, must still see exactly where
// the wobble starts to climb or fall.
TEST(RenderAtWobbleZoneEdges, MatchesReference) {
  struct Case {
    bool zoneStart; // the edge: the zone's start or its end
    bool blockEnds; // the first block ends (or starts) at the edge plus the offset
    float wobble;
  };
  for (const Case c : {Case{true, true, 0.0f}, Case{true, true, 30.0f}, Case{true, false, 0.0f},
                       Case{true, false, 30.0f}, Case{false, true, 0.0f}, Case{false, true, 30.0f},
                       Case{false, false, 0.0f}, Case{false, false, 30.0f}}) {
    for (const SInt32 offset : {-2, -1, 0, 1, 2}) {
      for (const SInt32 block : {64, 5, 130}) {
        SCOPED_TRACE(std::string(c.zoneStart ? "zone start" : "zone end") +
                     (c.blockEnds ? ", block ends" : ", block starts") + " at offset " +
                     std::to_string(offset) + ", wobble " + std::to_string(c.wobble) + ", block " +
                     std::to_string(block));
        auto tuned = std::make_unique<CPlugin>(nullptr);
        auto plain = std::make_unique<CPlugin>(nullptr);
        for (CPlugin *p : {tuned.get(), plain.get()}) {
          p->setSampleRate(48000.0f);
          std::srand(31);
          p->resume();
          p->setParameter(kHead1, 1.0f);
          p->setParameter(kHead2, 1.0f);
          p->setParameter(kHead3, 1.0f);
          const SInt32 at = (c.zoneStart ? p->wobbleStart : p->wobbleEnd) + offset;
          p->writePos = c.blockEnds ? at - block : at - 1;
          p->wobble = c.wobble;
          // Something recorded everywhere, so that every head read counts.
          for (SInt32 i = 0; i < p->tapeLength; ++i)
            p->tapeBuffer[i] = 0.1 * std::sin(0.37 * static_cast<double>(i));
        }
        ASSERT_GT(tuned->wobbleEnd - tuned->wobbleStart, 4 * block);
        std::vector<float> inL(4 * static_cast<size_t>(block)), inR(inL.size());
        for (size_t k = 0; k < inL.size(); ++k) {
          inL[k] = 0.5f * std::sin(0.01f * static_cast<float>(k));
          inR[k] = -inL[k];
        }
        ExpectSameRender(*tuned, *plain, inL, inR, static_cast<size_t>(block), false);
      }
    }
  }
}

// The sample-by-sample path, which processReplacing takes for one or two
// frames, also holds for long blocks (the benchmark compares it with the
// chunked render at every block size), across the end of the tape.
TEST(RenderSampleBySample, LongBlocksMatchTheReference) {
  auto tuned = std::make_unique<CPlugin>(nullptr);
  auto plain = std::make_unique<CPlugin>(nullptr);
  for (CPlugin *p : {tuned.get(), plain.get()}) {
    p->setSampleRate(44100.0f);
    std::srand(41);
    p->resume();
    p->setParameter(kHead1, 1.0f);
    p->setParameter(kHead3, 0.6f);
    p->setParameter(kHack, 1.0f);
    p->setParameter(kSustain, 0.8f);
  }
  const size_t total = 2 * 44100, block = 700; // across the end of the tape
  std::vector<float> inL(total), inR(total);
  Lcg rng{41};
  FillInput(rng, inL, inR, 44100.0f);
  ExpectSameRender(*tuned, *plain, inL, inR, block, true);
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario> &info) { return info.param.name; }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderMatchesReference,
    ::testing::Values(
        //       name                 rate     heads hack  secs  block  inPlace params inject                 seed
        Scenario{"Factory48k",        48000.f, 4,    false, 3.0f, 512,  false,  false, Inject::None,          1},
        Scenario{"AllHeadsHack48k",   48000.f, 7,    true,  3.0f, 64,   false,  false, Inject::None,          2},
        Scenario{"Heads1and2_44k",    44100.f, 3,    false, 2.5f, 300,  true,   true,  Inject::None,          3},
        Scenario{"Head1Hack44k",      44100.f, 1,    true,  2.0f, 1,    false,  true,  Inject::None,          4},
        Scenario{"Head2_96k",         96000.f, 2,    false, 2.0f, 1024, true,   false, Inject::None,          5},
        Scenario{"Heads1and3Hack96k", 96000.f, 5,    true,  2.0f, 777,  false,  true,  Inject::None,          6},
        Scenario{"Heads2and3_48k",    48000.f, 6,    false, 2.0f, 33,   true,   true,  Inject::None,          7},
        Scenario{"NoHeads44k",        44100.f, 0,    false, 1.5f, 256,  false,  true,  Inject::None,          8},
        Scenario{"TapeEndWrap48k",    48000.f, 7,    false, 1.0f, 100,  false,  true,  Inject::NearTapeEnd,   9},
        Scenario{"DriftCap96k",       96000.f, 4,    true,  1.0f, 500,  false,  false, Inject::DriftCap,     10},
        Scenario{"DriftFall44k",      44100.f, 7,    false, 1.0f, 50,   true,   false, Inject::DriftFall,    11},
        Scenario{"WobbleZone48k",     48000.f, 4,    true,  1.5f, 400,  false,  true,  Inject::WobbleZone,   12},
        Scenario{"BedAtFullScale48k", 48000.f, 7,    false, 2.0f, 512,  false,  true,  Inject::BedAtFullScale, 20},
        Scenario{"DropoutEdge44k",    44100.f, 6,    false, 1.0f, 128,  false,  true,  Inject::DropoutEdge,  13},
        Scenario{"SmallSmoothers48k", 48000.f, 7,    false, 1.0f, 512,  false,  false, Inject::SmallSmoothers, 14},
        Scenario{"SmallSmoothersIn96k", 96000.f, 4,  true,  0.5f, 100,  true,   false, Inject::SmallSmoothers, 15},
        Scenario{"MinusZeroSmoothers48k", 48000.f, 7, false, 0.5f, 512, false,  false, Inject::MinusZeroSmoothers, 26},
        Scenario{"SmallEnvelope44k",  44100.f, 7,    false, 1.0f, 256,  false,  false, Inject::SmallEnvelope, 16},
        Scenario{"SmallEnvelopeThenOn48k", 48000.f, 7, false, 1.5f, 64, true,   true,  Inject::SmallEnvelope, 17},
        // Rates at which head delays can be shorter than the render's chunks
        // or longer than the tape: sample by sample, or switching between.
        Scenario{"LowRate2k",         2000.f,  7,    true,  6.0f, 300,  false,  true,  Inject::None,         18},
        Scenario{"DriftFallAt4k",     4000.f,  7,    false, 4.0f, 200,  true,   true,  Inject::DriftFall,    19},
        // The largest wobble and drift at the lowest and highest model rates.
        Scenario{"MotionLimitsHack1k",  1000.f,   7, true,  8.0f, 300,  false,  true,  Inject::MotionAtLimits, 21},
        Scenario{"MotionLimitsFall1k",  1000.f,   7, false, 8.0f, 40,   true,   true,  Inject::MotionAtLimits, 22},
        Scenario{"MotionLimitsHack768k", 768000.f, 7, true, 0.4f, 2048, false,  true,  Inject::MotionAtLimits, 23},
        Scenario{"MotionLimitsFall768k", 768000.f, 5, false, 0.4f, 700, true,   true,  Inject::MotionAtLimits, 24},
        Scenario{"DriftToTapeEnd1k",    1000.f,   7, true,  9.0f, 100,  false,  true,  Inject::DriftToTapeEnd, 25}),
    ScenarioName);
// clang-format on

} // namespace
