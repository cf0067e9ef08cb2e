// The parameter bridge: Audio Unit parameters in the global scope are the
// effect's normalised parameters; the kit's store mirrors them.
#include "audioeffectx.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

// Host-side value of an indexed parameter: the nearest of its n positions.
static float IndexedPosition(float value, SInt32 n) {
  return float(std::floor(double(0.5f + value * float(n - 1))));
}

OSStatus AudioEffectX::GetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                                    AudioUnitElement inElement, AudioUnitParameterValue &outValue) {
  if (inScope != kAudioUnitScope_Global || inID >= UInt32(numParams))
    return AUBase::GetParameter(inID, inScope, inElement, outValue);
  float value = getParameter(SInt32(inID));
  SInt32 n = getIndexNumber(SInt32(inID));
  if (n != 0)
    value = IndexedPosition(value, n);
  outValue = value;
  return noErr;
}

OSStatus AudioEffectX::SetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                                    AudioUnitElement inElement, AudioUnitParameterValue inValue,
                                    UInt32 inBufferOffsetInFrames) {
  // A value that is not a finite number would silence the echo for good.
  if (!std::isfinite(inValue))
    return paramErr;
  if (inScope != kAudioUnitScope_Global || inID >= UInt32(numParams))
    return AUBase::SetParameter(inID, inScope, inElement, inValue, inBufferOffsetInFrames);
  SInt32 n = getIndexNumber(SInt32(inID));
  if (n != 0)
    inValue = inValue / float(n - 1);
  setParameter(SInt32(inID), inValue);
  return noErr;
}

OSStatus AudioEffectX::GetParameterInfo(AudioUnitScope inScope, AudioUnitParameterID inParameterID,
                                        AudioUnitParameterInfo &outParameterInfo) {
  if (inScope != kAudioUnitScope_Global)
    return kAudioUnitErr_InvalidParameter;
  AudioUnitParameterInfo &info = outParameterInfo;
  info.flags = kAudioUnitParameterFlag_IsWritable | kAudioUnitParameterFlag_IsReadable;
  if (!IsInitialized())
    info.flags |= kAudioUnitParameterFlag_IsGlobalMeta;
  SInt32 index = SInt32(inParameterID);
  if (!canParameterBeAutomated(index))
    info.flags |= kAudioUnitParameterFlag_NonRealTime;

  if (inParameterID < UInt32(numParams)) {
    // Terminated here too: an effect that fills the buffer still gives a name.
    char name[kParamNameBytes] = {0};
    getParameterName(index, name);
    name[kParamNameBytes - 1] = 0;
    if (!paramNames[index])
      paramNames[index] = CFStringCreateWithCString(nullptr, name, kCFStringEncodingMacRoman);
    AUBase::FillInParameterName(info, paramNames[index], false);
    SInt32 n = getIndexNumber(index);
    if (n == 0) {
      info.unit =
          hostDigitalPerformer41 ? kAudioUnitParameterUnit_Rate : kAudioUnitParameterUnit_Generic;
      info.minValue = 0.0f;
      info.maxValue = 1.0f;
      info.defaultValue = getDefaultValue(index);
    } else {
      info.unit = kAudioUnitParameterUnit_Indexed;
      info.minValue = 0.0f;
      info.maxValue = float(n - 1);
      info.defaultValue = IndexedPosition(getDefaultValue(index), n);
    }
    info.flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
    return noErr;
  }

  // An id a host wrote into the store: a generic record whose name the host releases.
  AUBase::FillInParameterName(
      info, CFStringCreateWithCString(nullptr, "Generic", kCFStringEncodingMacRoman), true);
  info.unit = kAudioUnitParameterUnit_Generic;
  info.minValue = 0.0f;
  info.maxValue = 1.0f;
  info.defaultValue = getDefaultValue(index);
  return noErr;
}

