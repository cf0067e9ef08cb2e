// The kit's dispatch: standard properties, the render gate, render calls with
// scheduled parameter slicing, and the component-call router.
#include <AUKit/AUBase.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

// ------------------------------------------------------ standard properties
//
// The properties the kit answers itself, one row each: where the property
// lives (which scope, whether its element must exist), the size of its value
// (of one item, for a list the unit counts), whether a host may write it, and
// how large a written value must be. Information and writes check a call
// against its row in this order: place (scope, then element), size,
// writability; the property's own work follows. A property the kit only reads
// is not the kit's to write: such a write goes to the unit's SetProperty.

struct AUStandardProperty {
  enum class Place : UInt8 {
    Global,   // the global scope; any element
    InputBus, // an input element that exists
    IOBus,    // an input or output element that exists
    Scope,    // any scope the unit has; any element
    Element,  // an element that exists, in any scope the unit has
    Unit,     // no check here: the unit's own call checks the scope
  };
  // Whether a host may write the property, and what size a written value has.
  enum class Write : UInt8 {
    Never,   // read only
    Exact,   // exactly the value's size
    AtLeast, // at least the value's size
    Any,     // any size: what is given is copied over a zeroed value
  };
  // When a property a host may write is writable.
  enum class When : UInt8 {
    Always,
    FormatWritable, // while StreamFormatWritable says so
    BusesWritable,  // while BusCountWritable says so
  };

  AudioUnitPropertyID id;
  Place place;
  UInt32 size; // of the value, or of one item of a list
  Write write;
  When when = When::Always;
};

namespace {
using Place = AUStandardProperty::Place;
using Write = AUStandardProperty::Write;
using When = AUStandardProperty::When;

constexpr AUStandardProperty kStandardProperties[] = {
    {kAudioUnitProperty_ClassInfo, Place::Global, sizeof(CFPropertyListRef), Write::Exact},
    {kAudioUnitProperty_MakeConnection, Place::InputBus, sizeof(AudioUnitConnection),
     Write::AtLeast},
    {kAudioUnitProperty_SetRenderCallback, Place::InputBus, sizeof(AURenderCallbackStruct),
     Write::AtLeast},
    {kAudioUnitProperty_SampleRate, Place::IOBus, sizeof(Float64), Write::AtLeast,
     When::FormatWritable},
    {kAudioUnitProperty_StreamFormat, Place::IOBus, sizeof(AudioStreamBasicDescription),
     Write::AtLeast, When::FormatWritable},
    {kAudioUnitProperty_ParameterList, Place::Unit, sizeof(AudioUnitParameterID), Write::Never},
    // The element carries the parameter id.
    {kAudioUnitProperty_ParameterInfo, Place::Unit, sizeof(AudioUnitParameterInfo), Write::Never},
    {kAudioUnitProperty_ElementCount, Place::Scope, sizeof(UInt32), Write::AtLeast,
     When::BusesWritable},
    {kAudioUnitProperty_Latency, Place::Global, sizeof(Float64), Write::Never},
    {kAudioUnitProperty_SupportedNumChannels, Place::Global, sizeof(AUChannelInfo), Write::Never},
    {kAudioUnitProperty_MaximumFramesPerSlice, Place::Global, sizeof(UInt32), Write::AtLeast},
    {kAudioUnitProperty_GetUIComponentList, Place::Global, sizeof(ComponentDescription),
     Write::Never},
    {kAudioUnitProperty_TailTime, Place::Global, sizeof(Float64), Write::Never},
    {kAudioUnitProperty_FactoryPresets, Place::Global, sizeof(CFArrayRef), Write::Never},
    {kAudioUnitProperty_HostCallbacks, Place::Global, sizeof(HostCallbackInfo), Write::Any},
    {kAudioUnitProperty_CurrentPreset, Place::Global, sizeof(AUPreset), Write::Exact},
    {kAudioUnitProperty_PresentPreset, Place::Global, sizeof(AUPreset), Write::Exact},
    {kAudioUnitProperty_ElementName, Place::Element, sizeof(CFStringRef), Write::AtLeast},
    {kAudioUnitProperty_IconLocation, Place::Global, sizeof(CFURLRef), Write::Never},
};

const AUStandardProperty *FindStandardProperty(AudioUnitPropertyID inID) {
  for (const auto &p : kStandardProperties)
    if (p.id == inID)
      return &p;
  return nullptr;
}

bool WrittenSizeFits(const AUStandardProperty &inProperty, UInt32 inDataSize) {
  switch (inProperty.write) {
  case Write::Never:
    return false;
  case Write::Exact:
    return inDataSize == inProperty.size;
  case Write::AtLeast:
    return inDataSize >= inProperty.size;
  case Write::Any:
    return true;
  }
  return false;
}
} // namespace

