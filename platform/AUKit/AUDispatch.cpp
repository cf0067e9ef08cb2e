// The kit's dispatch: standard properties, the render gate, render calls with
// scheduled parameter slicing, and the component-call router.
#include <AUKit/AUBase.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

// ------------------------------------------------------------ property info

OSStatus AUBase::DispatchGetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                         AudioUnitElement inElement, UInt32 &outDataSize,
                                         Boolean &outWritable) {
  outWritable = false;
  switch (inID) {
  case kAudioUnitProperty_ClassInfo:
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    outDataSize = sizeof(CFPropertyListRef);
    outWritable = true;
    return noErr;

  case kAudioUnitProperty_MakeConnection:
    if (inScope != kAudioUnitScope_Input)
      return kAudioUnitErr_InvalidScope;
    if (!GetInput(inElement))
      return kAudioUnitErr_InvalidElement;
    outDataSize = sizeof(AudioUnitConnection);
    outWritable = true;
    return noErr;

  case kAudioUnitProperty_SetRenderCallback:
    if (inScope != kAudioUnitScope_Input)
      return kAudioUnitErr_InvalidScope;
    if (!GetInput(inElement))
      return kAudioUnitErr_InvalidElement;
    outDataSize = sizeof(AURenderCallbackStruct);
    outWritable = true;
    return noErr;

  case kAudioUnitProperty_SampleRate:
  case kAudioUnitProperty_StreamFormat: {
    if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Output)
      return kAudioUnitErr_InvalidScope;
    if (!GetIOElement(inScope, inElement))
      return kAudioUnitErr_InvalidElement;
    outDataSize = inID == kAudioUnitProperty_SampleRate ? sizeof(Float64)
                                                        : sizeof(AudioStreamBasicDescription);
    outWritable = StreamFormatWritable(inScope, inElement);
    return noErr;
  }

  case kAudioUnitProperty_ParameterList: {
    UInt32 n = 0;
    OSStatus r = GetParameterList(inScope, nullptr, n);
    if (r)
      return r;
    outDataSize = n * sizeof(AudioUnitParameterID);
    return noErr;
  }

  case kAudioUnitProperty_ParameterInfo:
    outDataSize = sizeof(AudioUnitParameterInfo);
    return noErr;

  case kAudioUnitProperty_ElementCount:
    if (!GetScope(inScope))
      return kAudioUnitErr_InvalidScope;
    outDataSize = sizeof(UInt32);
    outWritable = BusCountWritable(inScope);
    return noErr;

  case kAudioUnitProperty_Latency:
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    outDataSize = sizeof(Float64);
    return noErr;

  case kAudioUnitProperty_SupportedNumChannels: {
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    UInt32 n = SupportedNumChannels(nullptr);
    if (n == 0)
      return kAudioUnitErr_InvalidProperty;
    outDataSize = n * sizeof(AUChannelInfo);
    return noErr;
  }

  case kAudioUnitProperty_MaximumFramesPerSlice:
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    outDataSize = sizeof(UInt32);
    outWritable = true;
    return noErr;

  case kAudioUnitProperty_GetUIComponentList: {
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    int n = GetNumCustomUIComponents();
    if (n <= 0)
      return kAudioUnitErr_InvalidProperty;
    outDataSize = UInt32(n) * sizeof(ComponentDescription);
    return noErr;
  }

  case kAudioUnitProperty_TailTime:
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    if (!SupportsTail())
      return kAudioUnitErr_InvalidProperty;
    outDataSize = sizeof(Float64);
    return noErr;

  case kAudioUnitProperty_FactoryPresets: {
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    OSStatus r = GetPresets(nullptr);
    if (r)
      return r;
    outDataSize = sizeof(CFArrayRef);
    return noErr;
  }

  case kAudioUnitProperty_HostCallbacks:
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    outDataSize = sizeof(HostCallbackInfo);
    outWritable = true;
    return noErr;

  case kAudioUnitProperty_CurrentPreset:
  case kAudioUnitProperty_PresentPreset:
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    outDataSize = sizeof(AUPreset);
    outWritable = true;
    return noErr;

  case kAudioUnitProperty_ElementName:
    if (!GetElement(inScope, inElement))
      return ElementErrorFor(inScope, inElement);
    outDataSize = sizeof(CFStringRef);
    outWritable = true;
    return noErr;

  case kAudioUnitProperty_IconLocation: {
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    CFURLRef url = CopyIconLocation();
    if (!url)
      return kAudioUnitErr_InvalidProperty;
    CFRelease(url);
    outDataSize = sizeof(CFURLRef);
    return noErr;
  }

  default:
    return GetPropertyInfo(inID, inScope, inElement, outDataSize, outWritable);
  }
}

