// AudioEffectX: the effect base. Towards the host an Audio Unit (the kit's
// AUBase and AUMIDIBase), towards the effect a VST 2-style interface of
// programs, normalised parameters, processEvents and processReplacing.
#pragma once
#include <AUKit/AUBase.h>
#include <AudioToolbox/AudioToolbox.h>

#include "aeffeditorlink.h"
#include "vstrecords.h"

#include <atomic>
#include <cstddef>
#include <vector>

// Writes a printf-style text into a caller's buffer of `size` bytes: always
// terminated, cut to size - 1 bytes when longer. A null buffer or a size of 0
// is left alone. Any thread; not for the render path (it formats).
void WriteText(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The effect's classes are seen from outside the component's executable: its
// view, a module of its own, links the executable to reach them.
#define AEFFX_VISIBLE __attribute__((visibility("default")))

class AEFFX_VISIBLE AudioEffectX : public AUBase, public AUMIDIBase {
public:
  enum { kMaxFactoryPresets = 128, kMidiQueueSize = 1024, kEventListCapacity = 1272 };

  // Bytes, the terminator included, of the buffer a caller hands the effect
  // for each kind of text. Every caller passes at least this many; the effect
  // writes through WriteText with the same size and cuts what does not fit.
  enum : size_t {
    kProgramNameBytes = 24,   // getProgramName, getProgramNameIndexed
    kParamNameBytes = 24,     // getParameterName
    kParamLabelBytes = 64,    // getParameterLabel
    kParamDisplayBytes = 128, // getParameterDisplay, getIndexedParameterDisplayForValue
    kEffectNameBytes = 32,    // getEffectName
    kVendorStringBytes = 64,  // getVendorString
    kProductStringBytes = 64, // getProductString
    kFormattedBytes = 9,      // float2string, dB2string, ms2string, Hz2string, long2string
  };

  AudioEffectX(ComponentInstance instance, SInt32 numPrograms, SInt32 numParams);
  ~AudioEffectX() override;

  // ---- Audio Unit hooks (host threads, through the kit's dispatch) ----
  OSStatus Version() override;
  OSStatus Initialize() override;
  void Cleanup() override;
  OSStatus Reset(AudioUnitScope inScope, AudioUnitElement inElement) override;
  OSStatus GetPropertyInfo(AudioUnitPropertyID inID, AudioUnitScope inScope,
                           AudioUnitElement inElement, UInt32 &outDataSize,
                           Boolean &outWritable) override;
  OSStatus GetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope, AudioUnitElement inElement,
                       void *outData) override;
  OSStatus SetProperty(AudioUnitPropertyID inID, AudioUnitScope inScope, AudioUnitElement inElement,
                       const void *inData, UInt32 inDataSize) override;
  bool WholeRecordProperty(AudioUnitPropertyID inID) override;
  OSStatus GetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                        AudioUnitElement inElement, AudioUnitParameterValue &outValue) override;
  OSStatus SetParameter(AudioUnitParameterID inID, AudioUnitScope inScope,
                        AudioUnitElement inElement, AudioUnitParameterValue inValue,
                        UInt32 inBufferOffsetInFrames) override;
  OSStatus Render(AudioUnitRenderActionFlags &ioActionFlags, const AudioTimeStamp &inTimeStamp,
                  UInt32 inFramesToProcess) override;
  bool BusCountWritable(AudioUnitScope) override { return false; }
  OSStatus SetBusCount(AudioUnitScope inScope, UInt32 inCount) override;
  OSStatus GetParameterInfo(AudioUnitScope inScope, AudioUnitParameterID inParameterID,
                            AudioUnitParameterInfo &outParameterInfo) override;
  OSStatus SaveState(CFPropertyListRef *outData) override;
  OSStatus RestoreState(CFPropertyListRef inData) override;
  OSStatus GetPresets(CFArrayRef *outData) const override;
  OSStatus NewFactoryPresetSet(const AUPreset &inNewFactoryPreset) override;
  int GetNumCustomUIComponents() override;
  void GetUIComponentDescs(ComponentDescription *inDescArray) override;
  CFURLRef CopyIconLocation() override;
  Float64 GetLatency() override;
  Float64 GetTailTime() override;
  bool SupportsTail() override;
  bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element) override;
  UInt32 SupportedNumChannels(const AUChannelInfo **outInfo) override;
  OSStatus ChangeStreamFormat(AudioUnitScope inScope, AudioUnitElement inElement,
                              const AudioStreamBasicDescription &inPrevFormat,
                              const AudioStreamBasicDescription &inNewFormat) override;
  OSStatus ProcessScheduledSlice(void *inUserData, UInt32 inStartFrameInBuffer,
                                 UInt32 inSliceFramesToProcess,
                                 UInt32 inTotalBufferFrames) override;

  // ---- added by the frame (render thread / MIDI thread) ----
  virtual OSStatus ProcessBufferLists(AudioUnitRenderActionFlags &ioActionFlags,
                                      const AudioBufferList &inBuffer, AudioBufferList &outBuffer,
                                      UInt32 inFramesToProcess);
  virtual bool SupportsRampAndTail();
  OSStatus HandleMidiEvent(UInt8 inStatus, UInt8 inChannel, UInt8 inData1, UInt8 inData2,
                           UInt32 inStartFrame) override;

  // ---- the VST 2-style interface, in slot order (effect, any thread) ----
  virtual void processReplacing(float **inputs, float **outputs, SInt32 sampleFrames) = 0;
  virtual void setProgram(SInt32 program) { curProgram = program; }
  virtual SInt32 getProgram() { return curProgram; }
  virtual void getProgramName(char *) {}
  virtual void setProgramName(char *) {}
  virtual bool getProgramNameIndexed(SInt32 category, SInt32 index, char *text);
  virtual bool beginSetProgram() { return false; }
  virtual bool endSetProgram() { return false; }
  virtual void setParameter(SInt32, float) {}
  virtual float getParameter(SInt32) { return 0.0f; }
  virtual float getDefaultValue(SInt32) { return 0.5f; }
  virtual void getParameterLabel(SInt32, char *) {}
  virtual void getParameterDisplay(SInt32, char *) {}
  virtual void getParameterName(SInt32, char *) {}
  virtual bool canParameterBeAutomated(SInt32) { return true; }
  virtual SInt32 getChunk(void **, bool) { return 0; }
  virtual SInt32 setChunk(void *, SInt32, bool) { return 0; }
  virtual void suspend() {}
  virtual void resume() {}
  virtual SInt32 processEvents(VstEvents *) { return 1; }
  virtual SInt32 updateDisplay();
  virtual void masterIdle() {}
  virtual void setSampleRate(float rate) { sampleRate = rate; }
  virtual SInt32 fxIdle() { return 1; }
  virtual void setBlockSize(SInt32 frames) { blockSize = frames; }
  virtual bool ioChanged();
  virtual void setInitialDelay(SInt32 delay);
  virtual SInt32 getGetTailSize() { return 1; }
  virtual SInt32 getVendorVersion() { return 0x00010000; }
  virtual SInt32 beginEdit(SInt32 index);
  virtual SInt32 endEdit(SInt32 index);
  virtual SInt32 vendorSpecific(SInt32, SInt32, void *, float) { return 0; }
  virtual void dB2string(float value, char *text);
  virtual void Hz2string(float samples, char *text);
  virtual void ms2string(float samples, char *text);
  virtual void float2string(float value, char *text);
  virtual void long2string(SInt32 value, char *text);
  virtual SInt32 getIndexNumber(SInt32) { return 0; }
  virtual bool getIndexedParameterDisplayForValue(SInt32, SInt32, char *) { return false; }

  // ---- non-virtual services for the effect ----
  void setNumInputs(SInt32 count) { numInputs = count; }
  void setNumOutputs(SInt32 count) { numOutputs = count; }
  void canProcessReplacing(bool = true) {}
  void noTail(bool = true) {}
  void setUniqueID(SInt32) {}
  double getSampleRate();
  bool openFileSelector(VstFileSelect *) { return true; }
  bool closeFileSelector(VstFileSelect *) { return false; }
  VstTimeInfo *getTimeInfo(SInt32 filter);
  void setParameterAutomated(SInt32 index, float value);
  void fetchProgramNames();
  // Points the two texts at process-wide buffers, or at none.
  void getHost(char *&identifier, char *&version);
  SInt32 canHostDo(char *text);
  bool sizeWindow(SInt32 width, SInt32 height);
  AEffEditorLink *getEditor() const { return editor.load(std::memory_order_seq_cst); }
  void setEditor(AEffEditorLink *e) { editor.store(e, std::memory_order_seq_cst); }
  // Any thread (the render thread for a MIDI control change): hands a
  // parameter's new value to the attached editor's setParameter. Lock-free.
  void showParameterInEditor(SInt32 index, float value);
  // The editor's destructor: detaches it if attached, then waits until no
  // thread is still inside showParameterInEditor, which may have found it
  // just before. The wait is on the editor's thread, never on the render path.
  void detachEditor(AEffEditorLink *e);
  // An effect whose processEvents does nothing with an empty list says so
  // (at construction): the frame then hands it a list only when events were
  // queued, instead of an empty one on every processed slice.
  void skipEmptyEventLists(bool skip = true) { emptyEventListsSkipped = skip; }
  bool isBypassed() const { return bypassed.load(std::memory_order_relaxed); }
  bool isProcessingInPlace() const { return processInPlace.load(std::memory_order_relaxed); }
  SInt32 getBlockSize() const { return blockSize; }
  // Events appended and not yet delivered (any thread; a snapshot).
  SInt32 getNumMidiEventsQueued() const {
    return SInt32(midiTail.load(std::memory_order_acquire) -
                  midiHead.load(std::memory_order_acquire));
  }
  // Events dropped because the queue was full, since the unit was opened (any thread).
  UInt32 getNumMidiEventsDropped() const { return midiDropped.load(std::memory_order_relaxed); }
  // The host identification flags worked out at construction.
  struct HostFlags {
    bool logic6, logicOrGarageBand, auLab, sparkXL, digitalPerformer, digitalPerformer41;
    bool operator==(const HostFlags &) const = default;
  };
  HostFlags getHostFlags() const {
    return {hostLogic6,  hostLogicOrGarageBand, hostAULab,
            hostSparkXL, hostDigitalPerformer,  hostDigitalPerformer41};
  }

  static OSStatus ComponentEntryDispatch(ComponentParameters *params, AudioEffectX *This);

  // Process-wide channel configuration table, refilled by SupportedNumChannels.
  static AUChannelInfo CI[16];

