// Host identification, capability answers, formatters and the unit's fixed
// user-interface answers.
#include "audioeffectx.h"

#include <VorlenIdentity.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
char gHostIdentifier[256];
char gHostVersion[256];

bool CopyMacRoman(CFTypeRef value, char *buffer) {
  if (!value || CFGetTypeID(value) != CFStringGetTypeID())
    return false;
  return CFStringGetCString((CFStringRef)value, buffer, 255, kCFStringEncodingMacRoman);
}
} // namespace

void AudioEffectX::getHost(char *&identifier, char *&version) {
  identifier = nullptr;
  version = nullptr;
  CFBundleRef main = CFBundleGetMainBundle();
  if (!main)
    return;
  CFStringRef id = CFBundleGetIdentifier(main);
  if (!id || !CopyMacRoman(id, gHostIdentifier))
    return;
  identifier = gHostIdentifier;
  CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(main, kCFBundleVersionKey);
  if (!v || !CopyMacRoman(v, gHostVersion))
    return;
  version = gHostVersion;
}

// ------------------------------------------------------- host capabilities

SInt32 AudioEffectX::canHostDo(char *text) {
  if (!text)
    return 0;
  return (std::strcmp(text, "openFileSelector") == 0 || std::strcmp(text, "sizeWindow") == 0) ? 1
                                                                                              : 0;
}

bool AudioEffectX::sizeWindow(SInt32 width, SInt32 height) {
  if (AEffEditorLink *e = getEditor())
    return e->sizeWindow(width, height);
  return false;
}

// --------------------------------------------------------------- formatters

void WriteText(char *buffer, size_t size, const char *format, ...) {
  if (!buffer || size == 0)
    return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, size, format, args);
  va_end(args);
}

// Every formatter writes at most 8 characters and the terminator
// (kFormattedBytes).

// Eight characters, sign and point included; fraction digits are truncated.
void AudioEffectX::float2string(float value, char *text) {
  // Not a number has no digits to show (and no integer to convert).
  if (std::isnan(value)) {
    WriteText(text, kFormattedBytes, "NaN");
    return;
  }
  double v = value;
  int c = 0;
  bool negative = v < 0;
  if (negative) {
    c = 1;
    v = -v;
    if (v > 9999999.0) {
      WriteText(text, kFormattedBytes, "Huge!");
      return;
    }
  } else if (v > 99999999.0) {
    WriteText(text, kFormattedBytes, "Huge!");
    return;
  }

  // Integer part, right to left, ending at the point.
  char scratch[16];
  int pos = sizeof(scratch) - 1;
  scratch[pos] = 0;
  scratch[--pos] = '.';
  c++;
  double i = std::floor(v);
  scratch[--pos] = char('0' + int(std::fmod(i, 10.0)));
  c++;
  i /= 10.0;
  while (i >= 1.0 && c < 8) {
    scratch[--pos] = char('0' + int(std::fmod(i, 10.0)));
    c++;
    i /= 10.0;
  }
  if (negative)
    scratch[--pos] = '-';

  // Fraction digits, filled from the right end toward the point.
  char fraction[9] = {0};
  int digits = c < 8 ? 8 - c : 0;
  double m = std::fmod(v, 1.0) * std::pow(10.0, double(digits));
  for (int k = digits - 1; k >= 0; --k) {
    if (m <= 0.0) {
      fraction[k] = '0';
    } else {
      fraction[k] = char('0' + int(std::fmod(m, 10.0)));
      m /= 10.0;
    }
  }
  WriteText(text, kFormattedBytes, "%s%s", scratch + pos, fraction);
}

// A gain as decibels; silence is "-oo".
void AudioEffectX::dB2string(float value, char *text) {
  if (value <= 0.0f) {
    WriteText(text, kFormattedBytes, "-oo");
    return;
  }
  float2string(float(20.0 * std::log10(double(value))), text);
}

// "%7d" cut to its first 8 characters.
void AudioEffectX::long2string(SInt32 value, char *text) {
  if (value > 99999999) {
    WriteText(text, kFormattedBytes, "Huge!");
    return;
  }
  WriteText(text, kFormattedBytes, "%7d", int(value));
}

// A sample count shown in milliseconds at the current rate.
void AudioEffectX::ms2string(float samples, char *text) {
  float2string(float(double(samples) * 1000.0 / getSampleRate()), text);
}

// A period in samples shown as a frequency at the current rate.
void AudioEffectX::Hz2string(float samples, char *text) {
  float rate = float(getSampleRate());
  if (samples == 0.0f)
    float2string(0.0f, text);
  else
    float2string(rate / samples, text);
}

// ------------------------------------------------------- user interface

int AudioEffectX::GetNumCustomUIComponents() { return 1; }

// The panel is the component's view.
void AudioEffectX::GetUIComponentDescs(ComponentDescription *inDescArray) {
  if (!inDescArray)
    return;
  inDescArray[0] = {kVorlenViewType, kVorlenSubType, kVorlenManufacturer, 0, 0};
}

// The unit has no icon.
CFURLRef AudioEffectX::CopyIconLocation() { return nullptr; }
