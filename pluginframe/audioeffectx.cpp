// AudioEffectX: construction, host identification, lifecycle hooks, channel
// configurations, formats, latency and tail, destruction and the component
// dispatch.
#include "audioeffectx.h"

#include <cstdlib>
#include <cstring>
#include <new>

// One table for every instance in the process: each SupportedNumChannels call rewrites its first
// entries, so a pointer it handed out shows the configurations of the latest call.
AUChannelInfo AudioEffectX::CI[16];

AudioEffectX::AudioEffectX(ComponentInstance instance, SInt32 numPrograms, SInt32 numParams)
    : AUBase(instance, 1, 1, 0, 0), AUMIDIBase(this), editor(nullptr), eventList(nullptr),
      paramNames(nullptr) {
  // From here on a throw must not leak what was allocated so far.
  for (auto &p : factoryPresets)
    p = {0, nullptr};
  try {
    CreateElements();
    bypassed = false;
    programNamesFetched = false;
    latencySeconds = 0.0;
    componentInstance = instance;
    // Clamped to the factoryPresets slots: -3 gives 0 programs, 200 gives 128.
    this->numPrograms = numPrograms < 0                    ? 0
                        : numPrograms > kMaxFactoryPresets ? SInt32(kMaxFactoryPresets)
                                                           : numPrograms;
    numFactoryPresets = this->numPrograms;
    this->numParams = numParams < 0 ? 0 : numParams;
    curProgram = 0;
    numInputs = 2;
    numOutputs = 2;
    processInPlace = false;
    // Qualified, so the base version runs even if a derived class overrides it; derived parts are
    // not yet built during construction anyway.
    AudioEffectX::setBlockSize(1024);
    sampleRate = float(getSampleRate());
    lastRenderSampleTime = -1.0;
    numMidiEvents = 0;
    std::memset(midiEvents, 0, sizeof(midiEvents));
    std::memset(&gestureEvent, 0, sizeof(gestureEvent));
    // All six flags start false; only IdentifyHost, below, sets any of them.
    hostLogic6 = hostLogicOrGarageBand = hostAULab = false;
    hostSparkXL = hostDigitalPerformer = hostDigitalPerformer41 = false;

    for (SInt32 i = 0; i < this->numPrograms; ++i) {
      factoryPresets[i].presetNumber = i;
      factoryPresets[i].presetName =
          CFStringCreateWithCString(nullptr, "Default", kCFStringEncodingMacRoman);
      if (!factoryPresets[i].presetName)
        throw std::bad_alloc();
    }
    // At least one slot even with no parameters; the () leaves every name null, so the destructor
    // releases only names set later.
    paramNames = new CFStringRef[this->numParams ? this->numParams : 1]();
    // The effect's parameters have fixed places in the store, which the
    // render thread may then write without ever restructuring it.
    GetElement(kAudioUnitScope_Global, 0)->UseIndexedParameters(UInt32(this->numParams));
    // Seeds every indexed parameter with 0 so each slot exists before any render-thread write.
    for (SInt32 i = 0; i < this->numParams; ++i)
      AUBase::SetParameter(UInt32(i), kAudioUnitScope_Global, 0, 0.0f, 0);

    // Room for the event count, the reserved word and 1272 event references.
    size_t listBytes = offsetof(VstEvents, events) + sizeof(VstEvent *) * kEventListCapacity;
    // Raw operator new, matched by ::operator delete in the catch and the destructor; the catch
    // deletes a null pointer harmlessly when this line was never reached.
    eventList = static_cast<VstEvents *>(::operator new(listBytes));
    std::memset(eventList, 0, listBytes);

    IdentifyHost();
    // Initialize later sizes inputScratch and the effect's block from this maximum, unless the
    // host changes it first.
    SetMaxFramesPerSlice(4096);
  } catch (...) {
    ::operator delete(eventList);
    delete[] paramNames;
    // Only names already created are non-null, because every slot was nulled before the try.
    for (auto &p : factoryPresets)
      if (p.presetName)
        CFRelease(p.presetName);
    throw;
  }
}

AudioEffectX::~AudioEffectX() {
  // Taken out atomically, so a getEditor racing with destruction finds no editor before the editor
  // is told to drop its effect.
  if (AEffEditorLink *e = editor.exchange(nullptr))
    e->clearEffect();
  ::operator delete(eventList);
  for (SInt32 i = 0; i < numParams; ++i)
    if (paramNames[i])
      CFRelease(paramNames[i]);
  delete[] paramNames;
  for (auto &p : factoryPresets)
    if (p.presetName)
      CFRelease(p.presetName);
}

// Each test returns on a match, so the first matching rule wins and at most one host family is
// flagged; Digital Performer without a version text falls through to the later tests.
void AudioEffectX::IdentifyHost() {
  char *identifier = nullptr, *version = nullptr;
  getHost(identifier, version);
  if (!identifier)
    return;
  auto begins = [](const char *text, const char *prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
  };
  if (std::strcmp(identifier, "de.TCWorks.SparkXL") == 0) {
    hostSparkXL = true;
    return;
  }
  if (std::strcmp(identifier, "com.motu.DigitalPerformer") == 0 && version) {
    hostDigitalPerformer = true;
    // A version of "4.1.2" sets both Digital Performer flags.
    hostDigitalPerformer41 = begins(version, "4.1");
    return;
  }
  // Substring tests, so any identifier containing these texts, wherever they occur, counts.
  if (std::strstr(identifier, "apple.garageband") || std::strstr(identifier, "apple.logic")) {
    hostLogicOrGarageBand = true;
    return;
  }
  if (std::strstr(identifier, "emagic.Logic")) {
    hostLogicOrGarageBand = true;
    // begins tolerates a null version, leaving hostLogic6 false.
    hostLogic6 = begins(version, "6.");
    return;
  }
  if (std::strstr(identifier, ".aulab"))
    hostAULab = true;
}

