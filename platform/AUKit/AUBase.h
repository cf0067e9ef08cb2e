// The Audio Unit kit stand-in: AUBase with its scopes, elements, parameter
// store, property and render dispatch, scheduled-parameter slicing and the
// standard half of the saved state. Effects derive from it and override the
// virtual hooks; the host reaches it through ComponentEntryDispatch.
#pragma once
#include <AudioUnit/AudioUnit.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

class AUBase;
class AUIOElement;
class AUInputElement;
class AUOutputElement;

// Calls each(i) for the buffer indices 0 to n-1 in order while it answers
// true; answers whether every call did. Every render call walks a few lists
// of buffers, almost always two of them (stereo): those two are walked
// without a loop, whose set-up and steps would cost more than the work.
template <class Each> inline bool EveryBuffer(UInt32 n, const Each &each) {
  if (n == 2)
    return each(0u) && each(1u);
  for (UInt32 i = 0; i < n; ++i)
    if (!each(i))
      return false;
  return true;
}

// A buffer the render can read or write: data of one channel, at least
// `bytes` long.
inline bool HoldsFrames(const AudioBuffer &b, UInt32 bytes) {
  return b.mData && b.mNumberChannels == 1 && b.mDataByteSize >= bytes;
}

// An element carries a parameter store (id -> value) and a name.
// The store is fixed, lock-free storage that the render thread may read and
// write while a host thread does the same: the unit's own parameters, ids 0
// to n-1 (UseIndexedParameters, set up before rendering), each one atomic
// value; and room for kMaxExtraParameters further ids a host or a state
// brings, each claimed once by an atomic exchange and never moved or freed.
class AUElement {
public:
  enum : UInt32 { kMaxExtraParameters = 64 };

  explicit AUElement(AUBase *audioUnit);
  virtual ~AUElement();

  AUBase *GetAudioUnit() const { return mAudioUnit; }
  // The element as a bus, or nullptr: the render path's lookups, which are
  // cheaper than a dynamic_cast on every render call.
  virtual AUIOElement *AsIOElement() { return nullptr; }
  virtual AUInputElement *AsInputElement() { return nullptr; }
  virtual AUOutputElement *AsOutputElement() { return nullptr; }

  // Declares ids 0 to n-1 as the element's own, each holding 0 (host
  // thread, before rendering; forgets every value held).
  void UseIndexedParameters(UInt32 n);
  bool HasParameterID(AudioUnitParameterID id) const;
  // kAudioUnitErr_InvalidParameter when the id is not held.
  OSStatus GetParameter(AudioUnitParameterID id, AudioUnitParameterValue &outValue) const;
  // Adds the id when it is new; kAudioUnitErr_InvalidParameter when there is
  // no room left for it. Any thread; never allocates or blocks.
  OSStatus SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value);
  // Room for an id this element does not hold yet.
  UInt32 FreeExtraParameters() const;
  UInt32 GetNumberOfParameters() const;
  // Ids in ascending order, at most capacity of them; answers how many were
  // written (a snapshot: ids added meanwhile may be missing).
  UInt32 GetParameterList(AudioUnitParameterID *outList, UInt32 capacity) const;

  // Parameter blob: count, then (id, value) pairs, all big-endian 32-bit.
  void SaveState(CFMutableDataRef data) const;
  // Reads one element's block; answers the position after it, or nullptr when
  // the block is truncated.
  const UInt8 *RestoreState(const UInt8 *state, const UInt8 *end);
  // Reads the same block without applying it: outResult is set when the
  // block would be refused (a value that is not a finite number).
  const UInt8 *CheckState(const UInt8 *state, const UInt8 *end, OSStatus &outResult) const;

  CFStringRef GetName() const { return mElementName; }
  void SetName(CFStringRef name);
  bool HasName() const { return mElementName != nullptr; }

private:
  // A claimed slot's id is set once (from kNoParameter); its value follows.
  static constexpr UInt64 kNoParameter = ~UInt64(0);
  struct ExtraParameter {
    std::atomic<UInt64> id{kNoParameter};
    std::atomic<AudioUnitParameterValue> value{0.0f};
  };
  const ExtraParameter *FindExtra(AudioUnitParameterID id) const;

  AUBase *mAudioUnit;
  std::unique_ptr<std::atomic<AudioUnitParameterValue>[]> mIndexed;
  UInt32 mNumIndexed = 0;
  ExtraParameter mExtra[kMaxExtraParameters];
  CFStringRef mElementName = nullptr;
};