// ------------------------------------------------------------ property read

OSStatus AUBase::DispatchGetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                     AudioUnitElement inElement, void *outData) {
  switch (inID) {
  case kAudioUnitProperty_ClassInfo:
    return SaveState(static_cast<CFPropertyListRef *>(outData));

  case kAudioUnitProperty_MakeConnection:
    *static_cast<AudioUnitConnection *>(outData) = GetInput(inElement)->GetConnection();
    return noErr;

  case kAudioUnitProperty_SetRenderCallback:
    *static_cast<AURenderCallbackStruct *>(outData) = GetInput(inElement)->GetInputCallback();
    return noErr;

  case kAudioUnitProperty_SampleRate:
    *static_cast<Float64 *>(outData) =
        GetIOElement(inScope, inElement)->GetStreamFormat().mSampleRate;
    return noErr;

  case kAudioUnitProperty_StreamFormat:
    *static_cast<AudioStreamBasicDescription *>(outData) =
        GetIOElement(inScope, inElement)->GetStreamFormat();
    return noErr;

  case kAudioUnitProperty_ParameterList: {
    // Sized as the information said; the component call passes its buffer's room.
    UInt32 n = 0;
    OSStatus r = GetParameterList(inScope, nullptr, n);
    if (r)
      return r;
    return GetParameterList(inScope, static_cast<AudioUnitParameterID *>(outData), n);
  }

  case kAudioUnitProperty_ParameterInfo: {
    // The element argument carries the parameter id. Fill a copy, so the
    // caller's record is untouched on failure.
    AudioUnitParameterInfo info;
    std::memcpy(&info, outData, sizeof(info));
    OSStatus r = GetParameterInfo(inScope, inElement, info);
    if (r == noErr)
      std::memcpy(outData, &info, sizeof(info));
    return r;
  }

  case kAudioUnitProperty_ElementCount:
    *static_cast<UInt32 *>(outData) = GetScope(inScope)->GetNumberOfElements();
    return noErr;

  case kAudioUnitProperty_Latency:
    *static_cast<Float64 *>(outData) = GetLatency();
    return noErr;

  case kAudioUnitProperty_SupportedNumChannels: {
    const AUChannelInfo *infos = nullptr;
    UInt32 n = SupportedNumChannels(&infos);
    if (n && infos)
      std::memcpy(outData, infos, n * sizeof(AUChannelInfo));
    return noErr;
  }

  case kAudioUnitProperty_MaximumFramesPerSlice:
    *static_cast<UInt32 *>(outData) = mMaxFramesPerSlice;
    return noErr;

  case kAudioUnitProperty_GetUIComponentList:
    GetUIComponentDescs(static_cast<ComponentDescription *>(outData));
    return noErr;

  case kAudioUnitProperty_TailTime:
    *static_cast<Float64 *>(outData) = GetTailTime();
    return noErr;

  case kAudioUnitProperty_FactoryPresets:
    return GetPresets(static_cast<CFArrayRef *>(outData));

  case kAudioUnitProperty_HostCallbacks:
    *static_cast<HostCallbackInfo *>(outData) = mHostCallbackInfo;
    return noErr;

  case kAudioUnitProperty_CurrentPreset:
  case kAudioUnitProperty_PresentPreset: {
    AUPreset *p = static_cast<AUPreset *>(outData);
    *p = mCurrentPreset;
    // The present preset's name belongs to the caller.
    if (inID == kAudioUnitProperty_PresentPreset && p->presetName)
      CFRetain(p->presetName);
    return noErr;
  }

  case kAudioUnitProperty_ElementName: {
    CFStringRef name = GetElement(inScope, inElement)->GetName();
    if (!name)
      return kAudioUnitErr_InvalidPropertyValue;
    CFRetain(name);
    *static_cast<CFStringRef *>(outData) = name;
    return noErr;
  }

  case kAudioUnitProperty_IconLocation:
    *static_cast<CFURLRef *>(outData) = CopyIconLocation();
    return noErr;

  default:
    return GetProperty(inID, inScope, inElement, outData);
  }
}