OSStatus AudioEffectX::Version() { return 0x00010000; }

// Refuses to initialize unless the current input and output channel counts form a row of
// SupportedNumChannels' table: a 2-in, 1-out format is refused even for a 4-in, 2-out effect.
OSStatus AudioEffectX::Initialize() {
  SInt16 inChannels = SInt16(GetInput(0)->GetStreamFormat().mChannelsPerFrame);
  SInt16 outChannels = SInt16(GetOutput(0)->GetStreamFormat().mChannelsPerFrame);
  const AUChannelInfo *table = nullptr;
  UInt32 n = SupportedNumChannels(&table);
  bool found = false;
  for (UInt32 i = 0; i < n && table; ++i)
    if (table[i].inChannels == inChannels && table[i].outChannels == outChannels) {
      found = true;
      break;
    }
  if (!found)
    return kAudioUnitErr_FormatNotSupported;
  // Resets the count to numPrograms before the names are fetched.
  numFactoryPresets = numPrograms;
  fetchProgramNames();
  sampleRate = float(getSampleRate());
  // Prepared for the largest slice the host may ask for, so that rendering
  // never has to grow the block (and rebuild the tape) on the render thread.
  const UInt32 maxFrames = GetMaxFramesPerSlice();
  // Two channels of maxFrames floats, zero-filled: 4096 frames give 8192 floats.
  inputScratch.assign(2 * size_t(maxFrames), 0.0f);
  setBlockSize(SInt32(maxFrames));
  setSampleRate(sampleRate);
  resume();
  return noErr;
}

void AudioEffectX::Cleanup() {}

// A reset is a suspend followed by a resume of the effect.
OSStatus AudioEffectX::Reset(AudioUnitScope, AudioUnitElement) {
  suspend();
  resume();
  return noErr;
}

OSStatus AudioEffectX::SetBusCount(AudioUnitScope inScope, UInt32 inCount) {
  if (IsInitialized())
    return kAudioUnitErr_Initialized;
  return AUBase::SetBusCount(inScope, inCount);
}

// Reads the output bus rate and, as a side effect, stores it in sampleRate too.
double AudioEffectX::getSampleRate() {
  double rate = GetOutput(0)->GetStreamFormat().mSampleRate;
  sampleRate = float(rate);
  return rate;
}

// Only four input/output pairs are described here; any other pair defers to AUBase, and the 4-in,
// 2-out case offers three rows, none with four inputs.
UInt32 AudioEffectX::SupportedNumChannels(const AUChannelInfo **outInfo) {
  UInt32 n = 0;
  auto put = [&](SInt16 in, SInt16 out) { CI[n++] = {in, out}; };
  if (numInputs == 1 && numOutputs == 1)
    put(1, 1);
  else if (numInputs == 1 && numOutputs == 2)
    put(1, 2);
  else if (numInputs == 2 && numOutputs == 2)
    put(2, 2);
  else if (numInputs == 4 && numOutputs == 2) {
    put(1, 1);
    put(1, 2);
    put(2, 2);
  } else
    return AUBase::SupportedNumChannels(outInfo);
  if (outInfo)
    *outInfo = CI;
  return n;
}

bool AudioEffectX::StreamFormatWritable(AudioUnitScope, AudioUnitElement) {
  return !IsInitialized();
}

OSStatus AudioEffectX::ChangeStreamFormat(AudioUnitScope inScope, AudioUnitElement inElement,
                                          const AudioStreamBasicDescription &inPrevFormat,
                                          const AudioStreamBasicDescription &inNewFormat) {
  OSStatus result = AUBase::ChangeStreamFormat(inScope, inElement, inPrevFormat, inNewFormat);
  // Re-read and pushed to the effect even when the base refused the change, so the effect always
  // follows the output bus's current rate.
  sampleRate = float(getSampleRate());
  setSampleRate(sampleRate);
  return result;
}

Float64 AudioEffectX::GetLatency() { return latencySeconds; }

// Tail samples over the rate: the default 1 sample at 44100 Hz gives about 22.7 microseconds, so
// SupportsTail is true unless an effect returns 0 or less.
Float64 AudioEffectX::GetTailTime() { return double(getGetTailSize()) / getSampleRate(); }

bool AudioEffectX::SupportsTail() { return GetTailTime() > 0.0; }

bool AudioEffectX::SupportsRampAndTail() { return SupportsTail(); }

OSStatus AudioEffectX::ComponentEntryDispatch(ComponentParameters *params, AudioEffectX *This) {
  if (!This)
    return paramErr;
  // MIDI and SysEx selectors go to the MIDI base; every other selector goes to AUBase.
  if (params->what == kMusicDeviceMIDIEventSelect || params->what == kMusicDeviceSysExSelect)
    return AUMIDIBase::ComponentEntryDispatch(params, static_cast<AUMIDIBase *>(This));
  // The MIDI calls routed above are implemented, so the unit says so.
  if (params->what == kComponentCanDoSelect) {
    // The selector being asked about arrives in the first parameter word.
    const SInt16 asked = static_cast<SInt16>(params->params[0]);
    if (asked == kMusicDeviceMIDIEventSelect || asked == kMusicDeviceSysExSelect)
      return 1;
  }
  return AUBase::ComponentEntryDispatch(params, static_cast<AUBase *>(This));
}
