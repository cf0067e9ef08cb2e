// The tape model (resume) and the per-sample echo render (processReplacing).
#include "Plugin.h"

#include "Modules.h"

#include <cmath>
#include <cstdlib>

#include <emmintrin.h>

namespace {

// The rates the model is built for. The host always passes its stream rate;
// anything outside this range (0, negative, NaN, absurdly high) is pulled into
// it, so that the tape is never empty, its length fits an int and every head
// read stays inside the tape.
constexpr float kMinModelRate = 1000.0f;
constexpr float kMaxModelRate = 768000.0f;

float ModelRate(float rate) {
  if (!(rate >= kMinModelRate)) return kMinModelRate;  // also catches NaN
  if (rate > kMaxModelRate) return kMaxModelRate;
  return rate;
}

}  // namespace

float CPlugin::RandGen() { return UniformDraw(); }

void CPlugin::suspend() {}

void CPlugin::ReleaseModel() {
  delete[] tapeBuffer;
  tapeBuffer = nullptr;
  delete[] noiseBed;
  noiseBed = nullptr;
  delete[] dropoutMap;
  dropoutMap = nullptr;
  delete echoFilter1;
  echoFilter1 = nullptr;
  delete echoFilter2;
  echoFilter2 = nullptr;
  delete echoFilter3;
  echoFilter3 = nullptr;
  delete echoFilter4;
  echoFilter4 = nullptr;
  delete hissFilter;
  hissFilter = nullptr;
  delete bedFilter;
  bedFilter = nullptr;
  delete lfo;
  lfo = nullptr;
  delete noise;
  noise = nullptr;
  delete swellSmooth;
  swellSmooth = nullptr;
  delete gain1Smooth;
  gain1Smooth = nullptr;
  delete gain2Smooth;
  gain2Smooth = nullptr;
  prepared = false;
}

void CPlugin::resume() {
  AudioEffectX::resume();
  const float sr = ModelRate(sampleRate);
  rateScale = 48000.0f / sr;
  if (prepared) ReleaseModel();

  try {
    noise = new CWhiteNoise();
    writePos = 0;
    tapeLength = static_cast<SInt32>(1.8f * sr);
    tapeBuffer = new double[tapeLength]();
    noiseBed = new double[tapeLength]();
    dropoutMap = new SInt32[tapeLength]();

    // The bed: uniform hiss, a gently saturated 2970 Hz whine and a 50 Hz hum
    // driven hard into tanh. Each position draws its noise, then its dropout.
    const float omega = 6.2831855f / sr;
    for (SInt32 i = 0; i < tapeLength; ++i) {
      const double n = noise->Process(0.65f);
      const float p = static_cast<float>(i) * omega;
      const double whine = std::tanh(std::sin(static_cast<double>(2970.0f * p)));
      const double hum = std::tanh(12.0 * std::sin(static_cast<double>(50.0f * p)));
      noiseBed[i] = static_cast<double>(0.00075f) *
                    ((n + static_cast<double>(0.21f) * whine) + hum);
      dropoutMap[i] = (RandGen() == 0.0f) ? 1 : 0;
    }

    dropoutLength = static_cast<SInt32>(0.023f * sr);
    dropoutCount = 0;

    // The wobble zone: 0.1 to 0.3 s of tape, placed at random inside it.
    const float zone = RandGen();
    const SInt32 zoneLength = static_cast<SInt32>(sr * (zone * 0.2f + 0.1f));
    const float place = RandGen();
    wobbleStart = static_cast<SInt32>(static_cast<float>(tapeLength - zoneLength) * place);
    wobbleEnd = zoneLength + wobbleStart;

    wobble = 0.0f;
    drift = 0.0f;
    echo = 0.0f;

    headDelay1 = static_cast<SInt32>(0.125f * sr);
    headDelay1 += static_cast<SInt32>(20.0f * RandGen());
    headDelay2 = static_cast<SInt32>(0.243f * sr);
    headDelay2 += static_cast<SInt32>(20.0f * RandGen());
    headDelay3 = static_cast<SInt32>(0.341f * sr);
    headDelay3 += static_cast<SInt32>(20.0f * RandGen());

    lfo = new CTriOsc(sr);
    const float rate = RandGen();
    lfo->SetFrequency(0.6f + rate * 0.2f);

    // The filters run with the coefficients of a 48 kHz rate.
    echoFilter1 = new CRLPF24(0.0f);
    echoFilter2 = new CRLPF24(0.0f);
    echoFilter3 = new CRLPF24(0.0f);
    echoFilter4 = new CRLPF24(0.0f);
    hissFilter = new CRLPF24(0.0f);
    bedFilter = new CRLPF24(0.0f);
    echoFilter1->SetValues(0.04f * rateScale, 0.15f);
    echoFilter2->SetValues(0.044f * rateScale, 0.75f);
    echoFilter3->SetValues(0.126f * rateScale, 0.05f);
    echoFilter4->SetValues(0.366f * rateScale, 0.55f);
    hissFilter->SetValues(0.33f * rateScale, 0.85f);
    bedFilter->SetValues(0.33f * rateScale, 0.85f);

    // The envelope halves in 0.1 s.
    envRelease = static_cast<float>(std::pow(0.5, static_cast<double>(1.0f / (sr * 0.1f))));
    envelope = 0.0f;

    swellSmooth = new CParamSmooth();
    gain1Smooth = new CParamSmooth();
    gain2Smooth = new CParamSmooth();
  } catch (...) {
    ReleaseModel();
    throw;
  }

  prepared = true;
  setProgram(curProgram);
}

