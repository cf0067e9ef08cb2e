// Routes one component call to the kit object, and the MIDI half of the kit.
#include <AUKit/AUBase.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Reads argument i of the component call as the wanted type. A pointer is reinterpreted from its
// slot, a Float32 takes its bit pattern from the low 32 bits, and any other type is converted with
// static_cast. A float passed as its bits therefore keeps its exact value.
template <class T> T Arg(const ComponentParameters *p, int i) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(p->params[i]);
  else if constexpr (std::is_same_v<T, Float32>) {
    UInt32 bits = UInt32(p->params[i]);
    Float32 f;
    std::memcpy(&f, &bits, 4);
    return f;
  } else
    return static_cast<T>(p->params[i]);
}

} // namespace

// Routes a component call to the unit's method by selector, unpacking the arguments with Arg.
// Exceptions thrown by these calls become result codes through AUKitResultFromException, and an
// unknown selector gives badComponentSelector.
OSStatus AUBase::ComponentEntryDispatch(ComponentParameters *params, AUBase *This) {
  if (!This)
    return paramErr;
  // The render call, the one that comes hundreds of times a second, first
  // (DoRender turns its own exceptions into result codes).
  if (params->what == kAudioUnitRenderSelect)
    return RenderEntry(params, This);
  try {
    switch (params->what) {
    // Close deletes the unit, so nothing may touch This afterwards. PreDestructor runs first,
    // while the object is still whole.
    case kComponentCloseSelect:
      This->PreDestructor();
      delete This;
      return noErr;

    case kComponentVersionSelect:
      return This->Version();

    case kComponentCanDoSelect: {
      // Answers 1 for each selector listed and 0 for any other.
      switch (Arg<SInt16>(params, 0)) {
      case kComponentOpenSelect:
      case kComponentCloseSelect:
      case kComponentVersionSelect:
      case kComponentCanDoSelect:
      case kAudioUnitInitializeSelect:
      case kAudioUnitUninitializeSelect:
      case kAudioUnitGetPropertyInfoSelect:
      case kAudioUnitGetPropertySelect:
      case kAudioUnitSetPropertySelect:
      case kAudioUnitAddPropertyListenerSelect:
      case kAudioUnitRemovePropertyListenerSelect:
      case kAudioUnitRemovePropertyListenerWithUserDataSelect:
      case kAudioUnitAddRenderNotifySelect:
      case kAudioUnitRemoveRenderNotifySelect:
      case kAudioUnitGetParameterSelect:
      case kAudioUnitSetParameterSelect:
      case kAudioUnitScheduleParametersSelect:
      case kAudioUnitRenderSelect:
      case kAudioUnitResetSelect:
        return 1;
      default:
        return 0;
      }
    }

    case kAudioUnitInitializeSelect:
      return This->DoInitialize();

    // DoCleanup returns no result, so uninitialize reports noErr unless DoCleanup throws.
    case kAudioUnitUninitializeSelect:
      This->DoCleanup();
      return noErr;

    case kAudioUnitResetSelect:
      return This->DoReset(Arg<UInt32>(params, 0), Arg<UInt32>(params, 1));

    case kAudioUnitGetPropertyInfoSelect: {
      UInt32 size = 0;
      Boolean writable = false;
      OSStatus r = This->DispatchGetPropertyInfo(Arg<UInt32>(params, 0), Arg<UInt32>(params, 1),
                                                 Arg<UInt32>(params, 2), size, writable);
      // Both out pointers are optional, and each is written only on success.
      if (r == noErr) {
        if (UInt32 *outSize = Arg<UInt32 *>(params, 3))
          *outSize = size;
        if (Boolean *outWritable = Arg<Boolean *>(params, 4))
          *outWritable = writable;
      }
      return r;
    }

    case kAudioUnitGetPropertySelect: {
      AudioUnitPropertyID id = Arg<UInt32>(params, 0);
      AudioUnitScope scope = Arg<UInt32>(params, 1);
      AudioUnitElement element = Arg<UInt32>(params, 2);
      void *outData = Arg<void *>(params, 3);
      UInt32 *ioSize = Arg<UInt32 *>(params, 4);
      // The size pointer is required even for a request that asks for the size only.
      if (!ioSize)
        return paramErr;
      UInt32 size = 0;
      Boolean writable = false;
      // The info call runs first for every request, both to refuse unknown properties and to learn
      // the full size.
      OSStatus r = This->DispatchGetPropertyInfo(id, scope, element, size, writable);
      if (r)
        return r;
      if (!outData) { // the caller asks for the size only
        *ioSize = size;
        return noErr;
      }
      // The list may grow between the size and the fill: fill what the
      // caller's buffer holds and say how much that was.
      if (id == kAudioUnitProperty_ParameterList) {
        // n starts as the number of whole ids that fit. For example, a 10-byte buffer gives 2, and
        // the spare 2 bytes go unused.
        UInt32 n = *ioSize / sizeof(AudioUnitParameterID);
        r = This->GetParameterList(scope, static_cast<AudioUnitParameterID *>(outData), n);
        if (r == noErr)
          *ioSize = n * sizeof(AudioUnitParameterID);
        return r;
      }
      // A buffer of at least the full size is filled in place, and ioSize is set to the size
      // actually used.
      if (*ioSize >= size) {
        r = This->DispatchGetProperty(id, scope, element, outData);
        if (r == noErr)
          *ioSize = size;
        return r;
      }
      // A record that carries pointers, or that the unit also reads, is
      // whole or not at all: a cut pointer would crash or leak the caller.
      if (This->WholeRecordProperty(id))
        return kAudioUnitErr_InvalidPropertyValue;
      // A short buffer: work in a full-size copy and hand back what fits.
      std::vector<UInt8> temp(size ? size : 1, 0);
      // The caller's bytes are copied in first, so a property that reads its buffer as input sees
      // them; only the first *ioSize bytes are copied back. Example: with a size of 16 and a
      // 12-byte caller buffer, the property fills 16 bytes of temp and 12 are returned.
      std::memcpy(temp.data(), outData, *ioSize);
      r = This->DispatchGetProperty(id, scope, element, temp.data());
      if (r == noErr)
        std::memcpy(outData, temp.data(), *ioSize);
      return r;
    }

    case kAudioUnitSetPropertySelect: {
      const void *data = Arg<const void *>(params, 3);
      UInt32 size = Arg<UInt32>(params, 4);
      // A null or empty value is refused before dispatch, so no property is ever set with zero
      // bytes.
      if (!data || size == 0)
        return kAudioUnitErr_InvalidPropertyValue;
      return This->DispatchSetProperty(Arg<UInt32>(params, 0), Arg<UInt32>(params, 1),
                                       Arg<UInt32>(params, 2), data, size);
    }

    case kAudioUnitAddPropertyListenerSelect:
      return This->AddPropertyListener(Arg<UInt32>(params, 0),
                                       Arg<AudioUnitPropertyListenerProc>(params, 1),
                                       Arg<void *>(params, 2));

    case kAudioUnitRemovePropertyListenerSelect:
      return This->RemovePropertyListener(
          Arg<UInt32>(params, 0), Arg<AudioUnitPropertyListenerProc>(params, 1), nullptr, false);

    case kAudioUnitRemovePropertyListenerWithUserDataSelect:
      return This->RemovePropertyListener(Arg<UInt32>(params, 0),
                                          Arg<AudioUnitPropertyListenerProc>(params, 1),
                                          Arg<void *>(params, 2), true);

    case kAudioUnitAddRenderNotifySelect:
      return This->AddRenderNotify(Arg<AURenderCallback>(params, 0), Arg<void *>(params, 1));

    case kAudioUnitRemoveRenderNotifySelect:
      return This->RemoveRenderNotify(Arg<AURenderCallback>(params, 0), Arg<void *>(params, 1));

    case kAudioUnitGetParameterSelect: {
      AudioUnitParameterValue *out = Arg<AudioUnitParameterValue *>(params, 3);
      // The out pointer is required; scope and element pass straight through to the unit.
      if (!out)
        return paramErr;
      return This->GetParameter(Arg<UInt32>(params, 0), Arg<UInt32>(params, 1),
                                Arg<UInt32>(params, 2), *out);
    }

    case kAudioUnitSetParameterSelect: {
      // A value that is not a finite number is refused for every parameter.
      const Float32 value = Arg<Float32>(params, 3);
      if (!std::isfinite(value))
        return paramErr;
      return This->SetParameter(Arg<UInt32>(params, 0), Arg<UInt32>(params, 1),
                                Arg<UInt32>(params, 2), value, Arg<UInt32>(params, 4));
    }

    case kAudioUnitScheduleParametersSelect:
      return This->ScheduleParameter(Arg<const AudioUnitParameterEvent *>(params, 0),
                                     Arg<UInt32>(params, 1));

    default:
      return badComponentSelector;
    }
  } catch (...) {
    return AUKitResultFromException();
  }
}