// ----------------------------------------------------------- property write

OSStatus AUBase::DispatchSetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                     AudioUnitElement inElement, const void *inData,
                                     UInt32 inDataSize) {
  OSStatus result = noErr;
  switch (inID) {
  case kAudioUnitProperty_ClassInfo:
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    // Exactly one reference to the dictionary.
    if (inDataSize != sizeof(CFPropertyListRef))
      return kAudioUnitErr_InvalidPropertyValue;
    {
      Rebuild rebuild(mRenderGate);
      result = RestoreState(*static_cast<const CFPropertyListRef *>(inData));
    }
    if (result == noErr)
      PropertyChanged(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0);
    return result;

  case kAudioUnitProperty_MakeConnection: {
    if (inScope != kAudioUnitScope_Input)
      return kAudioUnitErr_InvalidScope;
    AUInputElement *in = GetInput(inElement);
    if (!in)
      return kAudioUnitErr_InvalidElement;
    if (inDataSize < sizeof(AudioUnitConnection))
      return kAudioUnitErr_InvalidPropertyValue;
    {
      Rebuild rebuild(mRenderGate); // the render pulls from it
      in->SetConnection(*static_cast<const AudioUnitConnection *>(inData));
    }
    PropertyChanged(inID, inScope, inElement);
    return noErr;
  }

  case kAudioUnitProperty_SetRenderCallback: {
    if (inScope != kAudioUnitScope_Input)
      return kAudioUnitErr_InvalidScope;
    AUInputElement *in = GetInput(inElement);
    if (!in)
      return kAudioUnitErr_InvalidElement;
    if (inDataSize < sizeof(AURenderCallbackStruct))
      return kAudioUnitErr_InvalidPropertyValue;
    const auto *cb = static_cast<const AURenderCallbackStruct *>(inData);
    {
      Rebuild rebuild(mRenderGate); // the render pulls from it
      in->SetInputCallback(cb->inputProc, cb->inputProcRefCon);
    }
    PropertyChanged(inID, inScope, inElement);
    return noErr;
  }

  case kAudioUnitProperty_SampleRate:
  case kAudioUnitProperty_StreamFormat: {
    if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Output)
      return kAudioUnitErr_InvalidScope;
    AUIOElement *el = GetIOElement(inScope, inElement);
    if (!el)
      return kAudioUnitErr_InvalidElement;
    AudioStreamBasicDescription fmt = el->GetStreamFormat();
    if (inID == kAudioUnitProperty_SampleRate) {
      if (inDataSize < sizeof(Float64))
        return kAudioUnitErr_InvalidPropertyValue;
      std::memcpy(&fmt.mSampleRate, inData, sizeof(Float64));
    } else {
      if (inDataSize < sizeof(AudioStreamBasicDescription))
        return kAudioUnitErr_InvalidPropertyValue;
      std::memcpy(&fmt, inData, sizeof(fmt));
    }
    if (!StreamFormatWritable(inScope, inElement))
      return kAudioUnitErr_PropertyNotWritable;
    if (!ValidFormat(inScope, inElement, fmt))
      return kAudioUnitErr_FormatNotSupported;
    AudioStreamBasicDescription prev = el->GetStreamFormat();
    result = ChangeStreamFormat(inScope, inElement, prev, fmt);
    if (result == noErr)
      PropertyChanged(kAudioUnitProperty_StreamFormat, inScope, inElement);
    return result;
  }

  case kAudioUnitProperty_ElementCount:
    if (!GetScope(inScope))
      return kAudioUnitErr_InvalidScope;
    if (inDataSize < sizeof(UInt32))
      return kAudioUnitErr_InvalidPropertyValue;
    if (!BusCountWritable(inScope))
      return kAudioUnitErr_PropertyNotWritable;
    result = SetBusCount(inScope, *static_cast<const UInt32 *>(inData));
    if (result == noErr)
      PropertyChanged(inID, inScope, inElement);
    return result;

  case kAudioUnitProperty_MaximumFramesPerSlice: {
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    if (inDataSize < sizeof(UInt32))
      return kAudioUnitErr_InvalidPropertyValue;
    if (IsInitialized())
      return kAudioUnitErr_Initialized;
    UInt32 frames = *static_cast<const UInt32 *>(inData);
    if (frames == 0 || frames > 65536)
      return kAudioUnitErr_InvalidPropertyValue;
    SetMaxFramesPerSlice(frames);
    return noErr;
  }

  case kAudioUnitProperty_HostCallbacks: {
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    HostCallbackInfo info{};
    std::memcpy(&info, inData, std::min<size_t>(inDataSize, sizeof(info)));
    {
      Rebuild rebuild(mRenderGate); // the render may ask the host for its time
      mHostCallbackInfo = info;
    }
    PropertyChanged(inID, inScope, inElement);
    return noErr;
  }

  case kAudioUnitProperty_CurrentPreset:
  case kAudioUnitProperty_PresentPreset: {
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    if (inDataSize != sizeof(AUPreset))
      return kAudioUnitErr_InvalidPropertyValue;
    const AUPreset *p = static_cast<const AUPreset *>(inData);
    if (p->presetNumber >= 0) {
      result = NewFactoryPresetSet(*p);
    } else {
      if (!p->presetName || CFGetTypeID(p->presetName) != CFStringGetTypeID())
        return kAudioUnitErr_InvalidPropertyValue;
      SetCurrentPresetUser(p->presetName, p->presetNumber);
    }
    if (result == noErr)
      PropertyChanged(inID, inScope, inElement);
    return result;
  }

  case kAudioUnitProperty_ElementName: {
    AUElement *el = GetElement(inScope, inElement);
    if (!el)
      return ElementErrorFor(inScope, inElement);
    if (inDataSize < sizeof(CFStringRef))
      return kAudioUnitErr_InvalidPropertyValue;
    CFStringRef name = *static_cast<const CFStringRef *>(inData);
    if (name && CFGetTypeID(name) != CFStringGetTypeID())
      return kAudioUnitErr_InvalidPropertyValue;
    el->SetName(name);
    PropertyChanged(inID, inScope, inElement);
    return noErr;
  }

  default:
    result = SetProperty(inID, inScope, inElement, inData, inDataSize);
    if (result == noErr)
      PropertyChanged(inID, inScope, inElement);
    return result;
  }
}