// An input or output bus with a stream format and its own buffers.
class AUIOElement : public AUElement {
public:
  explicit AUIOElement(AUBase *audioUnit);
  ~AUIOElement() override;
  AUIOElement *AsIOElement() override { return this; }

  const AudioStreamBasicDescription &GetStreamFormat() const { return mStreamFormat; }
  virtual OSStatus SetStreamFormat(const AudioStreamBasicDescription &desc);
  UInt32 NumberChannels() const { return mStreamFormat.mChannelsPerFrame; }

  // Allocates one buffer per channel for maxFrames (done at Initialize).
  void AllocateBuffer(UInt32 maxFrames);
  void DeallocateBuffer();
  bool BuffersAllocated() const { return mBufferList != nullptr; }
  // Points the list at the element's own memory, frames long. Every pull
  // (each render call) comes here: the members are read once, since the
  // stores into the list could otherwise alias them.
  AudioBufferList &PrepareBuffer(UInt32 frames) {
    if (!mBufferList)
      throw OSStatus(-1);
    AudioBufferList &list = *mBufferList;
    const UInt32 n = mAllocatedBuffers, stride = mAllocatedFrames;
    const UInt32 bytes = (frames < stride ? frames : stride) * 4;
    float *const data = mBufferMemory.data();
    // A source may have changed the count during the previous pull.
    list.mNumberBuffers = n;
    EveryBuffer(n, [&](UInt32 i) {
      list.mBuffers[i].mNumberChannels = 1;
      list.mBuffers[i].mDataByteSize = bytes;
      list.mBuffers[i].mData = data + size_t(i) * stride;
      return true;
    });
    return list;
  }
  // The current list; throws OSStatus -1 when the element has no buffers.
  AudioBufferList &GetBufferList() const {
    if (!mBufferList)
      throw OSStatus(-1);
    return *mBufferList;
  }
  // Takes over the pointers of another list (same number of buffers).
  void SetBufferList(const AudioBufferList &abl);
  UInt32 AllocatedBuffers() const { return mAllocatedBuffers; }
  // The render's plain case: the host's buffers become the element's, one
  // for each buffer allocated, each checked on the way (data, one channel, at
  // least `bytes` long). Answers the element's list, or nullptr when a buffer
  // fails the check (the list may then hold some of the host's pointers,
  // which the caller's general path replaces). The caller has checked that
  // the host's list holds as many buffers as allocated and that the element
  // has buffers.
  AudioBufferList *TakeHostBuffers(const AudioBufferList &abl, UInt32 bytes) {
    AudioBufferList &list = *mBufferList;
    const UInt32 n = mAllocatedBuffers;
    // Taken whole, then checked.
    if (!EveryBuffer(n, [&](UInt32 i) {
          list.mBuffers[i] = abl.mBuffers[i];
          return HoldsFrames(list.mBuffers[i], bytes);
        }))
      return nullptr;
    list.mNumberBuffers = n;
    return &list;
  }
  // PrepareBuffer(frames), then SetBufferList(abl), in one pass.
  void UseBuffers(const AudioBufferList &abl, UInt32 frames);

protected:
  AudioStreamBasicDescription mStreamFormat;
  std::vector<float> mBufferMemory;
  AudioBufferList *mBufferList = nullptr; // allocated with room for the channels
  UInt32 mAllocatedFrames = 0;
  UInt32 mAllocatedBuffers = 0; // room in mBufferList; a source may lower mNumberBuffers

private:
  AudioBuffer OwnBuffer(UInt32 i, UInt32 frames);
};

class AUInputElement : public AUIOElement {
public:
  explicit AUInputElement(AUBase *audioUnit) : AUIOElement(audioUnit) {}
  AUInputElement *AsInputElement() override { return this; }

