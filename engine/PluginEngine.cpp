// The tape model (resume) and the per-sample echo render (processReplacing).
#include "Plugin.h"

#include "Modules.h"

#include <cmath>
#include <cstdlib>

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

void CPlugin::processReplacing(float **inputs, float **outputs, SInt32 sampleFrames) {
  if (sampleFrames <= 0) return;
  if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1]) return;
  const float *inL = inputs[0];
  const float *inR = inputs[1];
  float *outL = outputs[0];
  float *outR = outputs[1];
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
  for (SInt32 k = 0; k < sampleFrames; ++k) {
    const float l = inL[k];
    const float r = inR[k];

    // Input.
    const float g1 = gain1Smooth->Process(gain1.load(relaxed));
    const float g2 = gain2Smooth->Process(gain2.load(relaxed));
    const float mono = 0.5f * (l * g1 + r * g2);

    // Advance the tape.
    writePos = writePos + 1;
    if (writePos >= tapeLength) writePos = 0;

    // Dropout.
    if (dropoutMap[writePos] == 1) dropoutCount = 0;
    if (dropoutCount < dropoutLength) {
      hissCutoff = 0.06f;
      dropoutCount++;
    } else {
      hissCutoff = 0.47f;
    }

    // Erase what was recorded here one tape length ago, leaving a residue.
    tapeBuffer[writePos] = static_cast<double>(0.012f) * tapeBuffer[writePos];
    const double residue = tapeBuffer[writePos];

    // Hiss and record.
    const double bed = noiseBed[writePos];
    const float hiss = hissFilter->Process(static_cast<float>(bed), hissCutoff, 0.6f);
    tapeBuffer[writePos] =
        static_cast<double>((hiss + mono) + sustain.load(relaxed) * echo) + residue;

    // Wobble.
    if (wobbleStart < writePos && writePos < wobbleEnd) {
      if (wobble < 30.0f) wobble = wobble + 0.01f;
    } else {
      if (wobble > 0.0f) wobble = wobble - 0.01f;
    }

    // Drift and flutter.
    if (hack.load(relaxed) != 0.0f) {
      if (drift < 7000.0f) drift = drift + 0.01f;
      drift = 0.014f * lfo->Process() + drift;
    } else {
      if (drift > 0.0f) drift = drift - 10.0f;
      drift = 0.003f * lfo->Process() + drift;
    }

    // Heads.
    float head[3];
    const SInt32 delays[3] = {headDelay1, headDelay2, headDelay3};
    for (int n = 0; n < 3; ++n) {
      float p = static_cast<float>(writePos) - static_cast<float>(delays[n]) - wobble - drift;
      while (p < 0.0f) p = p + static_cast<float>(tapeLength);
      SInt32 i = static_cast<SInt32>(p);
      const float frac = p - static_cast<float>(i);
      if (i == tapeLength) i = 0;
      SInt32 j = i + 1;
      if (j == tapeLength) j = 0;
      head[n] = static_cast<float>(tapeBuffer[i] +
                                   static_cast<double>(frac) * (tapeBuffer[j] - tapeBuffer[i]));
    }

    // Head mix.
    const float m = headWeight3.load(relaxed) * head[2] +
                    (headWeight1.load(relaxed) * head[0] + headWeight2.load(relaxed) * head[1]);
    echo = m;

    // Envelope.
    if (std::fabs(m) >= envelope)
      envelope = std::fabs(m);
    else
      envelope = envRelease * envelope;

    // Bed modulation.
    const float t = bedFilter->Process(0.2f * m);
    noiseBed[writePos] = static_cast<double>(1.0f + t) * bed;

    // Filter bank.
    float y = 0.42f * echoFilter1->ProcessHP(m);
    y = y + 0.23f * echoFilter2->Process(m);
    y = y + 0.18f * echoFilter3->Process(m);
    float e = 0.48f * echoFilter4->Process(m) + y;

    // Quiet attenuation.
    if (envelope < 0.0025f) e = 0.75f * e;

    // Saturation and level-dependent gain.
    e = e * (27.0f + e * e) / (27.0f + e * 9.0f * e);
    float g = 1.0f / (envelope * 3.0f + 0.01f);
    if (g > 1.0f) g = 1.0f;
    e = e * g;
    echo = e;

    // Output.
    const float wet = e * swellSmooth->Process(swell.load(relaxed));
    outL[k] = l + wet;
    outR[k] = r + wet;
  }
}