// ---------------------------------------------------------------- render gate
//
// Two words, each written by one side only. mRenderer: the render inside (a
// token of its thread) or none; a render claims it with a compare-exchange
// from none and gives it back with a plain release store (no locked
// instruction on leaving). mRebuilding: raised and lowered by the rebuild
// side, under its mutex.
//
// Each side writes its own word and then reads the other's, both seq_cst
// (the claim, the check of the flag; the raise, the read of the renderer).
// In the single order of seq_cst operations, either the claim comes first:
// then the rebuild's read comes after it and cannot read a value older than
// the claim (that read would be ordered before the claim, and so before the
// raise that precedes it), so it sees the render inside (or its later
// release) and waits. Or the raise comes first: then the render's check
// comes after it and sees the flag raised (or lowered again once the rebuild
// is over), and the render backs off. Either way the two are never inside at
// once. The release on leaving, read by the rebuild's acquire, hands it what
// the render wrote; the flag's lowering (release), read by a render's check,
// hands the render what the rebuild wrote.

namespace {
// A thread's token: the address of its own copy. Initial-exec: a plain
// thread-pointer access on every render instead of a call to the dynamic
// loader (the library is a dependency of whatever loads a unit, so it is
// there when the process starts or takes a few bytes of the spare static
// room when opened later).
__attribute__((tls_model("initial-exec"))) thread_local char tThisThread;
} // namespace