  void SetConnection(const AudioUnitConnection &conn);
  void SetInputCallback(AURenderCallback proc, void *refCon);
  const AudioUnitConnection &GetConnection() const { return mConnection; }
  const AURenderCallbackStruct &GetInputCallback() const { return mCallback; }
  // Has a connection or a render callback.
  bool IsActive() const { return mConnection.sourceAudioUnit != nullptr || mCallback.inputProc; }
  // Renders the source into the element's buffers; the source's result code.
  // Inline: every render call pulls once, and the effect's render is its only
  // caller.
  [[gnu::always_inline]] OSStatus PullInput(AudioUnitRenderActionFlags &ioActionFlags,
                                            const AudioTimeStamp &inTimeStamp,
                                            AudioUnitElement inElement, UInt32 nFrames) {
    if (!IsActive())
      return OSStatus(kAudioUnitErr_NoConnection);
    const AURenderCallback proc = mCallback.inputProc;
    AudioBufferList &abl = PrepareBuffer(nFrames);
    const OSStatus result =
        proc ? proc(mCallback.inputProcRefCon, &ioActionFlags, &inTimeStamp, inElement, nFrames,
                    &abl)
             : AudioUnitRender(mConnection.sourceAudioUnit, &ioActionFlags, &inTimeStamp,
                               mConnection.sourceOutputNumber, nFrames, &abl);
    if (result != noErr)
      return result;
    return SourceBuffersUsable(abl, nFrames) ? OSStatus(noErr)
                                             : OSStatus(kAudioUnitErr_InvalidPropertyValue);
  }

private:
  // A source may hand its own buffers, but in the input's format: one buffer
  // of one channel per channel of the format, each covering the frames asked
  // for. Anything else would be read (and, in place, written) out of bounds.
  bool SourceBuffersUsable(const AudioBufferList &abl, UInt32 nFrames) const {
    const UInt32 n = abl.mNumberBuffers, bytes = nFrames * 4;
    if (n != NumberChannels() || n > mAllocatedBuffers)
      return false;
    return EveryBuffer(n, [&](UInt32 i) { return HoldsFrames(abl.mBuffers[i], bytes); });
  }

  AudioUnitConnection mConnection{};
  AURenderCallbackStruct mCallback{};
};

class AUOutputElement : public AUIOElement {
public:
  explicit AUOutputElement(AUBase *audioUnit) : AUIOElement(audioUnit) {}
  AUOutputElement *AsOutputElement() override { return this; }
};

class AUScope {
public:
  void Initialize(AUBase *unit, AudioUnitScope scope, UInt32 numElements);
  UInt32 GetNumberOfElements() const { return (UInt32)mElements.size(); }
  AUElement *GetElement(UInt32 index) const {
    return index < mElements.size() ? mElements[index].get() : nullptr;
  }
  AUIOElement *GetIOElement(UInt32 index) const {
    AUElement *element = GetElement(index);
    return element ? element->AsIOElement() : nullptr;
  }
  void SetNumberOfElements(UInt32 n);
  AudioUnitScope GetScope() const { return mScope; }

private:
  AUBase *mUnit = nullptr;
  AudioUnitScope mScope = 0;
  std::vector<std::unique_ptr<AUElement>> mElements;
};

// Renders and rebuilds of one unit exclude each other, and the render thread
// never waits. A rebuild (initialise, uninitialise, reset, a state restore,
// a new source or render notification) raises a flag and waits until no
// render is inside; a render that finds the flag raised does not go in, and
// its block comes out silent. Renders exclude each other the same way: one
// that comes while another is inside (a host rendering on two threads, or a
// render of the unit from inside its own render) does not go in either.
// Rebuilds come from host threads, one at a time (a mutex among themselves,
// re-entered by a listener that rebuilds again). The protocol and why it
// holds: AUDispatch.cpp.
class AURenderGate {
public:
  // Render thread: false when a rebuild or another render holds the gate.
  bool TryEnterRender();
  void LeaveRender();
  // Host threads.
  void BeginRebuild();
  void EndRebuild();

private:
  // Each written by one side only: the render inside (its thread's token) or
  // none; the rebuild flag.
  std::atomic<const void *> mRenderer{nullptr};
  std::atomic<bool> mRebuilding{false};
  std::recursive_mutex mRebuilders;
  int mDepth = 0; // guarded by mRebuilders
};

