// The parameter bridge: Audio Unit parameters in the global scope are the
// effect's normalised parameters; the kit's store mirrors them.
#include "audioeffectx.h"

#include "../editor/aeffguieditor.h"

#include <cmath>
#include <cstdio>
#include <cstring>

OSStatus AudioEffectX::GetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                                    AudioUnitElement inElement, AudioUnitParameterValue &outValue) {
  if (inScope != kAudioUnitScope_Global || inID >= UInt32(numParams))
    return AUBase::GetParameter(inID, inScope, inElement, outValue);
  float value = getParameter(SInt32(inID));
  SInt32 n = getIndexNumber(SInt32(inID));
  if (n != 0)
    value = float(std::floor(double(0.5f + value * float(n - 1))));
  outValue = value;
  return noErr;
}

OSStatus AudioEffectX::SetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                                    AudioUnitElement inElement, AudioUnitParameterValue inValue,
                                    UInt32 inBufferOffsetInFrames) {
  if (inScope != kAudioUnitScope_Global || inID >= UInt32(numParams))
    return AUBase::SetParameter(inID, inScope, inElement, inValue, inBufferOffsetInFrames);
  SInt32 n = getIndexNumber(SInt32(inID));
  if (n != 0)
    inValue = inValue / float(n - 1);
  setParameter(SInt32(inID), inValue);
  return noErr;
}
