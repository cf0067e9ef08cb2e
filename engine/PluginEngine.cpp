// The tape model (resume) and the echo render's entry points; the render
// sample by sample (the chunked render is in ChunkedRender.cpp).
#include "Plugin.h"

#include "Modules.h"
#include "TapeRules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

using namespace tape;

float ModelRate(float rate) {
  if (!(rate >= kMinModelRate))
    return kMinModelRate; // also catches NaN
  if (rate > kMaxModelRate)
    return kMaxModelRate;
  return rate;
}

} // namespace

float CPlugin::RandGen() { return UniformDraw(); }

void CPlugin::suspend() {}

void CPlugin::ReleaseModel() {
  tapeBuffer.reset();
  noiseBed.reset();
  dropoutMap.Release();
  buffersLength = 0;
  echoFilter1.reset();
  echoFilter2.reset();
  echoFilter3.reset();
  echoFilter4.reset();
  hissFilter.reset();
  bedFilter.reset();
  lfo.reset();
  noise.reset();
  swellSmooth.reset();
  gain1Smooth.reset();
  gain2Smooth.reset();
  prepared = false;
}

void CPlugin::PrepareBuffers(SInt32 length) {
  if (length != buffersLength || !tapeBuffer || !noiseBed) {
    // The old storage goes first: at most one tape in memory at a time.
    tapeBuffer.reset();
    noiseBed.reset();
    buffersLength = 0;
    tapeBuffer = ResidentArray<double>(size_t(length) + kTapeMirrorEntries);
    noiseBed = ResidentArray<double>(size_t(length) + kBedSpareEntries);
    buffersLength = length;
  }
  std::fill_n(tapeBuffer.get(), size_t(length) + kTapeMirrorEntries, 0.0);
  std::fill_n(noiseBed.get() + length, kBedSpareEntries, 0.0);
  dropoutMap.Prepare(length);
}

