// The tape model that resume builds and the behaviour of the echo render.
#include "Modules.h"
#include "Plugin.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<CPlugin> MakeEffect(float rate, unsigned seed) {
  auto p = std::make_unique<CPlugin>(nullptr);
  p->setSampleRate(rate);
  std::srand(seed);
  p->resume();
  return p;
}

// Renders left/right in blocks of at most `block` frames.
void Render(CPlugin &p, std::vector<float> &left, std::vector<float> &right,
            std::vector<float> &outL, std::vector<float> &outR, size_t block = 512) {
  outL.resize(left.size());
  outR.resize(right.size());
  for (size_t k = 0; k < left.size(); k += block) {
    const auto n = static_cast<SInt32>(std::min(block, left.size() - k));
    float *in[2] = {&left[k], &right[k]};
    float *out[2] = {&outL[k], &outR[k]};
    p.processReplacing(in, out, n);
  }
}

void Noise(std::vector<float> &v, unsigned seed, float amp) {
  unsigned s = seed;
  for (float &x : v) {
    s = s * 1664525u + 1013904223u;
    x = amp * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
  }
}

// Renders n frames of silence (output discarded).
void RenderSilence(CPlugin &p, size_t n) {
  std::vector<float> l(n, 0.0f), r(n, 0.0f), ol, orr;
  Render(p, l, r, ol, orr);
}

// ---- the model ----------------------------------------------------------------

struct RateCase {
  float rate;
  float rateScale;
  SInt32 tapeLength;
  SInt32 dropoutLength;
  SInt32 head1, head2, head3; // before the random 0..19
  double envRelease;
};

// Test output names the rate (the record's padding bytes are not printed).
void PrintTo(const RateCase &c, std::ostream *os) { *os << c.rate << " Hz"; }

class ModelAtRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(ModelAtRate, Figures) {
  const RateCase c = GetParam();
  for (unsigned seed : {1u, 2u, 3u, 77u, 1234u}) {
    auto p = MakeEffect(c.rate, seed);
    SCOPED_TRACE(seed);
    ASSERT_TRUE(p->isPrepared());
    EXPECT_FLOAT_EQ(p->rateScale, c.rateScale);
    EXPECT_EQ(p->tapeLength, c.tapeLength);
    EXPECT_EQ(p->dropoutLength, c.dropoutLength);
    EXPECT_EQ(p->dropoutCount, 0);
    EXPECT_GE(p->headDelay1, c.head1);
    EXPECT_LE(p->headDelay1, c.head1 + 19);
    EXPECT_GE(p->headDelay2, c.head2);
    EXPECT_LE(p->headDelay2, c.head2 + 19);
    EXPECT_GE(p->headDelay3, c.head3);
    EXPECT_LE(p->headDelay3, c.head3 + 19);
    const SInt32 zone = p->wobbleEnd - p->wobbleStart;
    EXPECT_GE(zone, static_cast<SInt32>(0.1f * c.rate) - 1);
    EXPECT_LT(zone, static_cast<SInt32>(0.3f * c.rate));
    EXPECT_GE(p->wobbleStart, 0);
    EXPECT_LE(p->wobbleEnd, p->tapeLength);
    EXPECT_NEAR(p->envRelease, c.envRelease, 6e-8); // one float step near 1
    // Flutter between 0.6 and 0.8 Hz.
    EXPECT_GE(p->lfo->increment * c.rate, 0.6f - 1e-5f);
    EXPECT_LT(p->lfo->increment * c.rate, 0.8f);
    // Every filter cutoff scaled to the coefficients of a 48 kHz rate.
    EXPECT_FLOAT_EQ(p->echoFilter1->cutoff, 0.04f * c.rateScale);
    EXPECT_FLOAT_EQ(p->echoFilter2->cutoff, 0.044f * c.rateScale);
    EXPECT_FLOAT_EQ(p->echoFilter3->cutoff, 0.126f * c.rateScale);
    EXPECT_FLOAT_EQ(p->echoFilter4->cutoff, 0.366f * c.rateScale);
    EXPECT_FLOAT_EQ(p->hissFilter->cutoff, 0.33f * c.rateScale);
    EXPECT_FLOAT_EQ(p->bedFilter->cutoff, 0.33f * c.rateScale);
    EXPECT_FLOAT_EQ(p->echoFilter2->feedback, 0.75f / (1.0f - 0.044f * c.rateScale) + 0.75f);
    // A silent tape, state at rest, smoothers at 0.
    EXPECT_TRUE(std::all_of(p->tapeBuffer.get(), p->tapeBuffer.get() + p->tapeLength,
                            [](double v) { return v == 0.0; }));
    // One bit per position; none past the tape's end.
    ASSERT_EQ(p->dropoutMap.Positions(), p->tapeLength);
    for (SInt32 i = p->tapeLength; i < SInt32(64 * p->dropoutMap.WordCount()); ++i)
      EXPECT_FALSE(p->dropoutMap.Has(i)) << i;
    EXPECT_EQ(p->writePos, 0);
    EXPECT_EQ(p->wobble, 0.0f);
    EXPECT_EQ(p->drift, 0.0f);
    EXPECT_EQ(p->echo, 0.0f);
    EXPECT_EQ(p->envelope, 0.0f);
    EXPECT_EQ(p->swellSmooth->state, 0.0f);
    EXPECT_EQ(p->gain1Smooth->state, 0.0f);
    EXPECT_EQ(p->gain2Smooth->state, 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ModelAtRate,
    ::testing::Values(RateCase{44100.0f, 1.0884354f, 79380, 1014, 5512, 10716, 15038, 0.99984284},
                      RateCase{48000.0f, 1.0f, 86400, 1104, 6000, 11664, 16368, 0.99985558},
                      RateCase{96000.0f, 0.5f, 172800, 2208, 12000, 23328, 32736, 0.99992780}));

// The random draws come in a fixed order: for each position its noise draw and
// its dropout draw, then the wobble zone length and start, the three heads and
// the flutter rate. Replaying the generator must give the same model.
TEST(Model, RandomDrawsInTheirOrder) {
  for (float rate : {44100.0f, 48000.0f}) {
    auto p = MakeEffect(rate, 4242);
    std::srand(4242);
    const SInt32 length = static_cast<SInt32>(1.8f * rate);
    CWhiteNoise noise;
    std::vector<SInt32> drops(static_cast<size_t>(length));
    float firstNoise = 0.0f;
    for (SInt32 i = 0; i < length; ++i) {
      const float n = noise.Process(0.65f);
      if (i == 0)
        firstNoise = n;
      drops[static_cast<size_t>(i)] = UniformDraw() == 0.0f ? 1 : 0;
    }
    const float r1 = UniformDraw();
    const SInt32 zone = static_cast<SInt32>(rate * (r1 * 0.2f + 0.1f));
    const float r2 = UniformDraw();
    const SInt32 start = static_cast<SInt32>(static_cast<float>(length - zone) * r2);
    const SInt32 h1 =
        static_cast<SInt32>(0.125f * rate) + static_cast<SInt32>(20.0f * UniformDraw());
    const SInt32 h2 =
        static_cast<SInt32>(0.243f * rate) + static_cast<SInt32>(20.0f * UniformDraw());
    const SInt32 h3 =
        static_cast<SInt32>(0.341f * rate) + static_cast<SInt32>(20.0f * UniformDraw());
    const float flutter = 0.6f + UniformDraw() * 0.2f;

    EXPECT_EQ(p->wobbleStart, start);
    EXPECT_EQ(p->wobbleEnd, zone + start);
    EXPECT_EQ(p->headDelay1, h1);
    EXPECT_EQ(p->headDelay2, h2);
    EXPECT_EQ(p->headDelay3, h3);
    EXPECT_EQ(p->lfo->increment, (1.0f / rate) * flutter);
    for (SInt32 i = 0; i < length; ++i)
      ASSERT_EQ(p->dropoutMap.Has(i), drops[static_cast<size_t>(i)] == 1) << i;
    // Both sines are 0 at position 0: the bed starts with the scaled noise alone.
    EXPECT_EQ(p->noiseBed[0], static_cast<double>(0.00075f) * static_cast<double>(firstNoise));
  }
}

TEST(Model, BedCarriesHissWhineAndHum) {
  auto p = MakeEffect(48000.0f, 5);
  // Bounded by 0.00075 * (0.65 + 0.21 + 1), with the hum close to full scale.
  double peak = 0.0, sum = 0.0;
  for (SInt32 i = 0; i < p->tapeLength; ++i) {
    peak = std::max(peak, std::fabs(p->noiseBed[i]));
    sum += p->noiseBed[i];
  }
  EXPECT_LE(peak, 0.00075 * (0.6501 + 0.21 + 1.0));
  EXPECT_GT(peak, 0.00075 * 1.2);
  EXPECT_NEAR(sum / p->tapeLength, 0.0, 2e-5);
  // A quarter of a 50 Hz period in (240 samples at 48 kHz) the hum is near +1:
  // the bed there averages near +0.00075.
  double quarter = 0.0;
  for (SInt32 i = 230; i < 250; ++i)
    quarter += p->noiseBed[i];
  EXPECT_NEAR(quarter / 20.0, 0.00075, 0.0003);
}

TEST(Model, SameSeedSameModel) {
  auto a = MakeEffect(48000.0f, 99);
  auto b = MakeEffect(48000.0f, 99);
  const size_t bytes = sizeof(double) * static_cast<size_t>(a->tapeLength);
  EXPECT_EQ(std::memcmp(a->noiseBed.get(), b->noiseBed.get(), bytes), 0);
  EXPECT_EQ(std::memcmp(a->dropoutMap.Words(), b->dropoutMap.Words(),
                        sizeof(uint64_t) * a->dropoutMap.WordCount()),
            0);
  EXPECT_EQ(a->headDelay1, b->headDelay1);
  EXPECT_EQ(a->headDelay3, b->headDelay3);
  EXPECT_EQ(a->wobbleStart, b->wobbleStart);
  EXPECT_EQ(a->lfo->increment, b->lfo->increment);

  // And the same input gives the same output, bit for bit.
  std::vector<float> l(48000), r(48000), aL, aR, bL, bR;
  Noise(l, 1, 0.8f);
  Noise(r, 2, 0.8f);
  Render(*a, l, r, aL, aR);
  Render(*b, l, r, bL, bR);
  EXPECT_EQ(std::memcmp(aL.data(), bL.data(), aL.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(aR.data(), bR.data(), aR.size() * sizeof(float)), 0);
}

TEST(Model, NewPreparationDrawsAnewSilencesTheTapeAndKeepsParameters) {
  auto p = MakeEffect(48000.0f, 11);
  p->setParameter(kHead1, 1.0f);
  p->setParameter(kSustain, 0.9f);
  std::vector<float> l(30000), r(30000), ol, orr;
  Noise(l, 3, 1.0f);
  Noise(r, 4, 1.0f);
  Render(*p, l, r, ol, orr);
  ASSERT_NE(p->writePos, 0);

  const std::vector<double> oldBed(p->noiseBed.get(), p->noiseBed.get() + p->tapeLength);
  const std::vector<SInt32> oldHeads{p->headDelay1, p->headDelay2, p->headDelay3, p->wobbleStart,
                                     p->wobbleEnd};
  const float oldIncrement = p->lfo->increment;
  p->suspend(); // does nothing
  p->resume();

  EXPECT_FALSE(std::equal(oldBed.begin(), oldBed.end(), p->noiseBed.get()));
  const std::vector<SInt32> newHeads{p->headDelay1, p->headDelay2, p->headDelay3, p->wobbleStart,
                                     p->wobbleEnd};
  EXPECT_TRUE(newHeads != oldHeads || p->lfo->increment != oldIncrement);
  EXPECT_TRUE(std::all_of(p->tapeBuffer.get(), p->tapeBuffer.get() + p->tapeLength,
                          [](double v) { return v == 0.0; }));
  EXPECT_EQ(p->writePos, 0);
  EXPECT_EQ(p->envelope, 0.0f);
  EXPECT_EQ(p->echo, 0.0f);
  EXPECT_EQ(p->echoFilter4->stage2, 0.0f);
  EXPECT_EQ(p->gain1Smooth->state, 0.0f);
  EXPECT_EQ(p->getParameter(kHead1), 1.0f);
  EXPECT_EQ(p->getParameter(kSustain), 0.9f);
  EXPECT_FLOAT_EQ(p->sustain.load(), 1.35f);
  EXPECT_FLOAT_EQ(p->headWeight1.load(), 0.5f);
  EXPECT_FLOAT_EQ(p->headWeight3.load(), 0.5f);
}

TEST(Model, SampleRateTakesEffectOnlyAtResume) {
  auto p = MakeEffect(48000.0f, 1);
  p->setSampleRate(96000.0f);
  EXPECT_EQ(p->tapeLength, 86400);
  p->resume();
  EXPECT_EQ(p->tapeLength, 172800);
}

// A preparation keeps the tape's storage and takes the bed's tones from a
// table per rate. One effect re-prepared through a history of rates, each
// time after a loud render with feedback has written over its tape, bed and
// filters, must give exactly what the written formula gives for the seed
// (bed and dropouts replayed here) and render exactly as a fresh effect does.
TEST(Model, ReusedPreparationIsAFreshOne) {
  struct Step {
    float rate;
    const char *what;
  };
  const Step steps[] = {{48000.0f, "first at 48 kHz"},
                        {48000.0f, "again at 48 kHz (a reset)"},
                        {96000.0f, "a longer tape"},
                        {44100.0f, "a shorter tape"},
                        {48000.0f, "back to a rate prepared before"},
                        {48000.0f + 0.5f, "a rate of the same tape length"}};
  auto p = std::make_unique<CPlugin>(nullptr);
  std::vector<float> loudL(40000), loudR(40000), l(24000), r(24000), ol, orr, fl, fr;
  Noise(loudL, 21, 1.0f);
  Noise(loudR, 22, 1.0f);
  Noise(l, 23, 0.7f);
  Noise(r, 24, 0.7f);
  unsigned seed = 500;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    p->setParameter(kSustain, 0.9f);
    p->setParameter(kHead3, 1.0f);
    p->setParameter(kHack, 1.0f);
    Render(*p, loudL, loudR, ol, orr);

    p->setSampleRate(step.rate);
    std::srand(++seed);
    p->resume();
    ASSERT_TRUE(p->isPrepared());
    const SInt32 length = p->tapeLength;
    ASSERT_EQ(length, static_cast<SInt32>(1.8f * step.rate));

    // The bed and the dropouts by the written formula, from the same seed.
    std::srand(seed);
    CWhiteNoise noise;
    const float omega = 6.2831855f / step.rate;
    SInt32 wrongBed = 0, wrongDrops = 0;
    for (SInt32 i = 0; i < length; ++i) {
      const double n = noise.Process(0.65f);
      const float ph = static_cast<float>(i) * omega;
      const double whine = std::tanh(std::sin(static_cast<double>(2970.0f * ph)));
      const double hum = std::tanh(12.0 * std::sin(static_cast<double>(50.0f * ph)));
      const double bed =
          static_cast<double>(0.00075f) * ((n + static_cast<double>(0.21f) * whine) + hum);
      wrongBed += std::memcmp(&bed, &p->noiseBed[i], sizeof bed) != 0;
      wrongDrops += p->dropoutMap.Has(i) != (UniformDraw() == 0.0f);
    }
    EXPECT_EQ(wrongBed, 0);
    EXPECT_EQ(wrongDrops, 0);
    for (SInt32 i = 0; i < CPlugin::kBedSpareEntries; ++i)
      EXPECT_EQ(p->noiseBed[length + i], 0.0) << "spare bed entry " << i;
    EXPECT_TRUE(std::all_of(p->tapeBuffer.get(),
                            p->tapeBuffer.get() + length + CPlugin::kTapeMirrorEntries,
                            [](double v) { return v == 0.0; }));

    // Rendered, it is the fresh effect's model: the same output bit for bit.
    auto fresh = MakeEffect(step.rate, seed);
    for (CPlugin *e : {p.get(), fresh.get()}) {
      e->setParameter(kSustain, 0.6f);
      e->setParameter(kHead1, 1.0f);
      e->setParameter(kHead3, 1.0f);
      e->setParameter(kHack, 0.0f);
    }
    Render(*p, l, r, ol, orr);
    Render(*fresh, l, r, fl, fr);
    EXPECT_EQ(std::memcmp(ol.data(), fl.data(), ol.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(orr.data(), fr.data(), orr.size() * sizeof(float)), 0);
  }
}

// The dropout map answers for any stretch of positions what a look at each
// of them would: stretches inside one word, across words, at both ends.
TEST(Model, DropoutMapStretches) {
  DropoutMap map;
  constexpr SInt32 kPositions = 200;
  map.Prepare(kPositions);
  for (SInt32 m : {0, 62, 63, 64, 127, 130, 199})
    map.Set(m);
  map.Clear(130);
  for (SInt32 first = 0; first <= kPositions; ++first)
    for (SInt32 n = 0; first + n <= kPositions; ++n) {
      bool any = false;
      for (SInt32 i = first; i < first + n; ++i)
        any = any || map.Has(i);
      ASSERT_EQ(map.AnyIn(first, n), any) << first << " + " << n;
    }
  EXPECT_FALSE(map.Has(130));
  EXPECT_TRUE(map.Has(127));
  map.Prepare(kPositions); // the same storage, all clear again
  EXPECT_FALSE(map.AnyIn(0, kPositions));
}

// Rates no host sends must still give a usable model that renders safely.
TEST(Model, UnusableRatesStillGiveASafeModel) {
  for (float rate : {0.0f, -44100.0f, NAN, 1.0f, 999.0f, 1e12f, INFINITY}) {
    SCOPED_TRACE(rate);
    auto p = MakeEffect(rate, 3);
    ASSERT_TRUE(p->isPrepared());
    EXPECT_GE(p->tapeLength, 1000);
    EXPECT_LE(p->tapeLength, 2'000'000);
    p->setParameter(kHead1, 1.0f);
    p->setParameter(kHead2, 1.0f);
    p->setParameter(kHack, 1.0f);
    p->drift = 6999.0f;
    std::vector<float> l(20000), r(20000), ol, orr;
    Noise(l, 5, 1.0f);
    Noise(r, 6, 1.0f);
    Render(*p, l, r, ol, orr);
    EXPECT_TRUE(std::all_of(ol.begin(), ol.end(), [](float v) { return std::isfinite(v); }));
  }
}

TEST(Model, RandGenLargestValue) {
  auto p = MakeEffect(48000.0f, 1);
  std::srand(2024);
  long skip = 0;
  while ((std::rand() & 0x7FFF) != 0x7FFF)
    ++skip;
  std::srand(2024);
  for (long k = 0; k < skip; ++k)
    std::rand();
  const float top = p->RandGen();
  EXPECT_EQ(top, 32767.0f * 3.051757e-5f);
  EXPECT_LT(top, 1.0f);
}

// ---- the render --------------------------------------------------------------

TEST(Render, NoFramesChangesNothing) {
  auto p = MakeEffect(44100.0f, 8);
  std::vector<float> l(1000), r(1000), ol, orr;
  Noise(l, 7, 0.5f);
  Noise(r, 8, 0.5f);
  Render(*p, l, r, ol, orr);

  const std::vector<double> tape(p->tapeBuffer.get(), p->tapeBuffer.get() + p->tapeLength);
  const std::vector<double> bed(p->noiseBed.get(), p->noiseBed.get() + p->tapeLength);
  const SInt32 pos = p->writePos;
  const float env = p->envelope, drift = p->drift, echo = p->echo, sw = p->swellSmooth->state;
  const CRLPF24 f1 = *p->echoFilter1;
  for (SInt32 frames : {0, -1, -512}) {
    float sentinel[2][4] = {{7, 7, 7, 7}, {7, 7, 7, 7}};
    float *in[2] = {l.data(), r.data()};
    float *out[2] = {sentinel[0], sentinel[1]};
    p->processReplacing(in, out, frames);
    p->process(in, out, frames);
    EXPECT_EQ(sentinel[0][0], 7.0f);
    EXPECT_EQ(sentinel[1][0], 7.0f);
  }
  EXPECT_EQ(p->writePos, pos);
  EXPECT_EQ(p->envelope, env);
  EXPECT_EQ(p->drift, drift);
  EXPECT_EQ(p->echo, echo);
  EXPECT_EQ(p->swellSmooth->state, sw);
  EXPECT_EQ(std::memcmp(&f1, p->echoFilter1.get(), sizeof f1), 0);
  EXPECT_TRUE(std::equal(tape.begin(), tape.end(), p->tapeBuffer.get()));
  EXPECT_TRUE(std::equal(bed.begin(), bed.end(), p->noiseBed.get()));
}

// Both channels receive the same echo: out - in is the same on the left and
// the right (up to the rounding of each channel's own addition), and equal
// inputs give equal outputs exactly.
TEST(Render, SameEchoOnBothChannels) {
  auto p = MakeEffect(48000.0f, 9);
  p->setParameter(kHead2, 1.0f);
  std::vector<float> l(60000), r(60000), ol, orr;
  Noise(l, 9, 1.0f);
  Noise(r, 10, 0.3f);
  Render(*p, l, r, ol, orr, 100);
  for (size_t k = 0; k < l.size(); ++k) {
    const double wetL = static_cast<double>(ol[k]) - l[k];
    const double wetR = static_cast<double>(orr[k]) - r[k];
    const double ulps =
        std::ldexp(1.0, std::ilogb(std::max(std::fabs(ol[k]), std::fabs(orr[k]))) - 23);
    ASSERT_NEAR(wetL, wetR, ulps) << k;
  }
  auto q = MakeEffect(48000.0f, 9);
  Render(*q, l, l, ol, orr, 100);
  EXPECT_EQ(std::memcmp(ol.data(), orr.data(), ol.size() * sizeof(float)), 0);
}

TEST(Render, SwellAtZeroPassesTheInputUnchanged) {
  auto p = MakeEffect(48000.0f, 12);
  p->setParameter(kSwell, 0.0f);
  p->setParameter(kSustain, 1.0f);
  p->setParameter(kHead1, 1.0f);
  p->setParameter(kHack, 1.0f);
  p->resume(); // smoothers restart from 0 with Swell already at 0
  std::vector<float> l(100000), r(100000), ol, orr;
  Noise(l, 11, 2.0f);
  Noise(r, 12, 2.0f);
  Render(*p, l, r, ol, orr);
  for (size_t k = 0; k < l.size(); ++k) {
    ASSERT_EQ(ol[k], l[k]) << k;
    ASSERT_EQ(orr[k], r[k]) << k;
  }
  EXPECT_NE(p->echo, 0.0f); // the echo ran; it just was not added
}

TEST(Render, ProcessOverwritesLikeProcessReplacing) {
  auto a = MakeEffect(44100.0f, 13);
  auto b = MakeEffect(44100.0f, 13);
  std::vector<float> l(20000), r(20000);
  Noise(l, 13, 1.0f);
  Noise(r, 14, 1.0f);
  std::vector<float> aL(l.size(), 5.0f), aR(l.size(), 5.0f), bL(l.size(), -3.0f),
      bR(l.size(), -3.0f);
  float *in[2] = {l.data(), r.data()};
  float *outA[2] = {aL.data(), aR.data()};
  float *outB[2] = {bL.data(), bR.data()};
  a->process(in, outA, static_cast<SInt32>(l.size()));
  b->processReplacing(in, outB, static_cast<SInt32>(l.size()));
  EXPECT_EQ(aL, bL);
  EXPECT_EQ(aR, bR);
}

// The output does not depend on how the stream is cut into blocks, nor on
// whether the output buffers are the input buffers.
TEST(Render, BlockSizeAndInPlaceDoNotChangeTheOutput) {
  constexpr size_t kFrames = 70000;
  std::vector<float> l(kFrames), r(kFrames);
  Noise(l, 15, 1.5f);
  Noise(r, 16, 0.7f);
  std::vector<float> refL, refR;
  {
    auto p = MakeEffect(48000.0f, 21);
    p->setParameter(kHead1, 1.0f);
    Render(*p, l, r, refL, refR, kFrames);
  }
  for (size_t block : {1u, 7u, 64u, 1024u, 4096u}) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << "block " << block << " in place " << inPlace);
      auto p = MakeEffect(48000.0f, 21);
      p->setParameter(kHead1, 1.0f);
      std::vector<float> ol, orr;
      if (inPlace) {
        ol = l;
        orr = r;
        for (size_t k = 0; k < kFrames; k += block) {
          const auto n = static_cast<SInt32>(std::min(block, kFrames - k));
          float *io[2] = {&ol[k], &orr[k]};
          p->processReplacing(io, io, n);
        }
      } else {
        Render(*p, l, r, ol, orr, block);
      }
      EXPECT_EQ(std::memcmp(ol.data(), refL.data(), kFrames * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(orr.data(), refR.data(), kFrames * sizeof(float)), 0);
    }
  }
}

// The factory program (head 3 only) at 48 kHz: an impulse comes back about
// headDelay3 samples later (shifted by the wobble and drift of that moment and
// the filters), and again one head delay after that, smaller.
TEST(Render, ImpulseEchoesAtTheLongestHead) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    auto p = MakeEffect(48000.0f, seed);
    RenderSilence(*p, 24000); // smoothers settle, the start-up dropout passes
    const SInt32 d3 = p->headDelay3;
    const size_t n = static_cast<size_t>(2 * d3 + 3000);
    std::vector<float> l(n, 0.0f), r(n, 0.0f), ol, orr;
    l[0] = 1.0f;
    r[0] = 1.0f;
    Render(*p, l, r, ol, orr);