OSStatus AUBase::CheckPropertyPlace(const AUStandardProperty &inProperty, AudioUnitScope inScope,
                                    AudioUnitElement inElement) {
  switch (inProperty.place) {
  case Place::Global:
    if (inScope != kAudioUnitScope_Global)
      return kAudioUnitErr_InvalidScope;
    break;
  case Place::InputBus:
    if (inScope != kAudioUnitScope_Input)
      return kAudioUnitErr_InvalidScope;
    if (!GetInput(inElement))
      return kAudioUnitErr_InvalidElement;
    break;
  case Place::IOBus:
    if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Output)
      return kAudioUnitErr_InvalidScope;
    if (!GetIOElement(inScope, inElement))
      return kAudioUnitErr_InvalidElement;
    break;
  case Place::Scope:
    if (!GetScope(inScope))
      return kAudioUnitErr_InvalidScope;
    break;
  case Place::Element:
    if (!GetElement(inScope, inElement))
      return ElementErrorFor(inScope, inElement);
    break;
  case Place::Unit:
    break;
  }
  return noErr;
}

bool AUBase::PropertyWritable(const AUStandardProperty &inProperty, AudioUnitScope inScope,
                              AudioUnitElement inElement) {
  if (inProperty.write == Write::Never)
    return false;
  switch (inProperty.when) {
  case When::Always:
    return true;
  case When::FormatWritable:
    return StreamFormatWritable(inScope, inElement);
  case When::BusesWritable:
    return BusCountWritable(inScope);
  }
  return false;
}

// How many items the value holds now (1 for a single value), or why the
// unit has no such property at present.
OSStatus AUBase::StandardPropertyItems(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                       UInt32 &outItems) {
  outItems = 1;
  switch (inID) {
  case kAudioUnitProperty_ParameterList:
    return GetParameterList(inScope, nullptr, outItems);
  case kAudioUnitProperty_SupportedNumChannels:
    outItems = SupportedNumChannels(nullptr);
    if (outItems == 0)
      return kAudioUnitErr_InvalidProperty;
    return noErr;
  case kAudioUnitProperty_GetUIComponentList: {
    const int n = GetNumCustomUIComponents();
    if (n <= 0)
      return kAudioUnitErr_InvalidProperty;
    outItems = UInt32(n);
    return noErr;
  }
  case kAudioUnitProperty_TailTime:
    if (!SupportsTail())
      return kAudioUnitErr_InvalidProperty;
    return noErr;
  case kAudioUnitProperty_FactoryPresets:
    return GetPresets(nullptr);
  case kAudioUnitProperty_IconLocation: {
    CFURLRef url = CopyIconLocation();
    if (!url)
      return kAudioUnitErr_InvalidProperty;
    CFRelease(url);
    return noErr;
  }
  default:
    return noErr;
  }
}

// ------------------------------------------------------------ property info