void CPlugin::process(float **inputs, float **outputs, SInt32 sampleFrames) {
  processReplacing(inputs, outputs, sampleFrames);
}

// The loop keeps every piece of render state in locals for the whole block and
// writes it back at the end, so that the compiler need not reload it after each
// store to the output buffers. The four output filters all take the head mix,
// so they run side by side in the four lanes of one SSE vector; every lane
// performs exactly the single-precision operations of CRLPF24::Process, in the
// same order, so the result is the same bit for bit. Engine values are read
// with one relaxed load each per sample.
void CPlugin::processReplacing(float **inputs, float **outputs, SInt32 sampleFrames) {
  if (sampleFrames <= 0) return;
  if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1]) return;
  const float *const inL = inputs[0];
  const float *const inR = inputs[1];
  float *const outL = outputs[0];
  float *const outR = outputs[1];
  if (!prepared) {
    // No tape model (a failed preparation): the dry signal passes unchanged.
    for (SInt32 k = 0; k < sampleFrames; ++k) {
      const float l = inL[k];
      const float r = inR[k];
      outL[k] = l;
      outR[k] = r;
    }
    return;
  }
  constexpr auto relaxed = std::memory_order_relaxed;

  // Tape.
  double *const tape = tapeBuffer;
  double *const bedBuf = noiseBed;
  const SInt32 *const drops = dropoutMap;
  const SInt32 length = tapeLength;
  const float lengthF = static_cast<float>(length);
  SInt32 pos = writePos;
  SInt32 dropCount = dropoutCount;
  const SInt32 dropLength = dropoutLength;
  float hissC = hissCutoff;
  const SInt32 zoneStart = wobbleStart;
  const SInt32 zoneEnd = wobbleEnd;
  const SInt32 delay1 = headDelay1, delay2 = headDelay2, delay3 = headDelay3;
  float wob = wobble;
  float drf = drift;
  float echoPrev = echo;
  float env = envelope;
  const float release = envRelease;

  // Smoothers.
  const float g1A = gain1Smooth->coefA, g1B = gain1Smooth->coefB;
  const float g2A = gain2Smooth->coefA, g2B = gain2Smooth->coefB;
  const float swA = swellSmooth->coefA, swB = swellSmooth->coefB;
  float g1S = gain1Smooth->state, g2S = gain2Smooth->state, swS = swellSmooth->state;

  // Flutter oscillator.
  float phase = lfo->phase;
  const float increment = lfo->increment;
  float lfoOut = lfo->output;

  // Hiss filter (three-argument form) and bed filter.
  float hS1 = hissFilter->stage1, hS2 = hissFilter->stage2, hFb = hissFilter->feedback;
  float hLastC = hissFilter->lastCutoff, hLastR = hissFilter->lastResonance;
  float bS1 = bedFilter->stage1, bS2 = bedFilter->stage2;
  const float bF = bedFilter->cutoff, bFb = bedFilter->feedback;

  // Output filters, one per lane.
  __m128 s1 = _mm_setr_ps(echoFilter1->stage1, echoFilter2->stage1, echoFilter3->stage1,
                          echoFilter4->stage1);
  __m128 s2 = _mm_setr_ps(echoFilter1->stage2, echoFilter2->stage2, echoFilter3->stage2,
                          echoFilter4->stage2);
  const __m128 eF = _mm_setr_ps(echoFilter1->cutoff, echoFilter2->cutoff, echoFilter3->cutoff,
                                echoFilter4->cutoff);
  const __m128 eFb = _mm_setr_ps(echoFilter1->feedback, echoFilter2->feedback,
                                 echoFilter3->feedback, echoFilter4->feedback);
  const __m128 bankWeights = _mm_setr_ps(0.42f, 0.23f, 0.18f, 0.48f);

  for (SInt32 k = 0; k < sampleFrames; ++k) {
    const float l = inL[k];
    const float r = inR[k];

    // Input.
    g1S = g1A * g1S + g1B * gain1.load(relaxed);
    g2S = g2A * g2S + g2B * gain2.load(relaxed);
    const float mono = 0.5f * (l * g1S + r * g2S);

    // Advance the tape.
    pos = pos + 1;
    if (pos >= length) pos = 0;

    // Dropout.
    if (drops[pos] == 1) dropCount = 0;
    if (dropCount < dropLength) {
      hissC = 0.06f;
      dropCount++;
    } else {
      hissC = 0.47f;
    }

    // Erase, leaving a residue of what was recorded here one tape length ago.
    const double residue = static_cast<double>(0.012f) * tape[pos];

    // Hiss.
    const double bed = bedBuf[pos];
    if (hissC != hLastC || 0.6f != hLastR) {
      hFb = 0.6f / (1.0f - hissC) + 0.6f;
      hLastC = hissC;
      hLastR = 0.6f;
    }
    {
      const float old = hS1;
      hS1 = ((hS1 - hS2) * hFb + ((static_cast<float>(bed) + 1e-8f) - hS1)) * hissC + old;
      hS2 = (hS1 - hS2) * hissC + hS2;
    }

    // Record.
    tape[pos] = static_cast<double>((hS2 + mono) + sustain.load(relaxed) * echoPrev) + residue;

    // Wobble.
    if (zoneStart < pos && pos < zoneEnd) {
      if (wob < 30.0f) wob = wob + 0.01f;
    } else {
      if (wob > 0.0f) wob = wob - 0.01f;
    }

    // Flutter oscillator step.
    phase = phase + increment;
    if (phase > 1.0f) phase = phase - 1.0f;
    lfoOut = 2.0f * phase;
    if (lfoOut > 0.5f) lfoOut = (lfoOut <= 1.5f) ? 1.0f - lfoOut : lfoOut - 2.0f;

    // Drift and flutter.
    if (hack.load(relaxed) != 0.0f) {
      if (drf < 7000.0f) drf = drf + 0.01f;
      drf = 0.014f * lfoOut + drf;
    } else {
      if (drf > 0.0f) drf = drf - 10.0f;
      drf = 0.003f * lfoOut + drf;
    }

    // Heads. writePos - delay is exact in single precision (both are whole
    // numbers far below 2^24), so one conversion of the difference serves.
    const auto readHead = [&](SInt32 delay) {
      float p = static_cast<float>(pos - delay) - wob - drf;
      while (p < 0.0f) p = p + lengthF;
      SInt32 i = static_cast<SInt32>(p);
      const float frac = p - static_cast<float>(i);
      i = (i == length) ? 0 : i;
      SInt32 j = i + 1;
      j = (j == length) ? 0 : j;
      const double a = tape[i];
      return static_cast<float>(a + static_cast<double>(frac) * (tape[j] - a));
    };
    const float head1 = readHead(delay1);
    const float head2 = readHead(delay2);
    const float head3 = readHead(delay3);

    // Head mix.
    const float m = headWeight3.load(relaxed) * head3 +
                    (headWeight1.load(relaxed) * head1 + headWeight2.load(relaxed) * head2);

    // Envelope: instant attack, exponential release.
    const float level = std::fabs(m);
    env = (level >= env) ? level : release * env;

    // Bed modulation.
    {
      const float x = 0.2f * m;
      const float old = bS1;
      bS1 = ((bS1 - bS2) * bFb + ((x + 1e-8f) - bS1)) * bF + old;
      bS2 = (bS1 - bS2) * bF + bS2;
    }
    bedBuf[pos] = static_cast<double>(1.0f + bS2) * bed;

    // Filter bank: four low-pass steps in the four lanes.
    float e;
    {
      const __m128 mv = _mm_set1_ps(m);
      const __m128 xv = _mm_set1_ps(m + 1e-8f);
      const __m128 old = s1;
      s1 = _mm_add_ps(
          _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(s1, s2), eFb), _mm_sub_ps(xv, s1)), eF),
          old);
      s2 = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(s1, s2), eF), s2);
      // Lane 0 is the high-pass output m - stage2, the others the low-pass.
      const __m128 outs = _mm_move_ss(s2, _mm_sub_ss(mv, s2));
      const __m128 w = _mm_mul_ps(outs, bankWeights);
      float y = _mm_cvtss_f32(w);
      y = y + _mm_cvtss_f32(_mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1)));
      y = y + _mm_cvtss_f32(_mm_movehl_ps(w, w));
      e = _mm_cvtss_f32(_mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 3, 3))) + y;
    }

    // Quiet attenuation.
    if (env < 0.0025f) e = 0.75f * e;

    // Saturation and level-dependent gain.
    e = e * (27.0f + e * e) / (27.0f + e * 9.0f * e);
    float g = 1.0f / (env * 3.0f + 0.01f);
    g = (g > 1.0f) ? 1.0f : g;
    e = e * g;
    echoPrev = e;

    // Output.
    swS = swA * swS + swB * swell.load(relaxed);
    const float wet = e * swS;
    outL[k] = l + wet;
    outR[k] = r + wet;
  }

  writePos = pos;
  dropoutCount = dropCount;
  hissCutoff = hissC;
  wobble = wob;
  drift = drf;
  echo = echoPrev;
  envelope = env;
  gain1Smooth->state = g1S;
  gain2Smooth->state = g2S;
  swellSmooth->state = swS;
  lfo->phase = phase;
  lfo->output = lfoOut;
  hissFilter->stage1 = hS1;
  hissFilter->stage2 = hS2;
  hissFilter->feedback = hFb;
  hissFilter->lastCutoff = hLastC;
  hissFilter->lastResonance = hLastR;
  bedFilter->stage1 = bS1;
  bedFilter->stage2 = bS2;
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, s1);
  echoFilter1->stage1 = lanes[0];
  echoFilter2->stage1 = lanes[1];
  echoFilter3->stage1 = lanes[2];
  echoFilter4->stage1 = lanes[3];
  _mm_store_ps(lanes, s2);
  echoFilter1->stage2 = lanes[0];
  echoFilter2->stage2 = lanes[1];
  echoFilter3->stage2 = lanes[2];
  echoFilter4->stage2 = lanes[3];
}