    const auto peakIn = [&](size_t from, size_t to, size_t *where) {
      float best = 0.0f;
      for (size_t k = from; k < to && k < n; ++k) {
        if (std::fabs(ol[k]) > best) {
          best = std::fabs(ol[k]);
          *where = k;
        }
      }
      return best;
    };
    size_t at1 = 0, at2 = 0, atFloor = 0;
    const float floor =
        peakIn(static_cast<size_t>(d3 / 2), static_cast<size_t>(d3 - 100), &atFloor);
    // The wobble adds up to 30 samples, the flutter takes off up to about 40,
    // the filters add a few.
    const float first = peakIn(static_cast<size_t>(d3 - 60), static_cast<size_t>(d3 + 60), &at1);
    const float second =
        peakIn(static_cast<size_t>(2 * d3 - 120), static_cast<size_t>(2 * d3 + 120), &at2);
    EXPECT_GT(first, 20.0f * floor);
    EXPECT_GT(second, 3.0f * floor);
    EXPECT_LT(second, first);
    EXPECT_NEAR(static_cast<double>(at1), d3, 60);
    EXPECT_NEAR(static_cast<double>(at2) - static_cast<double>(at1), d3, 60);
    // Nothing comes back before the shortest head could have read it.
    size_t early = 0;
    EXPECT_LT(peakIn(10, static_cast<size_t>(p->headDelay1 - 100), &early), first / 20.0f);
  }
}

