// AUBase: lifecycle, property and parameter dispatch, render dispatch and
// scheduled-parameter slicing of the Audio Unit kit stand-in.
#include <AUKit/AUBase.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// Must be called only from inside a catch handler, since the bare throw rethrows the exception
// being handled. It maps that exception to a status: an allocation failure becomes memFullErr, a
// thrown SInt32 or SInt16 is returned as the status itself, and anything else becomes -1.
OSStatus AUKitResultFromException() {
  try {
    throw;
  } catch (const std::bad_alloc &) {
    return memFullErr;
  } catch (SInt32 err) {
    return err;
  } catch (SInt16 err) {
    return err;
  } catch (...) {
    return -1;
  }
}

// ------------------------------------------------------------------ AUBase

AUBase::AUBase(ComponentInstance inInstance, UInt32 numInputElements, UInt32 numOutputElements,
               UInt32 numGroupElements, UInt32 numPartElements)
    : mComponentInstance(inInstance), mInitNumInputEls(numInputElements),
      mInitNumOutputEls(numOutputElements), mInitNumGroupEls(numGroupElements),
      mInitNumPartEls(numPartElements) {
  // The global scope gets its one element at construction. The other scopes wait for
  // CreateElements, which uses the counts stored here.
  mGlobalScope.Initialize(this, kAudioUnitScope_Global, 1);
  // Room for kMaxScheduledEvents events is taken up front, so the render-thread insert in
  // ScheduleParameter never has to grow the vector.
  mParamList.reserve(kMaxScheduledEvents);
  mPropertyListeners.reserve(16);
  // The unit starts with preset number -1 and a name this object owns; the destructor and the
  // preset setters release that name.
  mCurrentPreset.presetNumber = -1;
  mCurrentPreset.presetName = CFStringCreateWithCString(nullptr, "Untitled", kCFStringEncodingUTF8);
}

AUBase::~AUBase() {
  if (mCurrentPreset.presetName)
    CFRelease(mCurrentPreset.presetName);
}

void AUBase::CreateElements() {
  // A second call does nothing, so the scopes keep whatever element counts SetBusCount has given
  // them since.
  if (mElementsCreated)
    return;
  mInputScope.Initialize(this, kAudioUnitScope_Input, mInitNumInputEls);
  mOutputScope.Initialize(this, kAudioUnitScope_Output, mInitNumOutputEls);
  mGroupScope.Initialize(this, kAudioUnitScope_Group, mInitNumGroupEls);
  mPartScope.Initialize(this, kAudioUnitScope_Part, mInitNumPartEls);
  mElementsCreated = true;
}

AUElement *AUBase::CreateElement(AudioUnitScope scope, AudioUnitElement) {
  // Input and output scopes get I/O element subclasses, which GetIOElement, LookUpInput and
  // LookUpOutput rely on; every other scope gets a plain AUElement.
  switch (scope) {
  case kAudioUnitScope_Input:
    return new AUInputElement(this);
  case kAudioUnitScope_Output:
    return new AUOutputElement(this);
  default:
    return new AUElement(this);
  }
}

// Runs DoCleanup while the whole object still exists, before any destructor starts.
void AUBase::PreDestructor() { DoCleanup(); }

OSStatus AUBase::DoInitialize() {
  // The Rebuild guard holds mRenderGate for the whole call, so a render cannot run while buffers
  // and the initialized flag change.
  Rebuild rebuild(mRenderGate);
  // Initializing twice is not an error, and Initialize is not called again.
  if (IsInitialized())
    return noErr;
  OSStatus result = Initialize();
  // On failure no buffers are allocated and the unit stays uninitialized.
  if (result != noErr)
    return result;
  ReallocateBuffers();
  mHaveRendered = false;
  // Buffers are allocated before this release store, so a render that sees the flag set also sees
  // the buffers. NotePlainRenderState has to come after it because it reads IsInitialized.
  mInitialized.store(true, std::memory_order_release);
  NotePlainRenderState();
  return noErr;
}