// ------------------------------------------------------------------ AUMIDIBase

OSStatus AUMIDIBase::MIDIEvent(UInt32 inStatus, UInt32 inData1, UInt32 inData2,
                               UInt32 inOffsetSampleFrame) {
  // The upper nibble is the message kind and the lower nibble the channel; data bytes are masked
  // to 7 bits. Example: status 0x93 with 60 and 100 is a note-on (0x90) on channel 3.
  UInt32 status = inStatus & 0xF0;
  // Only channel messages; system and running-status bytes are ignored.
  if (status < 0x80 || status >= 0xF0)
    return noErr;
  return HandleMidiEvent(UInt8(status), UInt8(inStatus & 0x0F), UInt8(inData1 & 0x7F),
                         UInt8(inData2 & 0x7F), inOffsetSampleFrame);
}

OSStatus AUMIDIBase::SysEx(const UInt8 *inData, UInt32 inLength) {
  // Unlike MIDIEvent, system-exclusive data is refused until the unit is initialized.
  if (!mAUBaseInstance.IsInitialized())
    return kAudioUnitErr_Uninitialized;
  return HandleSysEx(inData, inLength);
}

// Accepts and drops every event.
OSStatus AUMIDIBase::HandleMidiEvent(UInt8, UInt8, UInt8, UInt8, UInt32) { return noErr; }