class AUBase {
public:
  // Scheduled parameter events one render call can take.
  enum : UInt32 { kMaxScheduledEvents = 512 };

  AUBase(ComponentInstance inInstance, UInt32 numInputElements, UInt32 numOutputElements,
         UInt32 numGroupElements = 0, UInt32 numPartElements = 0);
  virtual ~AUBase();

  // ---- lifecycle (host control thread) ----
  virtual void PostConstructor() { CreateElements(); }
  virtual void PreDestructor();
  void CreateElements();
  virtual AUElement *CreateElement(AudioUnitScope scope, AudioUnitElement element);
  OSStatus DoInitialize();
  void DoCleanup();
  OSStatus DoReset(AudioUnitScope inScope, AudioUnitElement inElement);
  virtual OSStatus Initialize() { return noErr; }
  virtual void Cleanup() {}
  virtual OSStatus Reset(AudioUnitScope, AudioUnitElement) { return noErr; }
  bool IsInitialized() const { return mInitialized.load(std::memory_order_acquire); }
  virtual OSStatus Version() { return 0; }

  // ---- properties (host control thread) ----
  OSStatus DispatchGetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                   AudioUnitElement inElement, UInt32 &outDataSize,
                                   Boolean &outWritable);
  OSStatus DispatchGetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, void *outData);
  OSStatus DispatchSetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, const void *inData, UInt32 inDataSize);
  virtual OSStatus GetPropertyInfo(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32 &,
                                   Boolean &) {
    return kAudioUnitErr_InvalidProperty;
  }
  virtual OSStatus GetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void *) {
    return kAudioUnitErr_InvalidProperty;
  }
  virtual OSStatus SetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void *,
                               UInt32) {
    return kAudioUnitErr_InvalidProperty;
  }
  // Properties whose value a short buffer may not cut: records that carry
  // pointers (references the caller then owns or calls) and in/out records.
  virtual bool WholeRecordProperty(AudioUnitPropertyID inID);
  OSStatus AddPropertyListener(AudioUnitPropertyID inID, AudioUnitPropertyListenerProc inProc,
                               void *inProcRefCon);
  OSStatus RemovePropertyListener(AudioUnitPropertyID inID, AudioUnitPropertyListenerProc inProc,
                                  void *inProcRefCon, bool refConSpecified);
  void PropertyChanged(AudioUnitPropertyID inID, AudioUnitScope inScope,
                       AudioUnitElement inElement);

  // ---- parameters ----
  virtual OSStatus GetParameterInfo(AudioUnitScope, AudioUnitParameterID,
                                    AudioUnitParameterInfo &) {
    return kAudioUnitErr_InvalidParameter;
  }
  virtual OSStatus GetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                                AudioUnitElement inElement, AudioUnitParameterValue &outValue);
  virtual OSStatus SetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                                AudioUnitElement inElement, AudioUnitParameterValue inValue,
                                UInt32 inBufferOffsetInFrames);
  // With outList: ioNumParameters is its capacity on entry and the ids
  // written on return; without: the number of ids.
  OSStatus GetParameterList(AudioUnitScope inScope, AudioUnitParameterID *outList,
                            UInt32 &ioNumParameters);
  static void FillInParameterName(AudioUnitParameterInfo &ioInfo, CFStringRef inName,
                                  bool inShouldRelease);
  OSStatus ScheduleParameter(const AudioUnitParameterEvent *inParameterEvent, UInt32 inNumEvents);

  // ---- rendering (render thread) ----
  OSStatus DoRender(AudioUnitRenderActionFlags &ioActionFlags, const AudioTimeStamp &inTimeStamp,
                    UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList &ioData);
  virtual OSStatus Render(AudioUnitRenderActionFlags &ioActionFlags,
                          const AudioTimeStamp &inTimeStamp, UInt32 inNumberFrames);
  // Cuts the buffer at the events' offsets and ramp ends and calls
  // ProcessScheduledSlice for each slice in time order.
  OSStatus ProcessForScheduledParams(std::vector<AudioUnitParameterEvent> &inParamList,
                                     UInt32 inFramesToProcess, void *inUserData);
  virtual OSStatus ProcessScheduledSlice(void *, UInt32, UInt32, UInt32) {
    return kAudioUnitErr_InvalidPropertyValue;
  }
  std::vector<AudioUnitParameterEvent> &GetParamEventList() { return mParamList; }
  bool HasInput(AudioUnitElement inElement);
  // Bus 0 comes from a pointer kept whenever the buses change (every render
  // asks for it); other buses are looked up.
  AUInputElement *GetInput(AudioUnitElement inElement) {
    return inElement == 0 ? mInput0 : LookUpInput(inElement);
  }
  AUOutputElement *GetOutput(AudioUnitElement inElement) {
    return inElement == 0 ? mOutput0 : LookUpOutput(inElement);
  }
  // Renews the bus-0 pointers; a scope calls it whenever its elements change.
  void KeepBusZero();
  AUElement *GetElement(AudioUnitScope inScope, AudioUnitElement inElement);
  AUIOElement *GetIOElement(AudioUnitScope inScope, AudioUnitElement inElement);
  AUScope *GetScope(AudioUnitScope inScope);
  UInt32 GetMaxFramesPerSlice() const { return mMaxFramesPerSlice; }
  void SetMaxFramesPerSlice(UInt32 nFrames);
  const HostCallbackInfo &GetHostCallbackInfo() const { return mHostCallbackInfo; }
  OSStatus AddRenderNotify(AURenderCallback inProc, void *inRefCon);
  OSStatus RemoveRenderNotify(AURenderCallback inProc, void *inRefCon);

  // ---- formats and channels ----
  virtual bool StreamFormatWritable(AudioUnitScope, AudioUnitElement) { return !IsInitialized(); }
  virtual UInt32 SupportedNumChannels(const AUChannelInfo **outInfo);
  virtual OSStatus ChangeStreamFormat(AudioUnitScope inScope, AudioUnitElement inElement,
                                      const AudioStreamBasicDescription &inPrevFormat,
                                      const AudioStreamBasicDescription &inNewFormat);
  virtual bool ValidFormat(AudioUnitScope inScope, AudioUnitElement inElement,
                           const AudioStreamBasicDescription &inNewFormat);
  virtual bool BusCountWritable(AudioUnitScope) { return false; }
  virtual OSStatus SetBusCount(AudioUnitScope inScope, UInt32 inCount);
  virtual Float64 GetLatency() { return 0.0; }
  virtual Float64 GetTailTime() { return 0.0; }
  virtual bool SupportsTail() { return false; }

  // ---- presets and state ----
  virtual OSStatus SaveState(CFPropertyListRef *outData);
  virtual OSStatus RestoreState(CFPropertyListRef inData);
  // What RestoreState would refuse, found without applying anything: noErr
  // when the state may be restored.
  OSStatus CheckState(CFPropertyListRef inData);
  virtual OSStatus GetPresets(CFArrayRef *) const { return kAudioUnitErr_InvalidProperty; }
  virtual OSStatus NewFactoryPresetSet(const AUPreset &) { return kAudioUnitErr_InvalidProperty; }
  bool SetAFactoryPresetAsCurrent(const AUPreset &inPreset);
  AUPreset GetCurrentPreset() const { return mCurrentPreset; }
  // Replaces the current preset with a user preset (a negative number, kept
  // as given; -1 when none is given); takes a retain on name.
  void SetCurrentPresetUser(CFStringRef name, SInt32 number = -1);

  // ---- user interface ----
  virtual int GetNumCustomUIComponents() { return 0; }
  virtual void GetUIComponentDescs(ComponentDescription *) {}
  virtual CFURLRef CopyIconLocation() { return nullptr; }

  ComponentInstance GetComponentInstance() const { return mComponentInstance; }
  // The kit's dispatcher for one component call on this object.
  static OSStatus ComponentEntryDispatch(ComponentParameters *params, AUBase *This);
  // The render call's part of it: the arguments unpacked (flags, time stamp,
  // bus, frames, buffer list), then DoRender. Entry points call it first.
  static OSStatus RenderEntry(const ComponentParameters *params, AUBase *This) {
    auto *flags = reinterpret_cast<AudioUnitRenderActionFlags *>(params->params[0]);
    auto *ts = reinterpret_cast<const AudioTimeStamp *>(params->params[1]);
    auto *abl = reinterpret_cast<AudioBufferList *>(params->params[4]);
    if (!This || !flags || !ts || !abl)
      return paramErr;
    return This->DoRender(*flags, *ts, UInt32(params->params[2]), UInt32(params->params[3]), *abl);
  }