OSStatus AUBase::DispatchGetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                         AudioUnitElement inElement, UInt32 &outDataSize,
                                         Boolean &outWritable) {
  outWritable = false;
  const AUStandardProperty *property = FindStandardProperty(inID);
  if (!property)
    return GetPropertyInfo(inID, inScope, inElement, outDataSize, outWritable);
  if (OSStatus r = CheckPropertyPlace(*property, inScope, inElement))
    return r;
  UInt32 items = 1;
  if (OSStatus r = StandardPropertyItems(inID, inScope, items))
    return r;
  outDataSize = items * property->size;
  outWritable = PropertyWritable(*property, inScope, inElement);
  return noErr;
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
  const AUStandardProperty *property = FindStandardProperty(inID);
  if (!property || property->write == Write::Never) {
    OSStatus result = SetProperty(inID, inScope, inElement, inData, inDataSize);
    if (result == noErr)
      PropertyChanged(inID, inScope, inElement);
    return result;
  }
  if (OSStatus r = CheckPropertyPlace(*property, inScope, inElement))
    return r;
  if (!WrittenSizeFits(*property, inDataSize))
    return kAudioUnitErr_InvalidPropertyValue;
  if (!PropertyWritable(*property, inScope, inElement))
    return kAudioUnitErr_PropertyNotWritable;

  OSStatus result = noErr;
  switch (inID) {
  case kAudioUnitProperty_ClassInfo: {
    {
      Rebuild rebuild(mRenderGate);
      result = RestoreState(*static_cast<const CFPropertyListRef *>(inData));
    }
    // Announced for element 0, whatever element the call named.
    if (result == noErr)
      PropertyChanged(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0);
    return result;
  }

  case kAudioUnitProperty_MakeConnection: {
    Rebuild rebuild(mRenderGate); // the render pulls from it
    GetInput(inElement)->SetConnection(*static_cast<const AudioUnitConnection *>(inData));
    break;
  }

  case kAudioUnitProperty_SetRenderCallback: {
    const auto *cb = static_cast<const AURenderCallbackStruct *>(inData);
    Rebuild rebuild(mRenderGate); // the render pulls from it
    GetInput(inElement)->SetInputCallback(cb->inputProc, cb->inputProcRefCon);
    break;
  }

  case kAudioUnitProperty_SampleRate:
  case kAudioUnitProperty_StreamFormat: {
    const AudioStreamBasicDescription prev = GetIOElement(inScope, inElement)->GetStreamFormat();
    AudioStreamBasicDescription fmt = prev;
    if (inID == kAudioUnitProperty_SampleRate)
      std::memcpy(&fmt.mSampleRate, inData, sizeof(Float64));
    else
      std::memcpy(&fmt, inData, sizeof(fmt));
    if (!ValidFormat(inScope, inElement, fmt))
      return kAudioUnitErr_FormatNotSupported;
    result = ChangeStreamFormat(inScope, inElement, prev, fmt);
    if (result == noErr)
      PropertyChanged(kAudioUnitProperty_StreamFormat, inScope, inElement);
    return result;
  }

  case kAudioUnitProperty_ElementCount:
    result = SetBusCount(inScope, *static_cast<const UInt32 *>(inData));
    break;

  case kAudioUnitProperty_MaximumFramesPerSlice: {
    if (IsInitialized())
      return kAudioUnitErr_Initialized;
    UInt32 frames = *static_cast<const UInt32 *>(inData);
    if (frames == 0 || frames > 65536)
      return kAudioUnitErr_InvalidPropertyValue;
    SetMaxFramesPerSlice(frames);
    return noErr;
  }

  case kAudioUnitProperty_HostCallbacks: {
    HostCallbackInfo info{};
    std::memcpy(&info, inData, std::min<size_t>(inDataSize, sizeof(info)));
    Rebuild rebuild(mRenderGate); // the render may ask the host for its time
    mHostCallbackInfo = info;
    break;
  }

  case kAudioUnitProperty_CurrentPreset:
  case kAudioUnitProperty_PresentPreset: {
    const AUPreset *p = static_cast<const AUPreset *>(inData);
    if (p->presetNumber >= 0) {
      result = NewFactoryPresetSet(*p);
    } else {
      if (!p->presetName || CFGetTypeID(p->presetName) != CFStringGetTypeID())
        return kAudioUnitErr_InvalidPropertyValue;
      SetCurrentPresetUser(p->presetName, p->presetNumber);
    }
    break;
  }

  case kAudioUnitProperty_ElementName: {
    CFStringRef name = *static_cast<const CFStringRef *>(inData);
    if (name && CFGetTypeID(name) != CFStringGetTypeID())
      return kAudioUnitErr_InvalidPropertyValue;
    GetElement(inScope, inElement)->SetName(name);
    break;
  }

  default:
    return kAudioUnitErr_InvalidProperty;
  }
  if (result == noErr)
    PropertyChanged(inID, inScope, inElement);
  return result;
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
