// The render bridge: the host's buffer lists become the effect's channel
// pointers, slice by slice; queued MIDI reaches the effect as a VstEvents
// list before each processed slice. Also the run-time services the effect
// asks for: musical time and latency changes.
//
// Threads: Render, ProcessScheduledSlice and ProcessBufferLists run on the
// host's render thread; HandleMidiEvent on whatever thread the host delivers
// MIDI on (one thread at a time); getTimeInfo, setInitialDelay and ioChanged
// on the effect's calling thread.
#include "audioeffectx.h"

#include <VorlenIdentity.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Musical time, one record for the whole process.
static VstTimeInfo info;

namespace {

// What Render hands the kit's slicer and gets back in ProcessScheduledSlice.
// `advanced` counts the frames the slices have moved the list pointers on,
// so that Render can put them back exactly, also after a failing slice.
struct RenderContext {
  AudioUnitRenderActionFlags *flags;
  AudioBufferList *input;
  AudioBufferList *output;
  UInt32 advanced;
};

// Input samples beyond the unit's input limit (+60 dBFS) are held at it, and
// samples that are not finite numbers (NaN, either infinity) become 0, before
// the effect sees them: one such sample would otherwise go round the tape and
// poison the echo for good. Everything a recording or a mix can hold passes
// unchanged.
constexpr float kInputLimit = kVorlenInputLimit;

// Checked on every render call, two channels in one pass (a and b may be
// the same): four samples at a time where SSE2 is there.
inline bool ChannelsUsable(const float *a, const float *b, UInt32 frames) {
  UInt32 k = 0;
#if defined(__SSE2__)
  if (frames >= 4) { // small blocks go straight to the plain loop
    const __m128 limit = _mm_set1_ps(kInputLimit);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const auto usable = [&](const float *x) { // an ordered compare: false for NaN
      return _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(x), magnitude), limit);
    };
    __m128 usable4 = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (; k + 4 <= frames; k += 4)
      usable4 = _mm_and_ps(usable4, _mm_and_ps(usable(a + k), usable(b + k)));
    if (_mm_movemask_ps(usable4) != 0xF)
      return false;
  }
#endif
  // The frames left (all of them without SSE): out at the first one that
  // is not usable (a loop the compiler leaves plain; a vectorised one costs
  // more than a few frames).
  for (; k < frames; ++k)
    if (!(std::fabs(a[k]) <= kInputLimit) || !(std::fabs(b[k]) <= kInputLimit)) // true for NaN
      return false;
  return true;
}

bool InputUsable(const float *x, UInt32 frames) { return ChannelsUsable(x, x, frames); }

void CleanInput(const float *x, float *clean, UInt32 frames) {
  for (UInt32 k = 0; k < frames; ++k) {
    const float v = x[k];
    clean[k] = std::isfinite(v) ? std::clamp(v, -kInputLimit, kInputLimit) : 0.0f;
  }
}

// Moves every buffer's data pointer of a list by `frames` frames (negative:
// back). Each buffer carries mNumberChannels channels of 32-bit floats.
void MoveBufferPointers(AudioBufferList &list, SInt64 frames) {
  for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
    AudioBuffer &b = list.mBuffers[i];
    if (b.mData)
      b.mData = static_cast<float *>(b.mData) + SInt64(b.mNumberChannels) * frames;
  }
}

} // namespace

// ------------------------------------------------------------------ render

OSStatus AudioEffectX::Render(AudioUnitRenderActionFlags &ioActionFlags,
                              const AudioTimeStamp &inTimeStamp, UInt32 inFramesToProcess) {
  lastRenderSampleTime = inTimeStamp.mSampleTime;
  // Each bus looked up once per call.
  AUInputElement *input = GetInput(0);
  AUOutputElement *output = GetOutput(0);
  if (!input || !input->IsActive())
    return kAudioUnitErr_NoConnection;
  if (!output)
    return kAudioUnitErr_InvalidElement;

  OSStatus result = input->PullInput(ioActionFlags, inTimeStamp, 0, inFramesToProcess);
  if (result != noErr)
    return result;
  AudioBufferList &inList = input->GetBufferList();

  // In place: the effect reads and writes the input's memory.
  if (processInPlace.load(std::memory_order_relaxed) && numInputs == numOutputs)
    output->SetBufferList(inList);
  AudioBufferList &outList = output->GetBufferList();

  std::vector<AudioUnitParameterEvent> &events = GetParamEventList();
  if (events.empty())
    return ProcessBufferLists(ioActionFlags, inList, outList, inFramesToProcess);

  RenderContext context{&ioActionFlags, &inList, &outList, 0};
  result = ProcessForScheduledParams(events, inFramesToProcess, &context);
  // Undo the slices' advances: the lists point at the buffer start again.
  MoveBufferPointers(inList, -SInt64(context.advanced));
  MoveBufferPointers(outList, -SInt64(context.advanced));
  return result;
}