protected:
  ComponentInstance mComponentInstance;

private:
  // Whether every id of the list that its element does not hold yet fits in the
  // room the element has left (render thread).
  bool RoomForNewParameterIDs(const AudioUnitParameterEvent *inEvents, UInt32 inNumEvents);
  OSStatus ElementErrorFor(AudioUnitScope inScope, AudioUnitElement inElement);
  void ReallocateBuffers();

  // The parts of DoRender (render thread).
  OSStatus RenderRefused(AudioUnitRenderActionFlags &ioActionFlags, UInt32 inFramesToProcess,
                         AudioBufferList &ioData);
  // The call almost every host makes on every block: an initialised unit,
  // output bus 0, no render notification, and the host's own buffers, one
  // per channel of the output's format (as many as were allocated at
  // Initialize), each holding the frames asked for. DoRender takes a short
  // way for it; every other call (and every error) goes to RenderAnyCall.
  // What depends on the unit alone is decided when it changes
  // (NotePlainRenderState); per call only the arguments are checked, and
  // the buffers as they are taken (AUIOElement::TakeHostBuffers).
  bool IsPlainRenderCall(UInt32 inBusNumber, UInt32 inFramesToProcess,
                         const AudioBufferList &ioData) const {
    const UInt32 buffers = mPlainRenderBuffers.load(std::memory_order_relaxed);
    return inBusNumber == 0 && inFramesToProcess <= mMaxFramesPerSlice && buffers != 0 &&
           ioData.mNumberBuffers == buffers;
  }
  // Renews mPlainRenderBuffers: the output's buffer count when the unit is in
  // the plain case's state, else 0. Called with the render gate held for
  // rebuild (or before any render) wherever that state changes: initialise,
  // uninitialise, buffers reallocated, buses renewed, render notifications.
  void NotePlainRenderState();
  OSStatus RenderOncePerTime(AudioUnitRenderActionFlags &ioActionFlags,
                             const AudioTimeStamp &inTimeStamp, UInt32 inFramesToProcess);
  OSStatus RenderAnyCall(AudioUnitRenderActionFlags &ioActionFlags,
                         const AudioTimeStamp &inTimeStamp, UInt32 inBusNumber,
                         UInt32 inFramesToProcess, AudioBufferList &ioData);
  static void CopyOutputToHost(const AudioBufferList &out, UInt32 inFramesToProcess,
                               AudioBufferList &ioData);

  // The rebuild's side of the render gate, for the scope of a call.
  class Rebuild {
  public:
    explicit Rebuild(AURenderGate &gate) : mGate(gate) { mGate.BeginRebuild(); }
    ~Rebuild() { mGate.EndRebuild(); }
    Rebuild(const Rebuild &) = delete;
    Rebuild &operator=(const Rebuild &) = delete;

  private:
    AURenderGate &mGate;
  };
  AUInputElement *LookUpInput(AudioUnitElement inElement);
  AUOutputElement *LookUpOutput(AudioUnitElement inElement);
  template <class ApplySlice>
  OSStatus ProcessSlices(UInt32 inFramesToProcess, void *inUserData, const ApplySlice &applySlice);
  // ProcessForScheduledParams for a list of immediate events only (it sorts the list).
  OSStatus ProcessForImmediateParams(std::vector<AudioUnitParameterEvent> &inParamList,
                                     UInt32 inFramesToProcess, void *inUserData);
  void ApplyScheduledValue(const AudioUnitParameterEvent &e, AudioUnitParameterValue value,
                           UInt32 sliceStart);

  AURenderGate mRenderGate;
  std::atomic<bool> mInitialized{false};
  AUInputElement *mInput0 = nullptr;
  AUOutputElement *mOutput0 = nullptr;
  // See IsPlainRenderCall: 0, or the number of host buffers a plain call has.
  // Atomic because a host may change a bus of an uninitialised unit while
  // its render thread calls (and is refused); relaxed, because what a
  // nonzero value stands for was published by the render gate, under which
  // initialising and the render notifications change it.
  std::atomic<UInt32> mPlainRenderBuffers{0};
  bool mElementsCreated = false;
  UInt32 mInitNumInputEls, mInitNumOutputEls, mInitNumGroupEls, mInitNumPartEls;
  AUScope mGlobalScope, mInputScope, mOutputScope, mGroupScope, mPartScope;
  UInt32 mMaxFramesPerSlice = 1156;
  Float64 mLastRenderedSampleTime = -1.0;
  bool mHaveRendered = false;
  HostCallbackInfo mHostCallbackInfo{};
  std::vector<AudioUnitParameterEvent> mParamList;
  AUPreset mCurrentPreset{-1, nullptr};
  struct PropertyListener {
    AudioUnitPropertyID propertyID;
    AudioUnitPropertyListenerProc proc;
    void *refCon;
  };
  std::vector<PropertyListener> mPropertyListeners;
  struct RenderNotify {
    AURenderCallback proc;
    void *refCon;
  };
  std::vector<RenderNotify> mRenderNotify;
};

