// The per-sample building blocks: filter, oscillator, noise source, smoother
// and the uniform draw.
#include "Modules.h"
#include "Plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Seeds the C generator so that the next rand() has the given low 15 bits.
// Returns false if no such draw turns up within a generous number of draws.
bool SeedForNextDraw(int lowBits) {
  constexpr unsigned kSeed = 12345;
  std::srand(kSeed);
  long skip = 0;
  while ((std::rand() & 0x7FFF) != lowBits) {
    if (++skip > 50'000'000)
      return false;
  }
  std::srand(kSeed);
  for (long k = 0; k < skip; ++k)
    std::rand();
  return true;
}

// ---- CRLPF24 -------------------------------------------------------------

struct SetValuesCase {
  float cutoff;
  float resonance;
  float storedCutoff;
};

class FilterSetValues : public ::testing::TestWithParam<SetValuesCase> {};

TEST_P(FilterSetValues, ClampsCutoffAndDerivesFeedback) {
  const SetValuesCase c = GetParam();
  CRLPF24 f(0.0f);
  f.SetValues(c.cutoff, c.resonance);
  EXPECT_EQ(f.cutoff, c.storedCutoff);
  // feedback = r / (1 - cutoff) + r, from the clamped cutoff.
  const double expected = c.resonance / (1.0 - c.storedCutoff) + c.resonance;
  EXPECT_NEAR(f.feedback, expected, std::fabs(expected) * 1e-6 + 1e-7);
  // The state is untouched by a coefficient change.
  EXPECT_EQ(f.stage1, 0.0f);
  EXPECT_EQ(f.stage2, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterSetValues,
                         ::testing::Values(SetValuesCase{0.0f, 0.5f, 0.0001f},  // below range
                                           SetValuesCase{-3.0f, 0.2f, 0.0001f}, // far below
                                           SetValuesCase{1.0f, 0.5f, 0.9999f},  // above range
                                           SetValuesCase{7.0f, 0.85f, 0.9999f}, // far above
                                           SetValuesCase{0.5f, 0.5f, 0.5f},     // feedback 1.5
                                           SetValuesCase{0.33f, 0.85f, 0.33f},  // the bed filters
                                           SetValuesCase{0.0001f, 0.0f,
                                                         0.0001f}, // edge, no resonance
                                           SetValuesCase{0.9999f, 0.15f, 0.9999f}));

TEST(Filter, HalfCutoffHalfResonanceGivesFeedbackOneAndAHalf) {
  CRLPF24 f(0.0f);
  f.SetValues(0.5f, 0.5f);
  EXPECT_EQ(f.feedback, 1.5f);
}

TEST(Filter, ConstructorSetsStateAndFeedbackToInitialValue) {
  CRLPF24 f(0.25f);
  EXPECT_EQ(f.cutoff, 0.0f);
  EXPECT_EQ(f.feedback, 0.25f);
  EXPECT_EQ(f.stage1, 0.25f);
  EXPECT_EQ(f.stage2, 0.25f);
  EXPECT_EQ(f.lastCutoff, 0.0f);
  EXPECT_EQ(f.lastResonance, 0.0f);
  f.SetValues(0.2f, 0.3f);
  f.Reset(-1.0f);
  EXPECT_EQ(f.stage1, -1.0f);
  EXPECT_EQ(f.stage2, -1.0f);
  EXPECT_EQ(f.cutoff, 0.2f); // coefficients stay
}

struct ConvergeCase {
  float cutoff;
  float resonance;
  float input;
};

class FilterConvergence : public ::testing::TestWithParam<ConvergeCase> {};

TEST_P(FilterConvergence, LowPassSettlesAtInputPlusOffsetAndHighPassAtMinusOffset) {
  const ConvergeCase c = GetParam();
  CRLPF24 lp(0.0f), hp(0.0f);
  lp.SetValues(c.cutoff, c.resonance);
  hp.SetValues(c.cutoff, c.resonance);
  float low = 0.0f, high = 0.0f;
  for (int k = 0; k < 200000; ++k) {
    low = lp.Process(c.input);
    high = hp.ProcessHP(c.input);
  }
  const double tol = std::fabs(c.input) * 2e-6 + 1e-9;
  EXPECT_NEAR(low, static_cast<double>(c.input) + 1e-8, tol);
  EXPECT_NEAR(lp.stage1, static_cast<double>(c.input) + 1e-8, tol);
  // The high-pass output is the input minus the low-pass, without the offset.
  EXPECT_NEAR(high, -1e-8, tol);
  EXPECT_EQ(high, c.input - hp.stage2);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterConvergence,
                         ::testing::Values(ConvergeCase{0.04f, 0.15f, 0.0f},
                                           ConvergeCase{0.044f, 0.75f, 0.5f},
                                           ConvergeCase{0.126f, 0.05f, -0.3f},
                                           ConvergeCase{0.366f, 0.55f, 1.0f},
                                           ConvergeCase{0.02f, 0.15f, 0.25f}, // 96 kHz
                                           ConvergeCase{0.33f, 0.85f, -2.0f}));

TEST(Filter, ThreeArgumentProcessRecomputesFeedbackOnlyOnChange) {
  CRLPF24 f(0.0f);
  f.SetValues(0.2f, 0.1f);
  const float storedCutoff = f.cutoff;

  // A new filter has lastCutoff = lastResonance = 0: the first call sets feedback.
  f.Process(0.1f, 0.06f, 0.6f);
  EXPECT_FLOAT_EQ(f.feedback, 0.6f / (1.0f - 0.06f) + 0.6f);
  EXPECT_EQ(f.lastCutoff, 0.06f);
  EXPECT_EQ(f.lastResonance, 0.6f);
  EXPECT_EQ(f.cutoff, storedCutoff); // the stored cutoff is neither read nor changed

  // Same coefficients: feedback is not recomputed (a planted value survives).
  f.feedback = 123.0f;
  f.Process(0.1f, 0.06f, 0.6f);
  EXPECT_EQ(f.feedback, 123.0f);

  // Only the resonance changes: recomputed.
  f.Process(0.1f, 0.06f, 0.5f);
  EXPECT_FLOAT_EQ(f.feedback, 0.5f / (1.0f - 0.06f) + 0.5f);

  // Only the cutoff changes: recomputed.
  f.feedback = 123.0f;
  f.Process(0.1f, 0.47f, 0.5f);
  EXPECT_FLOAT_EQ(f.feedback, 0.5f / (1.0f - 0.47f) + 0.5f);
  EXPECT_EQ(f.cutoff, storedCutoff);

  // A NaN resonance counts as a change every time.
  f.Process(0.1f, 0.47f, NAN);
  f.feedback = 123.0f;
  f.Process(0.1f, 0.47f, NAN);
  EXPECT_TRUE(std::isnan(f.feedback));
}

TEST(Filter, ThreeArgumentStepMatchesTwoArgumentStepWithSameCoefficients) {
  // The three-argument call runs the same step with an unclamped cutoff.
  CRLPF24 a(0.0f), b(0.0f);
  a.SetValues(0.47f, 0.6f);
  for (int k = 0; k < 1000; ++k) {
    const float x = std::sin(0.01f * k);
    ASSERT_EQ(a.Process(x), b.Process(x, 0.47f, 0.6f)) << k;
  }
}

// ---- CTriOsc --------------------------------------------------------------

struct TriCase {
  int steps;
  float expected;
};

class TriangleAt48k : public ::testing::TestWithParam<TriCase> {};

TEST_P(TriangleAt48k, OneHertzTriangleValues) {
  CTriOsc osc(48000.0f);
  osc.SetFrequency(1.0f);
  float v = 0.0f;
  for (int k = 0; k < GetParam().steps; ++k)
    v = osc.Process();
  // The single-precision phase drifts by a few parts in ten thousand.
  EXPECT_NEAR(v, GetParam().expected, 2e-3);
}

INSTANTIATE_TEST_SUITE_P(Cases, TriangleAt48k,
                         ::testing::Values(TriCase{6000, 0.25f}, TriCase{12000, 0.5f},
                                           TriCase{24000, 0.0f}, TriCase{36000, -0.5f},
                                           TriCase{48000, 0.0f}));

TEST(Triangle, StaysInRangeAndPhaseOfOneGivesZero) {
  CTriOsc osc(44100.0f);
  osc.SetFrequency(0.77f);
  for (int k = 0; k < 200000; ++k) {
    const float v = osc.Process();
    ASSERT_GE(v, -0.5f);
    ASSERT_LE(v, 0.5f);
    ASSERT_GE(osc.phase, 0.0f);
    ASSERT_LE(osc.phase, 1.0f);
  }
  CTriOsc one(4.0f);
  one.SetFrequency(1.0f); // steps of 0.25: 0.25, 0.5, 0.75, 1
  EXPECT_EQ(one.Process(), 0.5f);
  EXPECT_EQ(one.Process(), 0.0f);
  EXPECT_EQ(one.Process(), -0.5f);
  EXPECT_EQ(one.Process(), 0.0f);
  EXPECT_EQ(one.phase, 1.0f);
  EXPECT_EQ(one.Process(), 0.5f); // 1 + 0.25 > 1: wraps once
}

// ---- CWhiteNoise ------------------------------------------------------------

TEST(Noise, ConstructorConstants) {
  CWhiteNoise n;
  EXPECT_EQ(n.bits, 15);
  EXPECT_EQ(n.range, 32767.0f);
  EXPECT_EQ(n.scale, 10923.0f);
  EXPECT_EQ(n.invRange, 1.0f / 32767.0f);
  EXPECT_EQ(n.lastRandom, 0.0f);
  EXPECT_EQ(n.lastOutput, 0.0f);
}

struct NoiseCase {
  int draw;
  float gain;
  double expected;
};

class NoiseForDraw : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseForDraw, MapsDrawLinearly) {
  const NoiseCase c = GetParam();
  ASSERT_TRUE(SeedForNextDraw(c.draw));
  CWhiteNoise n;
  const float v = n.Process(c.gain);
  EXPECT_EQ(n.lastRandom, static_cast<float>(c.draw) * 3.051757e-5f);
  EXPECT_NEAR(v, c.expected, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoiseForDraw,
    ::testing::Values(NoiseCase{0, 0.65f, -0.65 * 32766.0 / 32767.0},
                      NoiseCase{0, 1.0f, -32766.0 / 32767.0},
                      // the top draw lands just above 1
                      NoiseCase{32767, 1.0f, (6.0 * 10923 * 32767 * 3.051757e-5 - 32766) / 32767},
                      NoiseCase{16384, 0.65f,
                                0.65 * (6.0 * 10923 * 16384 * 3.051757e-5 - 32766) / 32767}));

TEST(Noise, StaysWithinItsRange) {
  std::srand(7);
  CWhiteNoise n;
  for (int k = 0; k < 100000; ++k) {
    const float v = n.Process(0.65f);
    ASSERT_GE(v, -0.65f);
    ASSERT_LE(v, 0.65f * 1.0001f);
  }
}

// ---- CParamSmooth -----------------------------------------------------------

TEST(Smoother, FirstStepAndMonotoneApproach) {
  CPlugin::CParamSmooth s;
  EXPECT_EQ(s.coefA, 0.99f);
  EXPECT_EQ(s.coefB, 1.0f - 0.99f);
  EXPECT_NEAR(s.coefB, 0.0099999905, 1e-10);
  float v = s.Process(1.0f);
  EXPECT_NEAR(v, 0.0099999905, 1e-10);
  for (int k = 2; k <= 3000; ++k) {
    const float next = s.Process(1.0f);
    ASSERT_GE(next, v) << k;
    ASSERT_LE(next, 1.0f) << k;
    v = next;
    if (k == 100) {
      EXPECT_NEAR(v, 0.634, 1e-3);
    }
    if (k == 460) {
      EXPECT_NEAR(v, 0.99, 1e-3);
    }
  }
  EXPECT_NEAR(v, 1.0f, 1e-5);
  // And down again towards 0, never below it.
  for (int k = 0; k < 3000; ++k) {
    const float next = s.Process(0.0f);
    ASSERT_LE(next, v);
    ASSERT_GE(next, 0.0f);
    v = next;
  }
}

// ---- RandGen ----------------------------------------------------------------

TEST(UniformDraw, LargestValueIsBelowOne) {
  ASSERT_TRUE(SeedForNextDraw(32767));
  const float top = UniformDraw();
  EXPECT_EQ(top, 32767.0f * 3.051757e-5f);
  EXPECT_LT(top, 1.0f);
  EXPECT_NEAR(top, 0.99996924, 1e-7);
  ASSERT_TRUE(SeedForNextDraw(0));
  EXPECT_EQ(UniformDraw(), 0.0f);

  std::srand(99);
  float largest = 0.0f;
  for (int k = 0; k < 1'000'000; ++k)
    largest = std::max(largest, UniformDraw());
  EXPECT_LE(largest, top);
}

// A batch of draws is the calls it stands for: the same values, and the next
// call, and the batch after it, carry on where those calls leave the
// generator (lengths around the generator's 31 words and a tape's worth).
TEST(UniformDraw, ABatchIsTheCallsItStandsFor) {
  for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(30), size_t(31), size_t(32),
                   size_t(4096), size_t(691206)}) {
    for (unsigned seed : {1u, 77u, 4242u}) {
      SCOPED_TRACE(testing::Message() << n << " draws, seed " << seed);
      std::vector<int> calls(2 * n + 1), batch(2 * n + 1);
      std::srand(seed);
      for (int &v : calls)
        v = std::rand();
      std::srand(seed);
      DrawRands(batch.data(), n);
      DrawRands(batch.data() + n, n);
      batch[2 * n] = std::rand();
      EXPECT_EQ(batch, calls);
    }
  }
}

} // namespace