void AUBase::DoCleanup() {
  Rebuild rebuild(mRenderGate);
  if (!IsInitialized())
    return;
  // The reverse of DoInitialize: the subclass's Cleanup runs, then the flag is cleared and the
  // plain state recomputed (now 0 buffers), and only then are the I/O buffers freed.
  Cleanup();
  mInitialized.store(false, std::memory_order_release);
  NotePlainRenderState();
  for (AUScope *s : {&mInputScope, &mOutputScope})
    for (UInt32 i = 0; i < s->GetNumberOfElements(); ++i)
      if (AUIOElement *el = s->GetIOElement(i))
        el->DeallocateBuffer();
}

OSStatus AUBase::DoReset(AudioUnitScope inScope, AudioUnitElement inElement) {
  Rebuild rebuild(mRenderGate);
  // Clearing mHaveRendered before the subclass's Reset marks the next render as the first one
  // again.
  mHaveRendered = false;
  return Reset(inScope, inElement);
}

void AUBase::ReallocateBuffers() {
  // Every I/O element of both scopes is sized to the current mMaxFramesPerSlice. The plain state
  // is recomputed afterwards because it depends on which buffers are allocated.
  for (AUScope *s : {&mInputScope, &mOutputScope})
    for (UInt32 i = 0; i < s->GetNumberOfElements(); ++i)
      if (AUIOElement *el = s->GetIOElement(i))
        el->AllocateBuffer(mMaxFramesPerSlice);
  NotePlainRenderState();
}

void AUBase::SetMaxFramesPerSlice(UInt32 nFrames) {
  mMaxFramesPerSlice = nFrames;
  // While the unit is uninitialized, only the value is stored; DoInitialize sizes the buffers from
  // it later. Listeners are told on every call, even when the value did not change.
  if (IsInitialized())
    ReallocateBuffers();
  PropertyChanged(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0);
}

// ------------------------------------------------------------------ elements

AUScope *AUBase::GetScope(AudioUnitScope inScope) {
  switch (inScope) {
  case kAudioUnitScope_Global:
    return &mGlobalScope;
  case kAudioUnitScope_Input:
    return &mInputScope;
  case kAudioUnitScope_Output:
    return &mOutputScope;
  case kAudioUnitScope_Group:
    return &mGroupScope;
  case kAudioUnitScope_Part:
    return &mPartScope;
  default:
    // An unknown scope gives null, which ElementErrorFor turns into kAudioUnitErr_InvalidScope.
    return nullptr;
  }
}

AUElement *AUBase::GetElement(AudioUnitScope inScope, AudioUnitElement inElement) {
  AUScope *s = GetScope(inScope);
  return s ? s->GetElement(inElement) : nullptr;
}

// The error for a scope/element pair that does not exist.
OSStatus AUBase::ElementErrorFor(AudioUnitScope inScope, AudioUnitElement inElement) {
  // Tells the two failures apart: an unknown scope gives InvalidScope, a known scope without that
  // element gives InvalidElement. If both exist it returns noErr, so it is only called after a
  // lookup has failed.
  if (!GetScope(inScope))
    return kAudioUnitErr_InvalidScope;
  if (!GetElement(inScope, inElement))
    return kAudioUnitErr_InvalidElement;
  return noErr;
}

AUIOElement *AUBase::GetIOElement(AudioUnitScope inScope, AudioUnitElement inElement) {
  // Limiting the check to input and output means GetScope below never returns null.
  if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Output)
    return nullptr;
  return GetScope(inScope)->GetIOElement(inElement);
}

AUInputElement *AUBase::LookUpInput(AudioUnitElement inElement) {
  AUElement *element = mInputScope.GetElement(inElement);
  return element ? element->AsInputElement() : nullptr;
}

AUOutputElement *AUBase::LookUpOutput(AudioUnitElement inElement) {
  AUElement *element = mOutputScope.GetElement(inElement);
  return element ? element->AsOutputElement() : nullptr;
}

void AUBase::KeepBusZero() {
  // Caches the bus-0 input and output for the render path, then recomputes the plain state, which
  // reads mOutput0.
  mInput0 = LookUpInput(0);
  mOutput0 = LookUpOutput(0);
  NotePlainRenderState();
}

void AUBase::NotePlainRenderState() {
  const AUOutputElement *output = mOutput0;
  UInt32 buffers = 0;
  // The stored value is nonzero only when the unit is initialized, no render notifications are
  // registered, and output 0 has as many allocated buffers as it has channels. Example: a
  // 2-channel output with 2 buffers stores 2; registering one notification makes it store 0.
  if (output && IsInitialized() && mRenderNotify.empty() && output->BuffersAllocated() &&
      output->NumberChannels() == output->AllocatedBuffers())
    buffers = output->AllocatedBuffers();
  mPlainRenderBuffers.store(buffers, std::memory_order_relaxed);
}