// kAudioUnitProperty_ParameterStringFromValue: the effect's display text and
// label for the current value, or for a given value, which is applied for the
// time of the query and then replaced by the value that was current.
OSStatus AudioEffectX::ParameterStringFromValue(AudioUnitParameterStringFromValue &rec) {
  AudioUnitParameterID id = rec.inParamID;
  if (!(id < UInt32(numParams)))
    return kAudioUnitErr_InvalidParameter;
  SInt32 index = SInt32(id);
  // The given value is applied for the query: it must be a number.
  if (rec.inValue && !std::isfinite(*rec.inValue))
    return kAudioUnitErr_InvalidPropertyValue;
  char display[kParamDisplayBytes] = {0};
  char label[kParamLabelBytes] = {0};
  if (!rec.inValue) {
    getParameterDisplay(index, display);
    getParameterLabel(index, label);
  } else {
    float x = *rec.inValue;
    float current = getParameter(index);
    SInt32 n = getIndexNumber(index);
    bool complete = false;
    if (n != 0) {
      // A value outside the int range has no position; it asks position 0.
      SInt32 k = (x > -2147483648.0f && x < 2147483648.0f) ? SInt32(x) : 0;
      complete = getIndexedParameterDisplayForValue(index, k, display);
      if (!complete)
        setParameter(index, x / float(n - 1));
    } else {
      setParameter(index, x);
    }
    if (!complete) {
      getParameterDisplay(index, display);
      getParameterLabel(index, label);
      setParameter(index, current);
    }
  }
  display[kParamDisplayBytes - 1] = 0;
  label[kParamLabelBytes - 1] = 0;
  char text[sizeof(display) + sizeof(label) + 1];
  std::snprintf(text, sizeof(text), "%s %s", display, label);
  CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingMacRoman);
  if (!s)
    return memFullErr;
  rec.outString = s;
  return noErr;
}

// ------------------------------------------------- effect and editor calls

void AudioEffectX::setParameterAutomated(SInt32 index, float value) {
  if (index >= numParams) {
    setParameter(index, value);
    return;
  }
  CAAUParameter param(componentInstance, AudioUnitParameterID(index), kAudioUnitScope_Global, 0);
  const AudioUnitParameterInfo &info = param.ParamInfo();
  float hostValue = (info.maxValue - info.minValue) * value + info.minValue;
  if (AEffEditorLink *e = getEditor())
    AUParameterSet(e->getAUParameterListener(), this, &param, hostValue, 0);
}

// The count goes up before the editor is read and down after the call; an
// editor that is detached and then sees the count at 0 can no longer be
// reached (sequentially consistent: either this thread reads NULL, or the
// detaching thread sees the count above 0 and waits).
void AudioEffectX::showParameterInEditor(SInt32 index, float value) {
  editorCalls.fetch_add(1, std::memory_order_seq_cst);
  if (AEffEditorLink *e = editor.load(std::memory_order_seq_cst))
    e->setParameter(index, value);
  editorCalls.fetch_sub(1, std::memory_order_release);
}

void AudioEffectX::detachEditor(AEffEditorLink *e) {
  editor.compare_exchange_strong(e, nullptr, std::memory_order_seq_cst);
  // Also when another editor has since been attached: a call may still hold
  // this one.
  while (editorCalls.load(std::memory_order_seq_cst) != 0)
    std::this_thread::yield();
}

// Gestures: the view reports the mouse event, then the effect sends the
// gesture to every event listener, the view's own included.
static SInt32 SendGesture(AEffEditorLink *editor, ComponentInstance unit, SInt32 index,
                          AudioUnitCarbonViewEventID viewEvent, AudioUnitEventType gesture,
                          AudioUnitEvent &record) {
  {
    CAAUParameter param(unit, AudioUnitParameterID(index), kAudioUnitScope_Global, 0);
    editor->reportControlEvent(param, viewEvent);
  }
  record.mEventType = gesture;
  record.mArgument.mParameter = {unit, AudioUnitParameterID(index), kAudioUnitScope_Global, 0};
  AUEventListenerNotify(nullptr, nullptr, &record);
  return 0;
}

SInt32 AudioEffectX::beginEdit(SInt32 index) {
  AEffEditorLink *e = getEditor();
  if (index >= numParams || !e)
    return 0;
  return SendGesture(e, componentInstance, index, kAudioUnitCarbonViewEvent_MouseDownInControl,
                     kAudioUnitEvent_BeginParameterChangeGesture, gestureEvent);
}

SInt32 AudioEffectX::endEdit(SInt32 index) {
  AEffEditorLink *e = getEditor();
  if (index >= numParams || !e)
    return 0;
  return SendGesture(e, componentInstance, index, kAudioUnitCarbonViewEvent_MouseUpInControl,
                     kAudioUnitEvent_EndParameterChangeGesture, gestureEvent);
}