inline bool AURenderGate::TryEnterRender() {
  const void *none = nullptr;
  if (!mRenderer.compare_exchange_strong(none, &tThisThread, std::memory_order_seq_cst))
    return false; // another render is inside (this thread's own, too)
  if (mRebuilding.load(std::memory_order_seq_cst)) {
    mRenderer.store(nullptr, std::memory_order_release);
    return false;
  }
  return true;
}

inline void AURenderGate::LeaveRender() { mRenderer.store(nullptr, std::memory_order_release); }

void AURenderGate::BeginRebuild() {
  mRebuilders.lock();
  if (mDepth++ != 0)
    return;
  mRebuilding.store(true, std::memory_order_seq_cst);
  // A rebuild that a callback of this thread's own render starts (the render
  // is inside) must not wait for itself.
  for (;;) {
    const void *renderer = mRenderer.load(std::memory_order_seq_cst);
    if (!renderer || renderer == &tThisThread)
      break;
    std::this_thread::yield();
  }
}

void AURenderGate::EndRebuild() {
  if (--mDepth == 0)
    mRebuilding.store(false, std::memory_order_release);
  mRebuilders.unlock();
}

// --------------------------------------------------------------------- render

OSStatus AUBase::Render(AudioUnitRenderActionFlags &, const AudioTimeStamp &, UInt32) {
  return noErr;
}

// The unit renders once per time stamp: a second call for the same time
// (another bus's pull, say) finds the output in the element already.
inline OSStatus AUBase::RenderOncePerTime(AudioUnitRenderActionFlags &ioActionFlags,
                                          const AudioTimeStamp &inTimeStamp,
                                          UInt32 inFramesToProcess) {
  if (mHaveRendered && inTimeStamp.mSampleTime == mLastRenderedSampleTime)
    return noErr;
  mHaveRendered = true;
  mLastRenderedSampleTime = inTimeStamp.mSampleTime;
  return Render(ioActionFlags, inTimeStamp, inFramesToProcess);
}

namespace {
// Out of line: rendering in place is the rare case, and a call in the
// common path would make its callers save registers on every render.
[[gnu::noinline]] void CopyRenderedBuffer(void *to, const void *from, UInt32 bytes) {
  std::memcpy(to, from, bytes);
}
} // namespace

// The element's list may have been re-pointed (in place processing): the
// host's buffers receive what it points at.
inline void AUBase::CopyOutputToHost(const AudioBufferList &out, UInt32 inFramesToProcess,
                                     AudioBufferList &ioData) {
  const UInt32 bytes = inFramesToProcess * 4;
  EveryBuffer(ioData.mNumberBuffers, [&](UInt32 i) {
    AudioBuffer &b = ioData.mBuffers[i];
    if (b.mData != out.mBuffers[i].mData)
      CopyRenderedBuffer(b.mData, out.mBuffers[i].mData, bytes);
    b.mDataByteSize = bytes;
    return true;
  });
}