protected:
  SInt32 numPrograms;
  SInt32 numParams;
  // The render thread reads it (MIDI control changes set parameters of the
  // current program) while the host's thread sets programs and restores state.
  std::atomic<SInt32> curProgram;
  std::atomic<AEffEditorLink *> editor;
  // Calls of showParameterInEditor under way.
  std::atomic<UInt32> editorCalls{0};
  AUPreset factoryPresets[kMaxFactoryPresets];
  bool hostLogic6;
  bool hostLogicOrGarageBand;
  bool hostAULab;
  bool hostSparkXL;
  bool hostDigitalPerformer;
  bool hostDigitalPerformer41;
  std::atomic<bool> bypassed;
  SInt32 blockSize;
  float sampleRate;
  VstEvents *eventList;
  VstMidiEvent midiEvents[kMidiQueueSize];
  SInt32 numMidiEvents;
  CFStringRef *paramNames;
  double latencySeconds;
  ComponentInstance componentInstance;
  AudioUnitEvent gestureEvent;
  SInt32 numInputs;
  SInt32 numOutputs;
  std::atomic<bool> processInPlace;
  bool programNamesFetched;
  SInt32 numFactoryPresets;
  double lastRenderSampleTime;
  // Two channels of the largest slice, sized at Initialize: what the effect
  // reads in place of a silent source's buffers (render thread).
  std::vector<float> inputScratch;
  bool emptyEventListsSkipped = false; // see skipEmptyEventLists