bool AUBase::HasInput(AudioUnitElement inElement) {
  AUInputElement *in = GetInput(inElement);
  return in && in->IsActive();
}

OSStatus AUBase::SetBusCount(AudioUnitScope inScope, UInt32 inCount) {
  // Bus counts change only while the unit is uninitialized, only for input or output, and only
  // from 0 to 64.
  if (IsInitialized())
    return kAudioUnitErr_Initialized;
  if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Output)
    return kAudioUnitErr_InvalidScope;
  if (inCount > 64)
    return kAudioUnitErr_InvalidPropertyValue;
  GetScope(inScope)->SetNumberOfElements(inCount);
  return noErr;
}

UInt32 AUBase::SupportedNumChannels(const AUChannelInfo **outInfo) {
  // The base class declares no channel configurations: it gives null and a count of 0.
  if (outInfo)
    *outInfo = nullptr;
  return 0;
}

bool AUBase::ValidFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription &f) {
  // Only the canonical format: linear PCM, 32-bit native float, packed, one channel per buffer.
  const UInt32 required =
      kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
  // Example: stereo float at 48 kHz, non-interleaved, passes with mBytesPerFrame 4, because each
  // buffer holds one channel. Interleaved, big-endian or 16-bit formats fail, as do more than 64
  // channels or a rate outside (0, 1536000].
  return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & required) == required &&
         !(f.mFormatFlags & kAudioFormatFlagIsBigEndian) && f.mBitsPerChannel == 32 &&
         f.mBytesPerFrame == 4 && f.mBytesPerPacket == 4 && f.mFramesPerPacket == 1 &&
         f.mChannelsPerFrame >= 1 && f.mChannelsPerFrame <= 64 && f.mSampleRate > 0.0 &&
         f.mSampleRate <= 1536000.0;
}

OSStatus AUBase::ChangeStreamFormat(AudioUnitScope inScope, AudioUnitElement inElement,
                                    const AudioStreamBasicDescription &,
                                    const AudioStreamBasicDescription &inNewFormat) {
  // The old format is ignored, and only input or output elements can take a format.
  AUIOElement *el = GetIOElement(inScope, inElement);
  if (!el)
    return kAudioUnitErr_InvalidElement;
  const OSStatus result = el->SetStreamFormat(inNewFormat);
  // The plain state is recomputed even when SetStreamFormat fails.
  NotePlainRenderState(); // the output's channel count decides the plain render call
  return result;
}

// ----------------------------------------------------------------- parameters

OSStatus AUBase::GetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, AudioUnitParameterValue &outValue) {
  AUElement *el = GetElement(inScope, inElement);
  if (!el)
    return ElementErrorFor(inScope, inElement);
  return el->GetParameter(inID, outValue);
}

OSStatus AUBase::SetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, AudioUnitParameterValue inValue, UInt32) {
  AUElement *el = GetElement(inScope, inElement);
  if (!el)
    return ElementErrorFor(inScope, inElement);
  return el->SetParameter(inID, inValue);
}

OSStatus AUBase::GetParameterList(AudioUnitScope inScope, AudioUnitParameterID *outList,
                                  UInt32 &ioNumParameters) {
  AUScope *s = GetScope(inScope);
  if (!s)
    return kAudioUnitErr_InvalidScope;
  // The list is that of the scope's first element (the global element for global scope).
  AUElement *el = s->GetElement(0);
  // A scope without element 0 reports 0 parameters. A null outList asks only for the count.
  // Otherwise the caller's count is passed to the element as room, and the element's return value
  // is stored back.
  if (!el)
    ioNumParameters = 0;
  else if (outList)
    ioNumParameters = el->GetParameterList(outList, ioNumParameters);
  else
    ioNumParameters = el->GetNumberOfParameters();
  return noErr;
}