OSStatus AUBase::DoRender(AudioUnitRenderActionFlags &ioActionFlags,
                          const AudioTimeStamp &inTimeStamp, UInt32 inBusNumber,
                          UInt32 inFramesToProcess, AudioBufferList &ioData) {
  // The scheduled events belong to this call alone, whatever its outcome.
  if (!mRenderGate.TryEnterRender()) {
    mParamList.clear();
    return RenderRefused(ioActionFlags, inFramesToProcess, ioData);
  }
  OSStatus result;
  AudioBufferList *out = nullptr;
  if (IsPlainRenderCall(inBusNumber, inFramesToProcess, ioData))
    out = mOutput0->TakeHostBuffers(ioData, inFramesToProcess * 4);
  if (out) {
    // What RenderAnyCall does for such a call, without the checks it passed.
    try {
      result = RenderOncePerTime(ioActionFlags, inTimeStamp, inFramesToProcess);
    } catch (...) {
      result = AUKitResultFromException();
    }
    if (result == noErr)
      CopyOutputToHost(*out, inFramesToProcess, ioData);
  } else {
    result = RenderAnyCall(ioActionFlags, inTimeStamp, inBusNumber, inFramesToProcess, ioData);
  }
  mParamList.clear();
  mRenderGate.LeaveRender();
  return result;
}

// A rebuild in progress: the block is silence, when the host gave buffers to
// hold it.
OSStatus AUBase::RenderRefused(AudioUnitRenderActionFlags &ioActionFlags, UInt32 inFramesToProcess,
                               AudioBufferList &ioData) {
  bool silenced = false;
  for (UInt32 i = 0; i < ioData.mNumberBuffers; ++i) {
    AudioBuffer &b = ioData.mBuffers[i];
    if (b.mData && b.mDataByteSize >= inFramesToProcess * 4 * b.mNumberChannels) {
      std::memset(b.mData, 0, size_t(inFramesToProcess) * 4 * b.mNumberChannels);
      silenced = true;
    }
  }
  if (!silenced)
    return kAudioUnitErr_CannotDoInCurrentContext;
  ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}

// Every render call: its checks and errors, the unit's own buffers for a
// host that gives none, and the render notifications around the render.
OSStatus AUBase::RenderAnyCall(AudioUnitRenderActionFlags &ioActionFlags,
                               const AudioTimeStamp &inTimeStamp, UInt32 inBusNumber,
                               UInt32 inFramesToProcess, AudioBufferList &ioData) {
  if (!IsInitialized())
    return kAudioUnitErr_Uninitialized;
  if (inFramesToProcess > mMaxFramesPerSlice)
    return kAudioUnitErr_TooManyFramesToProcess;
  if (inBusNumber != 0)
    return kAudioUnitErr_InvalidElement; // only output bus 0 renders
  AUOutputElement *output = GetOutput(0);
  if (!output)
    return kAudioUnitErr_InvalidElement;
  const UInt32 buffers = ioData.mNumberBuffers;
  if (buffers != output->NumberChannels())
    return paramErr;

  OSStatus result = noErr;
  try {
    // One buffer of one channel per channel of the output's format. Null
    // data pointers (all of them) ask the unit for its own buffers;
    // otherwise every buffer must hold the frames asked for.
    const UInt32 bytes = inFramesToProcess * 4;
    UInt32 given = 0;
    bool misshapen = false;
    for (UInt32 i = 0; i < buffers; ++i) {
      const AudioBuffer &b = ioData.mBuffers[i];
      const bool hasData = b.mData != nullptr;
      given += hasData ? 1 : 0;
      misshapen |= (b.mNumberChannels != 1) | (hasData & (b.mDataByteSize < bytes));
    }
    if (misshapen || (given != 0 && given != buffers))
      return paramErr;
    const bool useOwn = given == 0;
    if (useOwn) {
      AudioBufferList &own = output->PrepareBuffer(inFramesToProcess);
      for (UInt32 i = 0; i < buffers; ++i)
        ioData.mBuffers[i] = own.mBuffers[i];
    } else {
      output->UseBuffers(ioData, inFramesToProcess);
    }

    for (const auto &n : mRenderNotify) {
      AudioUnitRenderActionFlags f = ioActionFlags | kAudioUnitRenderAction_PreRender;
      n.proc(n.refCon, &f, &inTimeStamp, inBusNumber, inFramesToProcess, &ioData);
    }

    result = RenderOncePerTime(ioActionFlags, inTimeStamp, inFramesToProcess);
    if (result == noErr) {
      const AudioBufferList &out = output->GetBufferList();
      if (useOwn) {
        const UInt32 n = ioData.mNumberBuffers; // as a render notification left it
        for (UInt32 i = 0; i < n; ++i) {
          ioData.mBuffers[i] = out.mBuffers[i];
          ioData.mBuffers[i].mDataByteSize = bytes;
        }
      } else {
        CopyOutputToHost(out, inFramesToProcess, ioData);
      }
    }
  } catch (...) {
    result = AUKitResultFromException();
  }

  for (const auto &n : mRenderNotify) {
    AudioUnitRenderActionFlags f = ioActionFlags | kAudioUnitRenderAction_PostRender;
    if (result)
      f |= kAudioUnitRenderAction_PostRenderError;
    n.proc(n.refCon, &f, &inTimeStamp, inBusNumber, inFramesToProcess, &ioData);
  }
  return result;
}