private:
  void IdentifyHost();
  // Moves what the MIDI thread appended into midiEvents (render thread).
  void DrainMidiRing();
  // The steps of ProcessBufferLists (render thread).
  void GrowBlock(UInt32 frames);
  static void PassThrough(const AudioBufferList &inBuffer, AudioBufferList &outBuffer,
                          UInt32 frames, bool silentSource);
  void DeliverMidiEvents();
  static void ChannelPointers(const AudioBufferList &list, SInt32 wanted, float *(&pointers)[2]);
  static bool InputsUsable(float *const (&inputs)[2], UInt32 frames);
  void CleanInputs(float *(&inputs)[2], UInt32 frames);

  // MIDI hand-over: a single-producer, single-consumer ring of kMidiQueueSize
  // records. HandleMidiEvent (the MIDI thread) writes a slot and then
  // publishes it by advancing midiTail; delivery (the render thread) reads
  // the slots up to midiTail and frees them by advancing midiHead. Both
  // counters only grow (wrapping modulo 2^32); tail - head is the fill.
  struct MidiRecord {
    UInt32 offset;
    UInt8 status, data1, data2;
  };
  MidiRecord midiRing[kMidiQueueSize];
  alignas(64) std::atomic<UInt32> midiHead{0};
  alignas(64) std::atomic<UInt32> midiTail{0};
  std::atomic<UInt32> midiDropped{0}; // a count alone: relaxed
  OSStatus ParameterStringFromValue(AudioUnitParameterStringFromValue &rec);
};