TEST(Render, AllHeadsOffLeavesAResidueBelowOneHundredMillionth) {
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    SCOPED_TRACE(rate);
    auto p = MakeEffect(rate, 31);
    p->setParameter(kHead3, 0.0f);
    p->setParameter(kSwell, 1.0f);
    p->setParameter(kSustain, 1.0f);
    ASSERT_EQ(p->headWeight1.load() + p->headWeight2.load() + p->headWeight3.load(), 0.0f);
    const size_t n = static_cast<size_t>(rate);
    std::vector<float> l(n), r(n), ol, orr;
    Noise(l, 17, 1.0f);
    Noise(r, 18, 1.0f);
    Render(*p, l, r, ol, orr);
    std::vector<float> zl(n, 0.0f), zr(n, 0.0f);
    Render(*p, zl, zr, ol, orr);
    for (size_t k = n / 2; k < n; ++k) {
      ASSERT_LT(std::fabs(ol[k]), 1e-8f) << k;
      ASSERT_EQ(ol[k], orr[k]);
    }
  }
}

TEST(Render, WritePositionCyclesThroughTheTape) {
  auto p = MakeEffect(44100.0f, 5);
  float l = 0.0f, r = 0.0f;
  float *io[2] = {&l, &r};
  p->processReplacing(io, io, 1);
  EXPECT_EQ(p->writePos, 1); // the first sample is recorded at position 1
  RenderSilence(*p, static_cast<size_t>(p->tapeLength - 2));
  EXPECT_EQ(p->writePos, p->tapeLength - 1);
  p->processReplacing(io, io, 1);
  EXPECT_EQ(p->writePos, 0);
  p->processReplacing(io, io, 1);
  EXPECT_EQ(p->writePos, 1);
  RenderSilence(*p, static_cast<size_t>(p->tapeLength));
  EXPECT_EQ(p->writePos, 1);
}

