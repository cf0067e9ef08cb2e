// The saved state: the kit's class-info dictionary plus the frame's keys.
//
//   "mCurPreset"   number  the current program (read back; "apVSTcurPreset"
//                          is the older name, used when it is absent)
//   "mChunkData"   data    the effect's chunk, when it has one ("apVSTData"
//                          is the older name, read only)
//   "mCompleteData" data   read only: a bank of every program, each a 28-byte
//                          zero-ended name and numParams big-endian floats
//
// Restore order: chunk, bank, current program, then the kit's blob, whose
// parameter values are pushed back into the effect last. A value of the wrong
// kind under one of these keys counts as absent. A state the kit refuses (not
// this unit's, a malformed "data") or whose "data" or bank holds a value that
// is not a finite number is refused before anything is applied.
#include "audioeffectx.h"

#include <AUKit/AUStateHelpers.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

static const char *const kChunkDataKey = "mChunkData";
static const char *const kCurPresetKey = "mCurPreset";
static const char *const kCompleteDataKey = "mCompleteData";
static const char *const kOldChunkDataKey = "apVSTData";
static const char *const kOldCurPresetKey = "apVSTcurPreset";

namespace {

enum : SInt32 { kBankNameBytes = 28 };

using namespace austate;

float ReadBigEndianFloat(const UInt8 *p) {
  UInt32 bits = ReadBigEndian32(p);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

} // namespace

OSStatus AudioEffectX::SaveState(CFPropertyListRef *outData) {
  for (SInt32 i = 0; i < numParams; ++i)
    AUBase::SetParameter(UInt32(i), kAudioUnitScope_Global, 0, getParameter(i), 0);
  OSStatus result = AUBase::SaveState(outData);
  if (result != noErr)
    return result;
  CFMutableDictionaryRef dict = (CFMutableDictionaryRef)*outData;

  void *chunk = nullptr;
  SInt32 length = getChunk(&chunk, false);
  if (length > 0 && chunk) {
    if (CFDataRef data = CFDataCreate(nullptr, static_cast<const UInt8 *>(chunk), length)) {
      SetValue(dict, kChunkDataKey, data);
      CFRelease(data);
    }
  }

  // The design's "long" number is 32 bits wide; on a 64-bit build that is SInt32.
  SInt32 program = curProgram;
  if (CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &program)) {
    SetValue(dict, kCurPresetKey, n);
    CFRelease(n);
  }
  return noErr;
}

OSStatus AudioEffectX::RestoreState(CFPropertyListRef inData) {
  // Every check runs before anything is applied: a refused state changes nothing.
  OSStatus checked = AUBase::CheckState(inData);
  if (checked != noErr)
    return checked;
  CFDictionaryRef dict = (CFDictionaryRef)inData;

  CFDataRef chunk = (CFDataRef)GetTyped(dict, kChunkDataKey, CFDataGetTypeID());
  if (!chunk)
    chunk = (CFDataRef)GetTyped(dict, kOldChunkDataKey, CFDataGetTypeID());
  CFDataRef bank = (CFDataRef)GetTyped(dict, kCompleteDataKey, CFDataGetTypeID());
  SInt32 program = 0;
  bool haveProgram = GetSInt32(dict, kCurPresetKey, program);
  if (!haveProgram && !GetTyped(dict, kCurPresetKey, CFNumberGetTypeID()))
    haveProgram = GetSInt32(dict, kOldCurPresetKey, program);

  // A bank value that is not a finite number would silence the echo for good.
  const CFIndex recordBytes = kBankNameBytes + 4 * CFIndex(numParams);
  const bool bankFits = bank && CFDataGetLength(bank) == CFIndex(numPrograms) * recordBytes;
  if (bankFits) {
    const UInt8 *record = CFDataGetBytePtr(bank);
    for (SInt32 p = 0; p < numPrograms; ++p, record += recordBytes)
      for (SInt32 j = 0; j < numParams; ++j)
        if (!std::isfinite(ReadBigEndianFloat(record + kBankNameBytes + 4 * j)))
          return kAudioUnitErr_InvalidPropertyValue;
  }

  if (chunk && CFDataGetLength(chunk) > 0 && CFDataGetLength(chunk) <= 0x7FFFFFFF) {
    // The effect receives its own writable copy.
    std::vector<UInt8> bytes(CFDataGetBytePtr(chunk),
                             CFDataGetBytePtr(chunk) + CFDataGetLength(chunk));
    setChunk(bytes.data(), SInt32(bytes.size()), false);
  }

  if (bank) {
    if (bankFits) {
      const UInt8 *record = CFDataGetBytePtr(bank);
      for (SInt32 p = 0; p < numPrograms; ++p, record += recordBytes) {
        setProgram(p);
        char name[kBankNameBytes];
        std::memcpy(name, record, kBankNameBytes);
        name[kBankNameBytes - 1] = 0;
        setProgramName(name);
        for (SInt32 j = 0; j < numParams; ++j)
          setParameter(j, ReadBigEndianFloat(record + kBankNameBytes + 4 * j));
      }
    } else {
      std::fputs("Fatal error, preset Size wrong!\n", stderr);
    }
  }

  if (haveProgram)
    setProgram(program);

  OSStatus result = AUBase::RestoreState(inData);
  if (result != noErr)
    return result;

  for (SInt32 i = 0; i < numParams; ++i) {
    AudioUnitParameterValue value = 0.0f;
    if (AUBase::GetParameter(UInt32(i), kAudioUnitScope_Global, 0, value) == noErr)
      setParameter(i, value);
  }
  return noErr;
}