// Calls ProcessScheduledSlice for each slice of the buffer in time order.
// applySlice(sliceStart) gives the events' values for the slice that starts
// there and answers where that slice ends.
template <class ApplySlice>
OSStatus AUBase::ProcessSlices(UInt32 inFramesToProcess, void *inUserData,
                               const ApplySlice &applySlice) {
  for (UInt32 sliceStart = 0; sliceStart < inFramesToProcess;) {
    const UInt32 sliceEnd = applySlice(sliceStart);
    const OSStatus r =
        ProcessScheduledSlice(inUserData, sliceStart, sliceEnd - sliceStart, inFramesToProcess);
    if (r != noErr)
      return r;
    sliceStart = sliceEnd;
  }
  return noErr;
}

// Scheduled parameters. Slices are cut at each event's offset and at the end
// of each ramp; inside a ramp also every 64 frames, so a ramp reaches the
// unit as a stepped ramp. Before each slice every event's value for that slice
// goes into the parameter store and, for global parameters, through the unit's
// own SetParameter, so the effect hears it from the slice's first frame.
OSStatus AUBase::ProcessForScheduledParams(std::vector<AudioUnitParameterEvent> &inParamList,
                                           UInt32 inFramesToProcess, void *inUserData) {
  if (std::all_of(inParamList.begin(), inParamList.end(), [](const AudioUnitParameterEvent &e) {
        return e.eventType == kParameterEvent_Immediate;
      }))
    return ProcessForImmediateParams(inParamList, inFramesToProcess, inUserData);

  constexpr SInt64 kRampStep = 64;
  // The first cut after frame `after`: an event's offset, a ramp's start and
  // end, and inside a ramp every 64 frames from its start; the buffer's end
  // when none is left. Found afresh for each slice, so that no table of cuts
  // can run full, however many events there are.
  const auto nextCut = [&](UInt32 after) {
    SInt64 best = inFramesToProcess;
    const auto consider = [&](SInt64 pos) {
      if (pos > SInt64(after) && pos < best)
        best = pos;
    };
    for (const auto &e : inParamList) {
      if (e.eventType == kParameterEvent_Immediate) {
        consider(e.eventValues.immediate.bufferOffset);
      } else {
        const SInt64 start = e.eventValues.ramp.startBufferOffset;
        const SInt64 end = start + SInt64(e.eventValues.ramp.durationInFrames);
        consider(start);
        consider(end);
        const SInt64 k = SInt64(after) >= start ? (SInt64(after) - start) / kRampStep + 1 : 1;
        if (start + k * kRampStep < end)
          consider(start + k * kRampStep);
      }
    }
    return UInt32(best);
  };

  return ProcessSlices(inFramesToProcess, inUserData, [&](UInt32 sliceStart) {
    const UInt32 sliceEnd = nextCut(sliceStart);
    for (const auto &e : inParamList) {
      AudioUnitParameterValue value;
      if (e.eventType == kParameterEvent_Immediate) {
        // Applied once, by the slice that starts at its offset; an offset
        // past the buffer's end is applied by the last slice rather than lost.
        UInt32 offset = e.eventValues.immediate.bufferOffset;
        if (offset < sliceStart || (offset >= sliceEnd && sliceEnd != inFramesToProcess))
          continue;
        value = e.eventValues.immediate.value;
      } else {
        SInt64 start = e.eventValues.ramp.startBufferOffset;
        UInt32 dur = e.eventValues.ramp.durationInFrames;
        SInt64 end = start + SInt64(dur);
        // Each slice inside the ramp, and the one that reaches its end.
        if (SInt64(sliceStart) < start || (SInt64(sliceStart) > end && sliceStart != 0))
          continue;
        SInt64 pos = SInt64(sliceStart) - start;
        if (dur == 0 || pos >= SInt64(dur))
          value = e.eventValues.ramp.endValue;
        else
          value = e.eventValues.ramp.startValue +
                  (e.eventValues.ramp.endValue - e.eventValues.ramp.startValue) *
                      (float(pos) / float(dur));
      }
      ApplyScheduledValue(e, value, sliceStart);
    }
    return sliceEnd;
  });
}