// A head read that falls just below 0 reads from the end of the tape, and a
// read between the last position and the first interpolates across the seam.
// Head 1 alone, with the flutter and wobble held still, so that the envelope
// (which starts from 0) takes the head's value directly.
struct SeamCase {
  bool hack;     // with Hack the drift gains 0.01 before the read
  float drift;   // drift before the sample
  double expect; // head value, from tape[L-1] = 0.5, tape[0] = 0.1, tape[1] = 0.3
};

void PrintTo(const SeamCase &c, std::ostream *os) {
  *os << "drift " << c.drift << (c.hack ? " with Hack" : "");
}

class HeadReadAtTheSeam : public ::testing::TestWithParam<SeamCase> {};

TEST_P(HeadReadAtTheSeam, Interpolates) {
  const SeamCase c = GetParam();
  auto p = MakeEffect(48000.0f, 6);
  p->setParameter(kHead1, 1.0f);
  p->setParameter(kHead3, 0.0f);
  p->setParameter(kHack, c.hack ? 1.0f : 0.0f);
  p->lfo->increment = 0.0f; // the triangle stays at 0
  p->lfo->phase = 0.0f;
  p->wobbleStart = p->wobbleEnd = 0; // no wobble zone
  p->wobble = 0.0f;
  p->drift = c.drift;
  p->envelope = 0.0f;
  const SInt32 L = p->tapeLength;
  p->tapeBuffer[L - 1] = 0.5;
  p->tapeBuffer[0] = 0.1;
  p->tapeBuffer[1] = 0.3;
  p->writePos = p->headDelay1 - 1; // the next sample is at headDelay1
  float l = 0.0f, r = 0.0f;
  float *io[2] = {&l, &r};
  p->processReplacing(io, io, 1);
  EXPECT_FLOAT_EQ(p->envelope, static_cast<float>(c.expect));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadReadAtTheSeam,
    ::testing::Values(SeamCase{true, 0.24f, 0.5 + 0.75 * (0.1 - 0.5)},   // p = -0.25: L - 0.25
                      SeamCase{true, -0.00999f, 0.1},                    // p just below 0: L, so 0
                      SeamCase{false, -0.25f, 0.1 + 0.25 * (0.3 - 0.1)}, // p = +0.25
                      SeamCase{false, 0.0f, 0.1}));                      // p = 0

