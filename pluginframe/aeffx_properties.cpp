// Properties the frame answers itself, and the factory presets built from
// the effect's programs.
#include "audioeffectx.h"

#include <cstring>

// Answers a fixed set of global properties itself and hands every other property to AUBase; for
// property info an id AUBase does not know is then offered to the MIDI base. The set is latency,
// bypass, in-place processing, value strings, instrument count and private id 64000, which hands
// out the effect object. Factory presets are the frame's factoryPresets records, named after the
// effect's programs by switching to each program in turn.
enum : AudioUnitPropertyID { kEffectInstanceProperty = 64000 };

namespace {
// The ids GetPropertyInfo and GetProperty answer directly in global scope. An id added here needs
// a case in both switches: otherwise GetPropertyInfo returns noErr with the size left unset, and
// GetProperty falls through to AUBase.
bool FrameProperty(AudioUnitPropertyID id) {
  switch (id) {
  case kAudioUnitProperty_Latency:
  case kAudioUnitProperty_BypassEffect:
  case kAudioUnitProperty_InPlaceProcessing:
  case kAudioUnitProperty_ParameterStringFromValue:
  case kMusicDeviceProperty_InstrumentCount:
  case kEffectInstanceProperty:
    return true;
  default:
    return false;
  }
}
} // namespace

bool AudioEffectX::WholeRecordProperty(AudioUnitPropertyID inID) {
  return inID == kEffectInstanceProperty || AUBase::WholeRecordProperty(inID);
}

OSStatus AudioEffectX::GetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                       AudioUnitElement inElement, UInt32 &outDataSize,
                                       Boolean &outWritable) {
  if (inScope == kAudioUnitScope_Global && FrameProperty(inID)) {
    switch (inID) {
    case kAudioUnitProperty_Latency:
      outDataSize = sizeof(Float64);
      outWritable = false;
      break;
    case kAudioUnitProperty_BypassEffect:
    case kAudioUnitProperty_InPlaceProcessing:
      outDataSize = sizeof(UInt32);
      outWritable = true;
      break;
    case kAudioUnitProperty_ParameterStringFromValue:
      outDataSize = sizeof(AudioUnitParameterStringFromValue);
      outWritable = false;
      break;
    case kMusicDeviceProperty_InstrumentCount:
      outDataSize = sizeof(UInt32);
      outWritable = false;
      break;
    case kEffectInstanceProperty:
      outDataSize = sizeof(AudioEffectX *); // one object reference
      outWritable = false;
      break;
    }
    return noErr;
  }
  OSStatus result = AUBase::GetPropertyInfo(inID, inScope, inElement, outDataSize, outWritable);
  // Lets the MIDI base report sizes for the properties it handles.
  if (result == kAudioUnitErr_InvalidProperty)
    result =
        AUMIDIBase::DelegateGetPropertyInfo(inID, inScope, inElement, outDataSize, outWritable);
  return result;
}

OSStatus AudioEffectX::GetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                   AudioUnitElement inElement, void *outData) {
  if (inScope == kAudioUnitScope_Global && FrameProperty(inID)) {
    switch (inID) {
    case kAudioUnitProperty_Latency:
      *static_cast<Float64 *>(outData) = GetLatency();
      return noErr;
    case kAudioUnitProperty_BypassEffect:
      *static_cast<UInt32 *>(outData) = isBypassed() ? 1 : 0;
      return noErr;
    case kAudioUnitProperty_InPlaceProcessing:
      *static_cast<UInt32 *>(outData) = isProcessingInPlace() ? 1 : 0;
      return noErr;
    case kAudioUnitProperty_ParameterStringFromValue:
      // The caller's buffer is the query record itself: inParamID and inValue are read, and
      // outString is filled in place.
      return ParameterStringFromValue(*static_cast<AudioUnitParameterStringFromValue *>(outData));
    case kMusicDeviceProperty_InstrumentCount:
      *static_cast<UInt32 *>(outData) = 0;
      return noErr;
    case kEffectInstanceProperty:
      *static_cast<AudioEffectX **>(outData) = this;
      return noErr;
    }
  }
  return AUBase::GetProperty(inID, inScope, inElement, outData);
}

