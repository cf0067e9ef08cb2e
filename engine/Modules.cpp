#include "Modules.h"

CRLPF24::CRLPF24(float v)
    : cutoff(0.0f), feedback(v), stage1(v), stage2(v), lastCutoff(0.0f), lastResonance(0.0f) {}

void CRLPF24::Reset(float v) {
  stage1 = v;
  stage2 = v;
}

void CRLPF24::SetValues(float cutoffIn, float resonance) {
  float c = cutoffIn;
  if (c < 0.0001f)
    c = 0.0001f;
  if (c > 0.9999f)
    c = 0.9999f;
  cutoff = c;
  feedback = resonance / (1.0f - cutoff) + resonance;
}

CTriOsc::CTriOsc(float sampleRate)
    : phase(0.0f), invRate(1.0f / sampleRate), output(0.0f), increment(0.0f) {}

CWhiteNoise::CWhiteNoise()
    : bits(15), range(static_cast<float>((1 << bits) - 1)),
      scale(1.0f + static_cast<float>(static_cast<int>(range / 3.0f))), invRange(1.0f / range),
      lastRandom(0.0f), lastOutput(0.0f) {}