class DropoutTiming : public ::testing::TestWithParam<float> {};

TEST_P(DropoutTiming, HissFilterClosesForOneDropoutLength) {
  auto p = MakeEffect(GetParam(), 40);
  p->dropoutMap.ClearAll();
  const SInt32 marker = p->dropoutLength + 500;
  p->dropoutMap.Set(marker);
  float l = 0.0f, r = 0.0f;
  float *io[2] = {&l, &r};
  // After resume the first dropoutLength samples run in the dropout state.
  for (SInt32 k = 1; k < marker + p->dropoutLength + 10; ++k) {
    p->processReplacing(io, io, 1);
    ASSERT_EQ(p->writePos, k);
    const bool inDropout = k <= p->dropoutLength || (k >= marker && k < marker + p->dropoutLength);
    ASSERT_EQ(p->hissCutoff, inDropout ? 0.06f : 0.47f) << k;
  }
  // A marker met during a dropout starts it again.
  p->dropoutMap.Set(p->writePos + 10);
  p->dropoutMap.Set(p->writePos + 20);
  RenderSilence(*p, 15);
  EXPECT_EQ(p->hissCutoff, 0.06f);
  EXPECT_EQ(p->dropoutCount, 6); // restarted at +10, counting that sample
  RenderSilence(*p, 10);
  EXPECT_EQ(p->dropoutCount, 6); // and again at +20
}