OSStatus AudioEffectX::SetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                   AudioUnitElement inElement, const void *inData,
                                   UInt32 inDataSize) {
  // Only bypass and in-place settings are stored here; latency writes succeed without storing
  // anything.
  if (inScope == kAudioUnitScope_Global) {
    switch (inID) {
    case kAudioUnitProperty_BypassEffect:
    case kAudioUnitProperty_InPlaceProcessing: {
      // One 32-bit value; a shorter buffer is refused rather than over-read.
      if (inDataSize < sizeof(UInt32))
        return kAudioUnitErr_InvalidPropertyValue;
      // The copy avoids assuming the buffer is aligned for a UInt32.
      UInt32 v;
      std::memcpy(&v, inData, sizeof(v));
      if (inID == kAudioUnitProperty_BypassEffect)
        bypassed = v != 0;
      else
        processInPlace = v != 0;
      return noErr;
    }
    case kAudioUnitProperty_Latency:
      return noErr; // accepted and ignored
    default:
      break;
    }
  }
  return AUBase::SetProperty(inID, inScope, inElement, inData, inDataSize);
}

OSStatus AudioEffectX::GetPresets(CFArrayRef *outData) const {
  // With no programs the preset property does not exist; a null outData succeeds without building
  // an array.
  if (numPrograms == 0)
    return kAudioUnitErr_InvalidProperty;
  if (!outData)
    return noErr;
  // The array refers to the frame's own records: no retain, no release.
  CFMutableArrayRef presets = CFArrayCreateMutable(nullptr, numFactoryPresets, nullptr);
  if (!presets)
    return memFullErr;
  // Each element is the address of a record in factoryPresets, so the array is usable only while
  // those records and their names live.
  for (SInt32 i = 0; i < numFactoryPresets; ++i)
    CFArrayAppendValue(presets, &factoryPresets[i]);
  *outData = presets;
  return noErr;
}

OSStatus AudioEffectX::NewFactoryPresetSet(const AUPreset &inNewFactoryPreset) {
  // Matches by presetNumber. The position found is then used as the program index, and a number
  // that is not listed is refused.
  for (SInt32 i = 0; i < numFactoryPresets; ++i) {
    if (factoryPresets[i].presetNumber == inNewFactoryPreset.presetNumber) {
      setProgram(i);
      curProgram = i;
      SetAFactoryPresetAsCurrent(factoryPresets[i]);
      return noErr;
    }
  }
  return kAudioUnitErr_InvalidPropertyValue;
}

static void RenameFactoryPresets(AudioEffectX *effect, AUPreset *presets, SInt32 count) {
  // The buffer is reused across presets. When getProgramNameIndexed returns false, the previous
  // name stays: with 2 programs and 3 presets, preset 2 repeats program 1's name.
  char name[AudioEffectX::kProgramNameBytes] = "Default";
  for (SInt32 i = 0; i < count; ++i) {
    effect->getProgramNameIndexed(0, i, name);
    // Forced terminator, so a name that fills the buffer still converts.
    name[sizeof(name) - 1] = 0;
    CFStringRef s = CFStringCreateWithCString(nullptr, name, kCFStringEncodingMacRoman);
    if (!s)
      continue; // keep the old name rather than lose it
    // The old name is released only once its replacement exists.
    if (presets[i].presetName)
      CFRelease(presets[i].presetName);
    presets[i].presetName = s;
  }
}

void AudioEffectX::fetchProgramNames() {
  // Runs at most once; updateDisplay renames again every time and notifies listeners.
  if (programNamesFetched)
    return;
  programNamesFetched = true;
  RenameFactoryPresets(this, factoryPresets, numFactoryPresets);
}

SInt32 AudioEffectX::updateDisplay() {
  // Before initialisation nothing is renamed and 0 is returned.
  if (!IsInitialized())
    return false;
  RenameFactoryPresets(this, factoryPresets, numFactoryPresets);
  PropertyChanged(kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0);
  return true;
}

bool AudioEffectX::getProgramNameIndexed(SInt32, SInt32 index, char *text) {
  if (!(index < numPrograms))
    return false;
  // The current program is restored afterwards, so reading a name leaves the effect on the program
  // it was on.
  SInt32 remembered = curProgram;
  setProgram(index);
  getProgramName(text);
  setProgram(remembered);
  return true;
}
