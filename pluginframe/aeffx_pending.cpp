// Frame services that are declared but not built yet. Each answers a clear
// "not available" result; none pretends to work.
#include "audioeffectx.h"

// Minimal definitions of the frame's services. Parameter info and value-string queries refuse with
// kAudioUnitErr_InvalidParameter. Automation and edit gestures do nothing and return 0. State
// saving and restoring go straight to AUBase. Capability, window and user-interface queries answer
// none, and every formatter yields an empty string.
OSStatus AudioEffectX::GetParameterInfo(AudioUnitScope, AudioUnitParameterID,
                                        AudioUnitParameterInfo &) {
  return kAudioUnitErr_InvalidParameter;
}
OSStatus AudioEffectX::ParameterStringFromValue(AudioUnitParameterStringFromValue &) {
  return kAudioUnitErr_InvalidParameter;
}
void AudioEffectX::setParameterAutomated(SInt32, float) {}
SInt32 AudioEffectX::beginEdit(SInt32) { return 0; }
SInt32 AudioEffectX::endEdit(SInt32) { return 0; }

// State is written and read in AUBase's own form, with nothing added by the frame.
OSStatus AudioEffectX::SaveState(CFPropertyListRef *outData) { return AUBase::SaveState(outData); }
OSStatus AudioEffectX::RestoreState(CFPropertyListRef inData) {
  return AUBase::RestoreState(inData);
}

int AudioEffectX::GetNumCustomUIComponents() { return 0; }
void AudioEffectX::GetUIComponentDescs(ComponentDescription *) {}
CFURLRef AudioEffectX::CopyIconLocation() { return nullptr; }
SInt32 AudioEffectX::canHostDo(char *) { return 0; }
bool AudioEffectX::sizeWindow(SInt32, SInt32) { return false; }
// The text pointer is written without a null check, so it must point to at least one writable
// byte.
void AudioEffectX::dB2string(float, char *text) { text[0] = 0; }
void AudioEffectX::Hz2string(float, char *text) { text[0] = 0; }
void AudioEffectX::ms2string(float, char *text) { text[0] = 0; }
void AudioEffectX::float2string(float, char *text) { text[0] = 0; }
void AudioEffectX::long2string(SInt32, char *text) { text[0] = 0; }