// The MIDI half of a music effect: MIDI calls from the host arrive as
// HandleMidiEvent for channel messages; system-exclusive ones are ignored.
class AUMIDIBase {
public:
  explicit AUMIDIBase(AUBase *inBase) : mAUBaseInstance(*inBase) {}
  virtual ~AUMIDIBase() {}

  virtual OSStatus MIDIEvent(UInt32 inStatus, UInt32 inData1, UInt32 inData2,
                             UInt32 inOffsetSampleFrame);
  virtual OSStatus SysEx(const UInt8 *inData, UInt32 inLength);
  virtual OSStatus HandleMidiEvent(UInt8 inStatus, UInt8 inChannel, UInt8 inData1, UInt8 inData2,
                                   UInt32 inStartFrame);
  virtual OSStatus HandleSysEx(const UInt8 *, UInt32) { return noErr; }
  OSStatus DelegateGetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                                   AudioUnitElement inElement, UInt32 &outDataSize,
                                   Boolean &outWritable);
  static OSStatus ComponentEntryDispatch(ComponentParameters *params, AUMIDIBase *This);

protected:
  AUBase &mAUBaseInstance;
};

// Opens instances of Sub for the Component Manager and routes every other
// call to Sub::ComponentEntryDispatch. Exceptions become result codes.
template <class Sub> class ComponentEntryPoint {
public:
  static ComponentResult Dispatch(ComponentParameters *params, Sub *obj);
};