// The list as most hosts send it, immediate events only: the same slices and
// the same values in the same order as above, but the list is put in time
// order once and walked with one cursor, instead of being searched whole for
// every slice (with an event every few frames that search cost more than the
// render itself). An event belongs to the slice that starts at its offset; one
// past the buffer's end to the last slice. The sort is an insertion sort in
// place: no allocation, one pass over a list already in time order, and events
// of one slice keep their list order.
OSStatus AUBase::ProcessForImmediateParams(std::vector<AudioUnitParameterEvent> &inParamList,
                                           UInt32 inFramesToProcess, void *inUserData) {
  UInt32 lastSliceStart = 0;
  for (const auto &e : inParamList) {
    const UInt32 offset = e.eventValues.immediate.bufferOffset;
    if (offset < inFramesToProcess && offset > lastSliceStart)
      lastSliceStart = offset;
  }
  const auto sliceOf = [&](const AudioUnitParameterEvent &e) {
    const UInt32 offset = e.eventValues.immediate.bufferOffset;
    return offset < inFramesToProcess ? offset : lastSliceStart;
  };
  for (size_t i = 1; i < inParamList.size(); ++i) {
    const AudioUnitParameterEvent e = inParamList[i];
    const UInt32 slice = sliceOf(e);
    size_t j = i;
    for (; j > 0 && sliceOf(inParamList[j - 1]) > slice; --j)
      inParamList[j] = inParamList[j - 1];
    inParamList[j] = e;
  }

  size_t next = 0;
  return ProcessSlices(inFramesToProcess, inUserData, [&](UInt32 sliceStart) {
    for (; next < inParamList.size() && sliceOf(inParamList[next]) == sliceStart; ++next)
      ApplyScheduledValue(inParamList[next], inParamList[next].eventValues.immediate.value,
                          sliceStart);
    return next < inParamList.size() ? sliceOf(inParamList[next]) : inFramesToProcess;
  });
}

// A scheduled event's value for the slice from sliceStart: into the parameter
// store and, for a global parameter, through the unit's own SetParameter.
void AUBase::ApplyScheduledValue(const AudioUnitParameterEvent &e, AudioUnitParameterValue value,
                                 UInt32 sliceStart) {
  AUElement *el = GetElement(e.scope, e.element);
  if (!el)
    return;
  el->SetParameter(e.parameter, value);
  if (e.scope == kAudioUnitScope_Global)
    SetParameter(e.parameter, e.scope, e.element, value, sliceStart);
}