// Every preparation draws its model anew (the noise and dropouts of each
// position, the wobble zone, the heads, the flutter rate, in that order) on a
// silent tape. What is the same at every preparation at a rate is not
// computed again: the bed's tones come from a table per rate (BedTones), and
// the tape, bed and dropout map keep their storage while the length stays.
void CPlugin::resume() {
  AudioEffectX::resume();
  modelAwaited = false;
  const float sr = ModelRate(sampleRate);
  rateScale = 48000.0f / sr;

  try {
    writePos = 0;
    tapeLength = static_cast<SInt32>(1.8f * sr);
    PrepareBuffers(tapeLength);
    if (!bedTones || bedTones->Rate() != sr || bedTones->Length() != tapeLength)
      bedTones = BedTones::For(sr, tapeLength);
    noise = std::make_unique<CWhiteNoise>();

    // The bed: uniform hiss, a gently saturated 2970 Hz whine and a 50 Hz hum
    // driven hard into tanh. Each position draws its noise, then its dropout
    // (drawn a stretch of positions at a time, the same values in the same
    // order as one rand() after the other).
    const double *const tones = bedTones->Entries();
    double *const bed = noiseBed.get();
    CWhiteNoise &hiss = *noise;
    const SInt32 length = tapeLength;
    constexpr SInt32 kStretch = 2048;
    int draws[2 * kStretch];
    for (SInt32 first = 0; first < length; first += kStretch) {
      const SInt32 count = std::min(kStretch, length - first);
      DrawRands(draws, 2 * size_t(count));
      for (SInt32 k = 0; k < count; ++k) {
        const SInt32 i = first + k;
        const double n = hiss.Process(0.65f, UniformOf(draws[2 * k]));
        const double whine = tones[2 * size_t(i)]; // 0.21 x the tanh
        const double hum = tones[2 * size_t(i) + 1];
        bed[i] = static_cast<double>(0.00075f) * ((n + whine) + hum);
        if (UniformOf(draws[2 * k + 1]) == 0.0f)
          dropoutMap.Set(i);
      }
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

    lfo = std::make_unique<CTriOsc>(sr);
    const float rate = RandGen();
    lfo->SetFrequency(motion::kFlutterSlowest + rate * motion::kFlutterSpan);

    // The filters run with the coefficients of a 48 kHz rate.
    echoFilter1 = std::make_unique<CRLPF24>(0.0f);
    echoFilter2 = std::make_unique<CRLPF24>(0.0f);
    echoFilter3 = std::make_unique<CRLPF24>(0.0f);
    echoFilter4 = std::make_unique<CRLPF24>(0.0f);
    hissFilter = std::make_unique<CRLPF24>(0.0f);
    bedFilter = std::make_unique<CRLPF24>(0.0f);
    echoFilter1->SetValues(0.04f * rateScale, 0.15f);
    echoFilter2->SetValues(0.044f * rateScale, 0.75f);
    echoFilter3->SetValues(0.126f * rateScale, 0.05f);
    echoFilter4->SetValues(0.366f * rateScale, 0.55f);
    hissFilter->SetValues(0.33f * rateScale, 0.85f);
    bedFilter->SetValues(0.33f * rateScale, 0.85f);

    // The envelope halves in 0.1 s.
    envRelease = static_cast<float>(std::pow(0.5, static_cast<double>(1.0f / (sr * 0.1f))));
    envelope = 0.0f;

    swellSmooth = std::make_unique<CParamSmooth>();
    gain1Smooth = std::make_unique<CParamSmooth>();
    gain2Smooth = std::make_unique<CParamSmooth>();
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
  RenderChannels(inputs, outputs, sampleFrames, false);
}

void CPlugin::processSampleBySample(float **inputs, float **outputs, SInt32 sampleFrames) {
  RenderChannels(inputs, outputs, sampleFrames, true);
}

namespace {
// Blocks shorter than this go sample by sample: for one or two frames that
// is faster than setting up the chunked render's passes
// (bench/engine_bench.cpp, 1-frame and 8-frame figures).
constexpr SInt32 kPlainBelow = 3;
} // namespace

void CPlugin::RenderChannels(float **inputs, float **outputs, SInt32 sampleFrames,
                             bool sampleBySample) {
  if (sampleFrames <= 0)
    return;
  if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
    return;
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
  if (!sampleBySample && sampleFrames >= kPlainBelow) {
    RenderChunked(inL, inR, outL, outR, sampleFrames);
  } else {
    RenderSamples(inL, inR, outL, outR, sampleFrames);
  }
}

// The render as the tape model describes it, one sample at a time, on the
// model's own fields and modules.
void CPlugin::RenderSamples(const float *const inL, const float *const inR, float *const outL,
                            float *const outR, const SInt32 sampleFrames) {
  constexpr auto relaxed = std::memory_order_relaxed;
  double *const tape = tapeBuffer.get();
  double *const bedBuf = noiseBed.get();
  const DropoutMap &drops = dropoutMap;
  const SInt32 length = tapeLength;
  const float lengthF = static_cast<float>(length);
  tape[length] = tape[0]; // the mirror of position 0

  for (SInt32 k = 0; k < sampleFrames; ++k) {
    const float l = inL[k];
    const float r = inR[k];
    const float g1 = gain1Smooth->Process(gain1.load(relaxed));
    const float g2 = gain2Smooth->Process(gain2.load(relaxed));
    const float mono = 0.5f * (l * g1 + r * g2);

    // Record: hiss and input plus the echo of the previous sample, over what
    // is left of the old recording.
    SInt32 pos = writePos + 1;
    if (pos >= length)
      pos = 0;
    writePos = pos;
    hissCutoff = DropoutStep(drops, pos, dropoutCount, dropoutLength);
    const float hiss =
        hissFilter->Process(static_cast<float>(bedBuf[pos]), hissCutoff, kHissResonance);
    const double residue = static_cast<double>(kResidue) * tape[pos];
    const double bed = bedBuf[pos];
    tape[pos] = static_cast<double>((hiss + mono) + sustain.load(relaxed) * echo) + residue;
    if (pos == 0)
      tape[length] = tape[0];

    // Play: the tape moves, the three heads read it.
    MotionStep<true>(wobble, *lfo, drift, pos, hack.load(relaxed) != 0.0f, wobbleStart, wobbleEnd);
    const float head1 = ReadHead(tape, length, lengthF, pos, headDelay1, wobble, drift);
    const float head2 = ReadHead(tape, length, lengthF, pos, headDelay2, wobble, drift);
    const float head3 = ReadHead(tape, length, lengthF, pos, headDelay3, wobble, drift);
    const float m = headWeight3.load(relaxed) * head3 +
                    (headWeight1.load(relaxed) * head1 + headWeight2.load(relaxed) * head2);

    // Envelope, bed filter, filter bank.
    const float level = std::fabs(m);
    envelope = (level >= envelope) ? level : envRelease * envelope;
    const float bedOut = bedFilter->Process(kBedDrive * m);
    const float w0 = echoFilter1->ProcessHP(m) * kBankWeights[0];
    const float w1 = echoFilter2->Process(m) * kBankWeights[1];
    const float w2 = echoFilter3->Process(m) * kBankWeights[2];
    const float w3 = echoFilter4->Process(m) * kBankWeights[3];
    const float bank = w3 + ((w0 + w1) + w2);
    bedBuf[pos] = LimitBed(static_cast<double>(1.0f + bedOut) * bed);

    const float e = Shape(bank, envelope, envelope * 3.0f);
    echo = e;
    const float wet = e * swellSmooth->Process(swell.load(relaxed));
    outL[k] = l + wet;
    outR[k] = r + wet;
  }
}