// Turns the exception in flight into a result code: allocation failure
// memFullErr, a thrown integer its value, anything else -1.
OSStatus AUKitResultFromException();

template <class Sub>
ComponentResult ComponentEntryPoint<Sub>::Dispatch(ComponentParameters *params, Sub *obj) {
  // The render call, hundreds of times a second, straight to the kit's
  // render dispatch (which turns its own exceptions into result codes).
  if constexpr (std::is_base_of_v<AUBase, Sub>)
    if (params->what == kAudioUnitRenderSelect)
      return AUBase::RenderEntry(params, obj);
  try {
    if (params->what == kComponentOpenSelect) {
      ComponentInstance ci = reinterpret_cast<ComponentInstance>(params->params[0]);
      Sub *This = new Sub(ci);
      try {
        This->PostConstructor();
      } catch (...) {
        delete This;
        throw;
      }
      SetComponentInstanceStorage(ci, reinterpret_cast<Handle>(This));
      return noErr;
    }
    return Sub::ComponentEntryDispatch(params, obj);
  } catch (...) {
    return AUKitResultFromException();
  }
}

// Parameter information read through the unit's own host API.
class CAAUParameter : public AudioUnitParameter {
public:
  CAAUParameter(AudioUnit au, AudioUnitParameterID param, AudioUnitScope scope,
                AudioUnitElement element);
  ~CAAUParameter();
  CAAUParameter(const CAAUParameter &) = delete;
  CAAUParameter &operator=(const CAAUParameter &) = delete;
  const AudioUnitParameterInfo &ParamInfo() const { return mParamInfo; }

private:
  AudioUnitParameterInfo mParamInfo{};
};