void AUBase::FillInParameterName(AudioUnitParameterInfo &ioInfo, CFStringRef inName,
                                 bool inShouldRelease) {
  // With the release flag set, the receiver of the info is expected to release cfNameString.
  ioInfo.cfNameString = inName;
  ioInfo.flags |= kAudioUnitParameterFlag_HasCFNameString;
  if (inShouldRelease)
    ioInfo.flags |= kAudioUnitParameterFlag_CFNameRelease;
  // The fixed name field is zeroed first, so it is zero-ended even when inName is null or the
  // conversion fails.
  std::memset(ioInfo.name, 0, sizeof(ioInfo.name));
  if (inName)
    CFStringGetCString(inName, ioInfo.name, sizeof(ioInfo.name), kCFStringEncodingUTF8);
}

// Hosts call this on the render thread just before rendering: the list's room
// is reserved at construction, and a call whose events do not all fit (or
// that holds an event the unit cannot take) is refused whole.
OSStatus AUBase::ScheduleParameter(const AudioUnitParameterEvent *inEvents, UInt32 inNumEvents) {
  if (inNumEvents && !inEvents)
    return paramErr;
  // Every event is checked before anything is stored, so a refused call adds no events.
  for (UInt32 i = 0; i < inNumEvents; ++i) {
    const AudioUnitParameterEvent &e = inEvents[i];
    if (e.eventType != kParameterEvent_Immediate && e.eventType != kParameterEvent_Ramped)
      return kAudioUnitErr_InvalidPropertyValue;
    // A value that is not a finite number is refused, as by SetParameter.
    const bool finite = e.eventType == kParameterEvent_Immediate
                            ? std::isfinite(e.eventValues.immediate.value)
                            : std::isfinite(e.eventValues.ramp.startValue) &&
                                  std::isfinite(e.eventValues.ramp.endValue);
    if (!finite)
      return paramErr;
  }
  // The room check is written as a subtraction so a large inNumEvents cannot wrap around. Example:
  // with the list two short of kMaxScheduledEvents, a call with 3 events is refused whole.
  if (inNumEvents > kMaxScheduledEvents - mParamList.size())
    return kAudioUnitErr_CannotDoInCurrentContext;
  if (!RoomForNewParameterIDs(inEvents, inNumEvents))
    return kAudioUnitErr_InvalidParameter;
  // An id new to its element gets its place in the store now (holding 0
  // until its event applies), so that applying never needs room it lacks.
  for (UInt32 i = 0; i < inNumEvents; ++i) {
    const AudioUnitParameterEvent &e = inEvents[i];
    AUElement *el = GetElement(e.scope, e.element);
    if (el && !el->HasParameterID(e.parameter) && el->SetParameter(e.parameter, 0.0f) != noErr)
      return kAudioUnitErr_InvalidParameter; // only when another thread took the room meanwhile
  }
  mParamList.insert(mParamList.end(), inEvents, inEvents + inNumEvents);
  return noErr;
}

// Counts, per element, the distinct ids of the list that the element does not
// hold yet, against the room it has left: a list that does not fit is refused
// before any id is claimed. Render thread: no allocation (the list holds at
// most kMaxScheduledEvents events, so at most that many elements).
bool AUBase::RoomForNewParameterIDs(const AudioUnitParameterEvent *inEvents, UInt32 inNumEvents) {
  struct Need {
    AUElement *element;
    UInt32 ids;
  };
  // numNeeds never exceeds inNumEvents, and ScheduleParameter has already limited inNumEvents to
  // kMaxScheduledEvents, so this stack array cannot overflow.
  Need needs[kMaxScheduledEvents];
  UInt32 numNeeds = 0;
  for (UInt32 i = 0; i < inNumEvents; ++i) {
    const AudioUnitParameterEvent &e = inEvents[i];
    AUElement *el = GetElement(e.scope, e.element);
    if (!el || el->HasParameterID(e.parameter))
      continue;
    const auto sameId = [&](const AudioUnitParameterEvent &o) {
      return o.scope == e.scope && o.element == e.element && o.parameter == e.parameter;
    };
    // Only an id's first event counts. Example: two events for one new id on an element need 1
    // slot; two different new ids on an element that has 1 free slot make the call fail.
    if (std::any_of(inEvents, inEvents + i, sameId))
      continue; // counted at its first event
    Need *need =
        std::find_if(needs, needs + numNeeds, [&](const Need &n) { return n.element == el; });
    if (need == needs + numNeeds)
      needs[numNeeds++] = Need{el, 0};
    if (++need->ids > el->FreeExtraParameters())
      return false;
  }
  return true;
}