// Answers for no property. A non-global scope or a nonzero element gets its own error, and every
// other request gets kAudioUnitErr_InvalidProperty.
OSStatus AUMIDIBase::DelegateGetPropertyInfo(AudioUnitPropertyID, AudioUnitScope inScope,
                                             AudioUnitElement inElement, UInt32 &, Boolean &) {
  if (inScope != kAudioUnitScope_Global)
    return kAudioUnitErr_InvalidScope;
  if (inElement != 0)
    return kAudioUnitErr_InvalidElement;
  return kAudioUnitErr_InvalidProperty;
}

// Routes the two MIDI calls the same way as the unit dispatcher.
OSStatus AUMIDIBase::ComponentEntryDispatch(ComponentParameters *params, AUMIDIBase *This) {
  if (!This)
    return paramErr;
  try {
    switch (params->what) {
    case kMusicDeviceMIDIEventSelect:
      return This->MIDIEvent(Arg<UInt32>(params, 0), Arg<UInt32>(params, 1), Arg<UInt32>(params, 2),
                             Arg<UInt32>(params, 3));
    case kMusicDeviceSysExSelect: {
      const UInt8 *data = Arg<const UInt8 *>(params, 0);
      UInt32 length = Arg<UInt32>(params, 1);
      // A null pointer is refused only when a length comes with it, so an empty SysEx still
      // reaches the unit.
      if (!data && length)
        return paramErr;
      return This->SysEx(data, length);
    }
    default:
      return badComponentSelector;
    }
  } catch (...) {
    return AUKitResultFromException();
  }
}

// --------------------------------------------------------------- CAAUParameter

CAAUParameter::CAAUParameter(AudioUnit au, AudioUnitParameterID param, AudioUnitScope scope,
                             AudioUnitElement element) {
  mAudioUnit = au;
  mParameterID = param;
  mScope = scope;
  mElement = element;
  // The parameter id is passed as the element of the property call. If the call fails, the info is
  // zeroed, so its flags and name are empty.
  UInt32 size = sizeof(mParamInfo);
  if (AudioUnitGetProperty(au, kAudioUnitProperty_ParameterInfo, scope, param, &mParamInfo,
                           &size) != noErr)
    mParamInfo = {};
}

CAAUParameter::~CAAUParameter() {
  // The name is released only when the flags mark it as owned by this record.
  if ((mParamInfo.flags & kAudioUnitParameterFlag_CFNameRelease) && mParamInfo.cfNameString)
    CFRelease(mParamInfo.cfNameString);
}