INSTANTIATE_TEST_SUITE_P(Rates, DropoutTiming, ::testing::Values(44100.0f, 48000.0f, 96000.0f));

// The effect with the flutter oscillator held at 0, so the drift moves only by
// the Hack rules.
std::unique_ptr<CPlugin> StillFlutter(float drift) {
  auto p = MakeEffect(48000.0f, 50);
  p->lfo->increment = 0.0f;
  p->lfo->phase = 0.0f;
  p->drift = drift;
  return p;
}

TEST(Render, HackDriftRampsToSevenThousandAndFallsByTen) {
  auto p = StillFlutter(6999.5f);
  p->setParameter(kHack, 1.0f);
  float prev = p->drift;
  for (int k = 0; k < 200; ++k) {
    RenderSilence(*p, 1);
    if (prev < 7000.0f) {
      ASSERT_EQ(p->drift, prev + 0.01f);
    } else {
      ASSERT_EQ(p->drift, prev);
    }
    prev = p->drift;
  }
  EXPECT_GE(p->drift, 7000.0f);
  EXPECT_LT(p->drift, 7000.01f);

  p->setParameter(kHack, 0.0f);
  int steps = 0;
  while (p->drift > 0.0f) {
    prev = p->drift;
    RenderSilence(*p, 1);
    ASSERT_EQ(p->drift, prev - 10.0f);
    ++steps;
  }
  EXPECT_EQ(steps, 701); // 7000.00x falls to about -10 in 701 steps
  prev = p->drift;
  RenderSilence(*p, 100);
  EXPECT_EQ(p->drift, prev); // at or below 0 it stays
}