bool AUBase::WholeRecordProperty(AudioUnitPropertyID inID) {
  // True for the listed property ids, false for every other.
  switch (inID) {
  case kAudioUnitProperty_ClassInfo:
  case kAudioUnitProperty_MakeConnection:
  case kAudioUnitProperty_SetRenderCallback:
  case kAudioUnitProperty_ParameterInfo:
  case kAudioUnitProperty_FactoryPresets:
  case kAudioUnitProperty_HostCallbacks:
  case kAudioUnitProperty_CurrentPreset:
  case kAudioUnitProperty_PresentPreset:
  case kAudioUnitProperty_ElementName:
  case kAudioUnitProperty_IconLocation:
  case kAudioUnitProperty_ParameterStringFromValue:
    return true;
  default:
    return false;
  }
}

// ------------------------------------------------------------------ listeners

OSStatus AUBase::AddPropertyListener(AudioUnitPropertyID inID, AudioUnitPropertyListenerProc inProc,
                                     void *inProcRefCon) {
  if (!inProc)
    return paramErr;
  // Duplicates are not checked: a listener added twice is called twice.
  mPropertyListeners.push_back({inID, inProc, inProcRefCon});
  return noErr;
}

OSStatus AUBase::RemovePropertyListener(AudioUnitPropertyID inID,
                                        AudioUnitPropertyListenerProc inProc, void *inProcRefCon,
                                        bool refConSpecified) {
  // Removes every match, not just one. Without refConSpecified the refCon is not compared. It
  // returns noErr even when nothing matched.
  std::erase_if(mPropertyListeners, [&](const PropertyListener &l) {
    return l.propertyID == inID && l.proc == inProc &&
           (!refConSpecified || l.refCon == inProcRefCon);
  });
  return noErr;
}

void AUBase::PropertyChanged(AudioUnitPropertyID inID, AudioUnitScope inScope,
                             AudioUnitElement inElement) {
  // Copy so that a listener may add or remove listeners while being called.
  std::vector<PropertyListener> listeners;
  // Only listeners for inID are copied. They are called synchronously on the caller's thread, and
  // each call allocates the copy.
  for (const auto &l : mPropertyListeners)
    if (l.propertyID == inID)
      listeners.push_back(l);
  for (const auto &l : listeners)
    l.proc(l.refCon, mComponentInstance, inID, inScope, inElement);
}

OSStatus AUBase::AddRenderNotify(AURenderCallback inProc, void *inRefCon) {
  if (!inProc)
    return paramErr;
  Rebuild rebuild(mRenderGate); // the render walks this list
  // A non-empty list forces the plain render state to 0 buffers.
  mRenderNotify.push_back({inProc, inRefCon});
  NotePlainRenderState();
  return noErr;
}

OSStatus AUBase::RemoveRenderNotify(AURenderCallback inProc, void *inRefCon) {
  Rebuild rebuild(mRenderGate);
  // Every entry with this proc and refCon pair goes. Once the list is empty, the plain render
  // state can become nonzero again.
  std::erase_if(mRenderNotify,
                [&](const RenderNotify &n) { return n.proc == inProc && n.refCon == inRefCon; });
  NotePlainRenderState();
  return noErr;
}

// ------------------------------------------------------------------- presets

bool AUBase::SetAFactoryPresetAsCurrent(const AUPreset &inPreset) {
  // A negative number or a null name is refused, leaving the current preset unchanged.
  if (inPreset.presetNumber < 0 || !inPreset.presetName)
    return false;
  // The new name is retained before the old one is released, so the name survives when inPreset
  // holds the same name object as the current preset.
  CFRetain(inPreset.presetName);
  if (mCurrentPreset.presetName)
    CFRelease(mCurrentPreset.presetName);
  mCurrentPreset = inPreset;
  return true;
}

void AUBase::SetCurrentPresetUser(CFStringRef name, SInt32 number) {
  if (name)
    CFRetain(name);
  if (mCurrentPreset.presetName)
    CFRelease(mCurrentPreset.presetName);
  // A non-negative number is stored as -1, so this setter only ever stores negative preset
  // numbers. A null name is allowed and leaves the preset without a name.
  mCurrentPreset.presetNumber = number < 0 ? number : -1;
  mCurrentPreset.presetName = name;
}