OSStatus AudioEffectX::ProcessScheduledSlice(void *inUserData, UInt32,
                                             UInt32 inSliceFramesToProcess, UInt32) {
  RenderContext &context = *static_cast<RenderContext *>(inUserData);
  OSStatus result =
      ProcessBufferLists(*context.flags, *context.input, *context.output, inSliceFramesToProcess);
  // The next slice starts where this one ended.
  MoveBufferPointers(*context.input, inSliceFramesToProcess);
  MoveBufferPointers(*context.output, inSliceFramesToProcess);
  context.advanced += inSliceFramesToProcess;
  return result;
}

// Hands the effect what was queued since the last processed slice, in order
// (an empty list when nothing was, unless the effect said it has no use for one).
inline void AudioEffectX::DeliverMidiEvents() {
  if (midiTail.load(std::memory_order_relaxed) != midiHead.load(std::memory_order_relaxed))
    DrainMidiRing();
  const SInt32 n = numMidiEvents;
  if (n == 0 && emptyEventListsSkipped)
    return;
  eventList->numEvents = n;
  eventList->reserved = 0;
  VstEvent **slots = VstEventSlots(eventList);
  for (SInt32 i = 0; i < n; ++i)
    slots[i] = reinterpret_cast<VstEvent *>(&midiEvents[i]);
  numMidiEvents = 0;
  processEvents(eventList);
}

// At most two channels a side: as many as both the list and the effect have.
// A single channel is read as both / receives both channels' writes; none
// leaves both pointers empty.
inline void AudioEffectX::ChannelPointers(const AudioBufferList &list, SInt32 wanted,
                                          float *(&pointers)[2]) {
  const UInt32 given = list.mNumberBuffers;
  float *first = nullptr;
  if (wanted > 0 && given > 0)
    first = static_cast<float *>(list.mBuffers[0].mData);
  float *second = first;
  if (wanted > 1 && given > 1 && list.mBuffers[1].mData)
    second = static_cast<float *>(list.mBuffers[1].mData);
  pointers[0] = first;
  pointers[1] = second;
}

inline bool AudioEffectX::InputsUsable(float *const (&inputs)[2], UInt32 frames) {
  const float *left = inputs[0] ? inputs[0] : inputs[1];
  const float *right = inputs[1] ? inputs[1] : inputs[0];
  return !left || ChannelsUsable(left, right, frames);
}

OSStatus AudioEffectX::ProcessBufferLists(AudioUnitRenderActionFlags &ioActionFlags,
                                          const AudioBufferList &inBuffer,
                                          AudioBufferList &outBuffer, UInt32 inFramesToProcess) {
  fxIdle();

  // Initialize prepares the block for the largest slice; should a larger one
  // come anyway, the block grows here (rebuilding the tape model).
  if (UInt32(blockSize) < inFramesToProcess)
    GrowBlock(inFramesToProcess);

  // A silent source: its buffers need not hold zeros, so the effect reads
  // zeros of its own, and the echo rings out (the output is no longer
  // silent). Bypassed, the silence itself is passed on.
  const bool silentSource =
      (ioActionFlags & kAudioUnitRenderAction_OutputIsSilence) && numInputs != 0;
  if (silentSource && inputScratch.size() < 2 * size_t(inFramesToProcess))
    return kAudioUnitErr_TooManyFramesToProcess;

  if (bypassed.load(std::memory_order_relaxed)) {
    PassThrough(inBuffer, outBuffer, inFramesToProcess, silentSource);
    return noErr;
  }

  DeliverMidiEvents();

  float *inputs[2], *outputs[2];
  ChannelPointers(inBuffer, numInputs, inputs);
  ChannelPointers(outBuffer, numOutputs, outputs);
  if (silentSource) {
    std::fill_n(inputScratch.begin(), inFramesToProcess, 0.0f);
    inputs[0] = inputs[1] = inputScratch.data();
    ioActionFlags &= ~kAudioUnitRenderAction_OutputIsSilence;
  } else if (!InputsUsable(inputs, inFramesToProcess)) {
    if (inputScratch.size() / 2 < inFramesToProcess)
      return kAudioUnitErr_TooManyFramesToProcess;
    CleanInputs(inputs, inFramesToProcess);
  }

  processReplacing(inputs, outputs, SInt32(inFramesToProcess));
  return noErr;
}

void AudioEffectX::GrowBlock(UInt32 frames) {
  suspend();
  setBlockSize(SInt32(frames));
  blockSize = SInt32(frames);
  resume();
}