TEST(Render, HackDriftClimbsWithTheFlutterOnTop) {
  auto p = MakeEffect(48000.0f, 51);
  p->setParameter(kHack, 1.0f);
  std::vector<float> trace;
  for (int k = 0; k < 96000; ++k) {
    RenderSilence(*p, 1);
    trace.push_back(p->drift);
  }
  // About 0.01 per sample, with the flutter swinging by a few tens of samples.
  EXPECT_NEAR(trace.back(), 960.0f, 150.0f);
  // Switched off it falls by 10 per sample (plus the small flutter step).
  p->setParameter(kHack, 0.0f);
  const float before = p->drift;
  RenderSilence(*p, 1);
  EXPECT_NEAR(p->drift, before - 10.0f, 0.0016f);
  RenderSilence(*p, 200);
  EXPECT_LE(p->drift, 0.01f);
}

// The shaping of the echo, with the output filters frozen (cutoff 0) so that
// the filter bank gives 0.48 x stage2 of the fourth filter exactly, the heads
// off (head mix 0, so the envelope just decays), and the output smoother held
// at 1, so that the output is the shaped echo itself.
struct ShapeCase {
  const char *what;
  float stage2;   // fourth filter's stage2: the bank gives 0.48 x this
  float envelope; // envelope before the sample (decays once by envRelease)
  double expect;
  double tol;
};

double Saturate(double e) { return e * (27.0 + e * e) / (27.0 + 9.0 * e * e); }

class EchoShaping : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(EchoShaping, Output) {
  const ShapeCase c = GetParam();
  auto p = MakeEffect(48000.0f, 60);
  p->setParameter(kHead3, 0.0f);
  for (CRLPF24 *f :
       {p->echoFilter1.get(), p->echoFilter2.get(), p->echoFilter3.get(), p->echoFilter4.get()}) {
    f->cutoff = 0.0f;
    f->stage1 = f->stage2 = 0.0f;
  }
  p->echoFilter4->stage2 = c.stage2;
  p->envelope = c.envelope / p->envRelease;
  p->swellSmooth->coefA = 1.0f;
  p->swellSmooth->coefB = 0.0f;
  p->swellSmooth->state = 1.0f;
  float l = 0.0f, r = 0.0f;
  float *io[2] = {&l, &r};
  p->processReplacing(io, io, 1);
  EXPECT_NEAR(l, c.expect, c.tol) << c.what;
  EXPECT_EQ(l, r);
  EXPECT_EQ(p->echo, l);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoShaping,
    ::testing::Values(ShapeCase{"saturator maps 3 to 1", 6.25f, 0.1f, 1.0, 0.0},
                      ShapeCase{"saturator maps -3 to -1", -6.25f, 0.1f, -1.0, 0.0},
                      ShapeCase{"saturator at 1", 1.0f / 0.48f, 0.1f, Saturate(1.0), 1e-6},
                      ShapeCase{"quiet: scaled by 0.75 first", 6.25f, 0.002f, Saturate(2.25), 1e-6},
                      ShapeCase{"just above quiet", 6.25f, 0.0026f, 1.0, 1e-6},
                      ShapeCase{"gain 1 up to an envelope of 0.33", 6.25f, 0.33f, 1.0, 1e-6},
                      ShapeCase{"envelope 0.5 limits the gain", 6.25f, 0.5f, 1.0 / 1.51, 1e-6},
                      ShapeCase{"envelope 1 limits the gain to 1/3.01", 6.25f, 1.0f, 1.0 / 3.01,
                                1e-6},
                      ShapeCase{"large echo grows like e/9", 625.0f, 0.1f, Saturate(300.0), 1e-4}));

} // namespace

// The echo rewrites the hiss bed on every pass of the tape, multiplied by one
// plus a low-passed copy of the echo. Under minutes of loud input that
// compounds; the bed is held within full scale so the tape never overflows
// and the output never turns to NaN.
TEST(Render, MinutesOfLoudInputStayFinite) {
  auto p = MakeEffect(48000.0f, 11);
  const size_t block = 48000;
  std::vector<float> l(block), r(block), ol, orr;
  // A steady tone with a little noise, the same every second.
  for (size_t k = 0; k < block; ++k) {
    const float tone = std::sin(6.2831853f * 330.0f * static_cast<float>(k) / 48000.0f);
    l[k] = 0.3f * tone;
    r[k] = 0.2f * tone;
  }
  double peakBed = 0;
  for (int second = 0; second < 330; ++second) {
    Render(*p, l, r, ol, orr, 4096);
    for (size_t k = 0; k < block; ++k) {
      ASSERT_TRUE(std::isfinite(ol[k]) && std::isfinite(orr[k]))
          << "non-finite output after " << second << " s";
    }
  }
  for (SInt32 i = 0; i < p->tapeLength; ++i)
    peakBed = std::max(peakBed, std::fabs(p->noiseBed[i]));
  EXPECT_LE(peakBed, 1.0);
}
