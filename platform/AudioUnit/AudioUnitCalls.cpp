// Host-side Audio Unit calls: each packs its arguments into one component
// call (in argument order, see ComponentParameters) and sends it.
#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/AudioUnitCarbonView.h>
#include <AudioUnit/AudioUnitCarbonViewStandIn.h>

#include <cstring>

namespace {

// Each argument of a component call travels as one long; a pointer keeps its address bits, so the
// receiver must cast the word back to the exact type the caller passed.
long Word(const void *p) { return reinterpret_cast<long>(p); }
// UInt32 is zero-extended: 0xFFFFFFFF becomes 4294967295 in a 64-bit long, not -1, so a receiver
// that reads the low 32 bits gets the value back.
long Word(UInt32 v) { return long(v); }
// A float goes as its bit pattern, not as a converted number: 1.0f is sent as 0x3F800000, so the
// receiver must copy the low 32 bits back into a Float32, since a numeric cast would turn 0.5 into
// 0.
long Word(Float32 f) {
  UInt32 bits;
  // memcpy is used rather than a pointer cast, so reinterpreting the float's bits is defined
  // behaviour.
  std::memcpy(&bits, &f, 4);
  return long(bits);
}

// Builds one ComponentParameters from the selector and the arguments, hands it to
// CallComponentDispatch and returns that status untouched.
template <class... Args> OSStatus Call(ComponentInstance ci, SInt16 what, Args... args) {
  // Checked at compile time: a call with more words than params holds fails to build instead of
  // writing past the array.
  static_assert(sizeof...(Args) <= sizeof(ComponentParameters::params) / sizeof(long),
                "more arguments than a component call carries");
  // Value-initialised, so every word after the last argument, and every other field, starts at
  // zero.
  ComponentParameters cp{};
  cp.what = what;
  // paramSize is the argument byte count: five arguments with a 64-bit long give 40. The comma
  // fold below runs left to right, so params[0] holds the first argument; with no arguments it
  // writes nothing, hence maybe_unused on i.
  cp.paramSize = UInt8(sizeof...(Args) * sizeof(long));
  // Each argument straight into its word (a staging array read back in wider
  // pieces than it was written costs a stalled load on every render call).
  [[maybe_unused]] size_t i = 0;
  ((cp.params[i++] = Word(args)), ...);
  return CallComponentDispatch(ci, &cp);
}

} // namespace

// No arguments, so paramSize is 0 and the selector alone says what to do.
OSStatus AudioUnitInitialize(AudioUnit ci) { return Call(ci, kAudioUnitInitializeSelect); }

OSStatus AudioUnitUninitialize(AudioUnit ci) { return Call(ci, kAudioUnitUninitializeSelect); }

OSStatus AudioUnitReset(AudioUnit ci, AudioUnitScope inScope, AudioUnitElement inElement) {
  // Scope and element are cast to UInt32 so that overload resolution picks the zero-extending
  // Word; every wrapper casts each argument for that reason.
  return Call(ci, kAudioUnitResetSelect, UInt32(inScope), UInt32(inElement));
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit ci, AudioUnitPropertyID inID, AudioUnitScope inScope,
                                  AudioUnitElement inElement, UInt32 *outDataSize,
                                  Boolean *outWritable) {
  // The out-pointers are sent as addresses; the unit writes through them, so they must stay valid
  // until the call returns.
  return Call(ci, kAudioUnitGetPropertyInfoSelect, UInt32(inID), UInt32(inScope), UInt32(inElement),
              (const void *)outDataSize, (const void *)outWritable);
}

OSStatus AudioUnitGetProperty(AudioUnit ci, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void *outData, UInt32 *ioDataSize) {
  return Call(ci, kAudioUnitGetPropertySelect, UInt32(inID), UInt32(inScope), UInt32(inElement),
              (const void *)outData, (const void *)ioDataSize);
}

OSStatus AudioUnitSetProperty(AudioUnit ci, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void *inData, UInt32 inDataSize) {
  return Call(ci, kAudioUnitSetPropertySelect, UInt32(inID), UInt32(inScope), UInt32(inElement),
              inData, UInt32(inDataSize));
}

OSStatus AudioUnitAddPropertyListener(AudioUnit ci, AudioUnitPropertyID inID,
                                      AudioUnitPropertyListenerProc inProc, void *inProcUserData) {
  // A listener proc is a function pointer, which does not convert to const void * implicitly, so
  // the explicit cast is needed for the pointer overload of Word.
  return Call(ci, kAudioUnitAddPropertyListenerSelect, UInt32(inID), (const void *)inProc,
              (const void *)inProcUserData);
}