// Bypassed: each output buffer receives the input buffer of its number (the
// last one when the input has fewer), or zeros for a silent source or an
// input of no buffers; memory shared by both sides (in place) is left as it is.
void AudioEffectX::PassThrough(const AudioBufferList &inBuffer, AudioBufferList &outBuffer,
                               UInt32 frames, bool silentSource) {
  const size_t bytes = size_t(frames) * 4;
  for (UInt32 i = 0; i < outBuffer.mNumberBuffers; ++i) {
    void *dst = outBuffer.mBuffers[i].mData;
    if (!dst)
      continue;
    if (inBuffer.mNumberBuffers == 0 || silentSource) {
      std::memset(dst, 0, bytes);
      continue;
    }
    const void *src =
        inBuffer.mBuffers[i < inBuffer.mNumberBuffers ? i : inBuffer.mNumberBuffers - 1].mData;
    if (src && src != dst)
      std::memcpy(dst, src, bytes);
  }
}

// Each channel that is not usable is read from its cleaned copy in the
// scratch (the caller has checked that half of it holds the frames).
void AudioEffectX::CleanInputs(float *(&inputs)[2], UInt32 frames) {
  const size_t half = inputScratch.size() / 2;
  for (int c = 0; c < 2; ++c) {
    if (!inputs[c] || InputUsable(inputs[c], frames))
      continue;
    float *clean = inputScratch.data() + half * size_t(c);
    CleanInput(inputs[c], clean, frames);
    if (c == 0 && inputs[1] == inputs[0])
      inputs[1] = clean;
    inputs[c] = clean;
  }
}

// -------------------------------------------------------------------- MIDI

OSStatus AudioEffectX::HandleMidiEvent(UInt8 inStatus, UInt8 inChannel, UInt8 inData1,
                                       UInt8 inData2, UInt32 inStartFrame) {
  const UInt32 tail = midiTail.load(std::memory_order_relaxed);
  // Acquire: the consumer has finished reading the slots it freed.
  const UInt32 head = midiHead.load(std::memory_order_acquire);
  // Full: the event is dropped and counted. Nothing is printed here: this is
  // the host's real-time MIDI path.
  if (tail - head >= UInt32(kMidiQueueSize)) {
    midiDropped.fetch_add(1, std::memory_order_relaxed);
    return noErr;
  }
  MidiRecord &r = midiRing[tail % kMidiQueueSize];
  r.offset = inStartFrame;
  r.status = UInt8(inStatus | inChannel);
  r.data1 = inData1;
  r.data2 = inData2;
  // Release: the slot's contents are visible before the new tail.
  midiTail.store(tail + 1, std::memory_order_release);
  return noErr;
}

void AudioEffectX::DrainMidiRing() {
  const UInt32 head = midiHead.load(std::memory_order_relaxed);
  // Acquire: every slot below tail is fully written.
  const UInt32 tail = midiTail.load(std::memory_order_acquire);
  UInt32 n = tail - head;
  // The ring never holds more than the queue's room; stay inside midiEvents regardless.
  if (n > UInt32(kMidiQueueSize - numMidiEvents))
    n = UInt32(kMidiQueueSize - numMidiEvents);
  for (UInt32 k = 0; k < n; ++k) {
    const MidiRecord &r = midiRing[(head + k) % kMidiQueueSize];
    VstMidiEvent &e = midiEvents[numMidiEvents++];
    e.type = kVstMidiType;
    e.byteSize = SInt32(sizeof(VstMidiEvent) - 2 * sizeof(VstInt32)); // 24: after type and byteSize
    e.deltaFrames = SInt32(r.offset);
    e.flags = 0;
    e.noteLength = 0;
    e.noteOffset = 0;
    e.midiData[0] = char(r.status);
    e.midiData[1] = char(r.data1);
    e.midiData[2] = char(r.data2);
    e.midiData[3] = 0;
    e.detune = 0;
    e.noteOffVelocity = 0;
    e.reserved1 = 0;
    e.reserved2 = 0;
  }
  // Release: the slots are read before the producer may reuse them.
  midiHead.store(head + n, std::memory_order_release);
}

// ---------------------------------------------------------------- services

VstTimeInfo *AudioEffectX::getTimeInfo(SInt32) {
  Float64 beat = 0.0, tempo = 0.0;
  const HostCallbackInfo &callbacks = GetHostCallbackInfo();
  if (callbacks.beatAndTempoProc) {
    callbacks.beatAndTempoProc(callbacks.hostUserData, &beat, &tempo);
    info.flags = kVstPpqPosValid | kVstTempoValid;
  }
  info.tempo = tempo;
  info.ppqPos = beat;
  info.samplePos = lastRenderSampleTime;
  return &info;
}

void AudioEffectX::setInitialDelay(SInt32 delay) {
  latencySeconds = double(delay) / getSampleRate();
}

bool AudioEffectX::ioChanged() {
  SetProperty(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latencySeconds,
              sizeof(latencySeconds));
  PropertyChanged(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0);
  return true;
}