OSStatus AudioUnitAddRenderNotify(AudioUnit ci, AURenderCallback inProc, void *inProcUserData) {
  return Call(ci, kAudioUnitAddRenderNotifySelect, (const void *)inProc,
              (const void *)inProcUserData);
}

OSStatus AudioUnitRemoveRenderNotify(AudioUnit ci, AURenderCallback inProc, void *inProcUserData) {
  return Call(ci, kAudioUnitRemoveRenderNotifySelect, (const void *)inProc,
              (const void *)inProcUserData);
}

OSStatus AudioUnitRemovePropertyListener(AudioUnit ci, AudioUnitPropertyID inID,
                                         AudioUnitPropertyListenerProc inProc) {
  return Call(ci, kAudioUnitRemovePropertyListenerSelect, UInt32(inID), (const void *)inProc);
}

OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit ci, AudioUnitPropertyID inID,
                                                     AudioUnitPropertyListenerProc inProc,
                                                     void *inProcUserData) {
  return Call(ci, kAudioUnitRemovePropertyListenerWithUserDataSelect, UInt32(inID),
              (const void *)inProc, (const void *)inProcUserData);
}

OSStatus AudioUnitGetParameter(AudioUnit ci, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue *outValue) {
  return Call(ci, kAudioUnitGetParameterSelect, UInt32(inID), UInt32(inScope), UInt32(inElement),
              (const void *)outValue);
}

OSStatus AudioUnitSetParameter(AudioUnit ci, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue inValue,
                               UInt32 inBufferOffsetInFrames) {
  // The Float32 cast selects the bit-copying Word, so the value arrives as its bit pattern and is
  // not truncated to an integer.
  return Call(ci, kAudioUnitSetParameterSelect, UInt32(inID), UInt32(inScope), UInt32(inElement),
              Float32(inValue), UInt32(inBufferOffsetInFrames));
}

OSStatus AudioUnitScheduleParameters(AudioUnit ci, const AudioUnitParameterEvent *inParameterEvent,
                                     UInt32 inNumParamEvents) {
  return Call(ci, kAudioUnitScheduleParametersSelect, (const void *)inParameterEvent,
              UInt32(inNumParamEvents));
}

OSStatus AudioUnitRender(AudioUnit ci, AudioUnitRenderActionFlags *ioActionFlags,
                         const AudioTimeStamp *inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList *ioData) {
  // The five words in signature order: flags pointer, time stamp pointer, bus, frame count, buffer
  // list.
  return Call(ci, kAudioUnitRenderSelect, (const void *)ioActionFlags, (const void *)inTimeStamp,
              UInt32(inOutputBusNumber), UInt32(inNumberFrames), (const void *)ioData);
}

OSStatus MusicDeviceMIDIEvent(MusicDeviceComponent ci, UInt32 inStatus, UInt32 inData1,
                              UInt32 inData2, UInt32 inOffsetSampleFrame) {
  // Four words; paramSize is 16 with a 32-bit long and 32 with a 64-bit one.
  return Call(ci, kMusicDeviceMIDIEventSelect, UInt32(inStatus), UInt32(inData1), UInt32(inData2),
              UInt32(inOffsetSampleFrame));
}

OSStatus MusicDeviceSysEx(MusicDeviceComponent ci, const UInt8 *inData, UInt32 inLength) {
  // Only the address and the length are sent; the bytes are read through inData during the call.
  return Call(ci, kMusicDeviceSysExSelect, (const void *)inData, UInt32(inLength));
}

// ---- view components ----

OSStatus AudioUnitCarbonViewCreate(AudioUnitCarbonView inView, AudioUnit inAudioUnit,
                                   WindowRef inWindow, ControlRef inParentControl,
                                   const Float32Point *inLocation, const Float32Point *inSize,
                                   ControlRef *outControl) {
  // View calls use the same packing, with the view instance as the target; the unit handle and the
  // window and control refs are sent as pointer words.
  return Call(inView, kAudioUnitCarbonViewCreateSelect, (const void *)inAudioUnit,
              (const void *)inWindow, (const void *)inParentControl, (const void *)inLocation,
              (const void *)inSize, (const void *)outControl);
}

OSStatus AudioUnitCarbonViewSetEventListener(AudioUnitCarbonView inView,
                                             AudioUnitCarbonViewEventListener inCallback,
                                             void *inUserData) {
  return Call(inView, kAudioUnitCarbonViewSetEventListenerSelect, (const void *)inCallback,
              (const void *)inUserData);
}

OSStatus AudioUnitCarbonViewSetHostBypass(AudioUnitCarbonView inView, Boolean inBypassed) {
  // The Boolean is narrowed to exactly 0 or 1, so any nonzero value the caller gives arrives as 1.
  return Call(inView, kAudioUnitCarbonViewStandInSetHostBypassSelect, UInt32(inBypassed ? 1 : 0));
}
