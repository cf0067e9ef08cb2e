// Random sequences of host calls on one fresh instance, through the Audio
// Unit C API: properties with any id (the ones the unit answers and any other
// 32-bit one), scope, element and size; parameters with any value, NaN,
// infinities and huge ones included; scheduled parameter events; MIDI and
// system-exclusive bytes; renders of any length (0 and above the maximum
// frames included) into buffer lists of any shape (wrong buffer and channel
// counts, wrong byte sizes, NULL data, interleaved claims); initialise,
// uninitialise and reset in any order; render notifications and property
// listeners added and removed.
//
// Every buffer handed to the unit is allocated with exactly the size the
// fuzzer chose, so a read or write past it shows under AddressSanitizer.
// Pointer fields of the records a host fills carry valid pointers (or NULL,
// or an object of the wrong type), as a host's do; every other byte is the
// fuzzer's. Whatever the unit hands over is released, so a leak shows too.
// After every call the unit must still save its state; after every
// successful render every sample it wrote must be finite.
#include "fuzz_unit.h"

#include <CoreFoundation/CoreFoundation.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

using fuzzunit::Fail;
using fuzzunit::Unit;

enum : AudioUnitPropertyID { kEffectInstance = 64000 };

// Property ids worth trying often: every id of the API up to 40, the
// instrument count and the effect-object property.
const AudioUnitPropertyID kIds[] = {
    0,  1,  2,  3,  4,  5,  6,  8,  9,  10, 11, 12, 13,   14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,   28,
    29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 1000, kEffectInstance};

// The host-side objects a record may point at, made once.
struct Objects {
  CFStringRef name = CFStringCreateWithCString(nullptr, "fuzz", kCFStringEncodingUTF8);
  CFNumberRef number = [] {
    int v = 7;
    return CFNumberCreate(nullptr, kCFNumberIntType, &v);
  }();
};
const Objects &Shared() {
  static const Objects *objects = new Objects;
  return *objects;
}

float AnyValue(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
  case 0:
    return std::numeric_limits<float>::quiet_NaN();
  case 1:
    return std::numeric_limits<float>::infinity();
  case 2:
    return -std::numeric_limits<float>::infinity();
  case 3:
    return in.ConsumeBool() ? std::numeric_limits<float>::max()
                            : std::numeric_limits<float>::denorm_min();
  case 4:
    return in.ConsumeFloatingPoint<float>();
  default:
    return in.ConsumeFloatingPointInRange<float>(-0.5f, 1.5f);
  }
}

UInt32 AnyId(FuzzedDataProvider &in) {
  if (in.ConsumeIntegralInRange(0, 15) == 0)
    return in.ConsumeIntegral<UInt32>();
  return in.PickValueInArray(kIds);
}

UInt32 AnyScope(FuzzedDataProvider &in) {
  return in.ConsumeIntegralInRange(0, 31) == 0 ? in.ConsumeIntegral<UInt32>()
                                               : in.ConsumeIntegralInRange<UInt32>(0, 5);
}

UInt32 AnyElement(FuzzedDataProvider &in) {
  return in.ConsumeIntegralInRange(0, 31) == 0 ? in.ConsumeIntegral<UInt32>()
                                               : in.ConsumeIntegralInRange<UInt32>(0, 9);
}

OSStatus Beat(void *, Float64 *beat, Float64 *tempo) {
  if (beat)
    *beat = 1.0;
  if (tempo)
    *tempo = 120.0;
  return noErr;
}

OSStatus Location(void *, UInt32 *toNextBeat, Float32 *numerator, UInt32 *denominator,
                  Float64 *downBeat) {
  if (toNextBeat)
    *toNextBeat = 0;
  if (numerator)
    *numerator = 4.0f;
  if (denominator)
    *denominator = 4;
  if (downBeat)
    *downBeat = 0.0;
  return noErr;
}

OSStatus Transport(void *, Boolean *playing, Boolean *changed, Float64 *sample, Boolean *cycling,
                   Float64 *cycleStart, Float64 *cycleEnd) {
  for (Boolean *b : {playing, changed, cycling})
    if (b)
      *b = false;
  for (Float64 *f : {sample, cycleStart, cycleEnd})
    if (f)
      *f = 0.0;
  return noErr;
}

// A host's render notification: reads every sample the unit hands it, so a
// buffer that is not what the list claims shows under AddressSanitizer.
volatile float gNotified;
OSStatus Notify(void *, AudioUnitRenderActionFlags *flags, const AudioTimeStamp *, UInt32,
                UInt32 frames, AudioBufferList *io) {
  if (!flags || !io)
    return noErr;
  for (UInt32 c = 0; c < io->mNumberBuffers; ++c) {
    const AudioBuffer &b = io->mBuffers[c];
    if (!b.mData)
      continue;
    const UInt64 samples =
        std::min<UInt64>(UInt64(frames) * b.mNumberChannels, b.mDataByteSize / 4);
    for (UInt64 k = 0; k < samples; ++k)
      gNotified = static_cast<const float *>(b.mData)[k];
  }
  return noErr;
}

void Listener(void *, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {}

// Exactly `size` bytes of the fuzzer's on the heap (a zero-byte block for 0).
std::unique_ptr<unsigned char[]> Block(FuzzedDataProvider &in, UInt32 size) {
  std::unique_ptr<unsigned char[]> block(new unsigned char[size]);
  const std::vector<unsigned char> bytes = in.ConsumeBytes<unsigned char>(size);
  std::memset(block.get(), 0, size);
  if (!bytes.empty())
    std::memcpy(block.get(), bytes.data(), bytes.size());
  return block;
}

// Writes a pointer field at `offset` when it lies inside the block.
template <class T> void Put(unsigned char *block, UInt32 size, size_t offset, T value) {
  if (offset + sizeof value <= size)
    std::memcpy(block + offset, &value, sizeof value);
}

// A Core Foundation object a host might hand over where a name or a state
// is expected: the right kind, NULL, or one of the wrong type.
CFTypeRef AnyObject(FuzzedDataProvider &in, CFTypeRef right) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
  case 0:
    return nullptr;
  case 1:
    return in.ConsumeBool() ? CFTypeRef(Shared().name) : CFTypeRef(Shared().number);
  default:
    return right;
  }
}

// Pointer fields of the records the unit reads get valid pointers; the
// host's pointer fields of a record it reads back (names, texts) as well.
void PlacePointers(Unit &u, FuzzedDataProvider &in, AudioUnitPropertyID id, unsigned char *block,
                   UInt32 size, CFPropertyListRef savedState) {
  switch (id) {
  case kAudioUnitProperty_ClassInfo:
    Put(block, size, 0, AnyObject(in, savedState));
    break;
  case kAudioUnitProperty_MakeConnection:
    Put(block, size, offsetof(AudioUnitConnection, sourceAudioUnit), AudioUnit(nullptr));
    break;
  case kAudioUnitProperty_SetRenderCallback:
    Put(block, size, offsetof(AURenderCallbackStruct, inputProc),
        in.ConsumeBool() ? vorlen::UnitClient::InputCallback() : AURenderCallback(nullptr));
    Put(block, size, offsetof(AURenderCallbackStruct, inputProcRefCon),
        static_cast<void *>(&u.client));
    break;
  case kAudioUnitProperty_HostCallbacks:
    Put(block, size, offsetof(HostCallbackInfo, hostUserData), static_cast<void *>(nullptr));
    Put(block, size, offsetof(HostCallbackInfo, beatAndTempoProc),
        in.ConsumeBool() ? &Beat : HostCallback_GetBeatAndTempo(nullptr));
    Put(block, size, offsetof(HostCallbackInfo, musicalTimeLocationProc),
        in.ConsumeBool() ? &Location : HostCallback_GetMusicalTimeLocation(nullptr));
    Put(block, size, offsetof(HostCallbackInfo, transportStateProc),
        in.ConsumeBool() ? &Transport : HostCallback_GetTransportState(nullptr));
    break;
  case kAudioUnitProperty_CurrentPreset:
  case kAudioUnitProperty_PresentPreset:
    Put(block, size, offsetof(AUPreset, presetName), AnyObject(in, Shared().name));
    break;
  case kAudioUnitProperty_ElementName:
  case kAudioUnitProperty_ContextName:
  case kAudioUnitProperty_ParameterValueStrings:
  case kAudioUnitProperty_FactoryPresets:
  case kAudioUnitProperty_IconLocation:
    Put(block, size, 0, AnyObject(in, Shared().name));
    break;
  case kAudioUnitProperty_ParameterInfo:
    Put(block, size, offsetof(AudioUnitParameterInfo, unitName), CFStringRef(nullptr));
    Put(block, size, offsetof(AudioUnitParameterInfo, cfNameString), CFStringRef(nullptr));
    break;
  case kAudioUnitProperty_ParameterStringFromValue: {
    static float value;
    value = AnyValue(in);
    Put(block, size, offsetof(AudioUnitParameterStringFromValue, inValue),
        in.ConsumeBool() ? &value : static_cast<const float *>(nullptr));
    Put(block, size, offsetof(AudioUnitParameterStringFromValue, outString), CFStringRef(nullptr));
    break;
  }
  default:
    // Other records of the API with pointer fields (value from string, id
    // name, clump name, Cocoa view, channel layout): NULL in every slot a
    // pointer may take; an id the unit does not know keeps the fuzzer's bytes.
    if (id <= 40)
      for (size_t offset = 0; offset + sizeof(void *) <= size && offset < 32;
           offset += sizeof(void *))
        Put(block, size, offset, static_cast<void *>(nullptr));
    break;
  }
}

void SetAnyProperty(Unit &u, FuzzedDataProvider &in, CFPropertyListRef savedState) {
  const AudioUnitPropertyID id = AnyId(in);
  const AudioUnitScope scope = AnyScope(in);
  const AudioUnitElement element = AnyElement(in);
  const UInt32 size = in.ConsumeIntegralInRange<UInt32>(0, 96);
  std::unique_ptr<unsigned char[]> block = Block(in, size);
  PlacePointers(u, in, id, block.get(), size, savedState);
  AudioUnitSetProperty(u.unit, id, scope, element,
                       in.ConsumeIntegralInRange(0, 15) ? block.get() : nullptr, size);
}

// What a successful get handed over that the caller owns, released here.
void ReleaseAnswer(AudioUnitPropertyID id, const unsigned char *data, UInt32 size) {
  auto object = [&](size_t offset) {
    CFTypeRef o = nullptr;
    if (offset + sizeof o <= size)
      std::memcpy(&o, data + offset, sizeof o);
    return o;
  };
  CFTypeRef owned = nullptr;
  switch (id) {
  case kAudioUnitProperty_ClassInfo:
  case kAudioUnitProperty_FactoryPresets:
  case kAudioUnitProperty_ParameterValueStrings:
  case kAudioUnitProperty_ElementName:
  case kAudioUnitProperty_ContextName:
  case kAudioUnitProperty_IconLocation:
    owned = object(0);
    break;
  case kAudioUnitProperty_PresentPreset:
    owned = object(offsetof(AUPreset, presetName));
    break;
  case kAudioUnitProperty_ParameterStringFromValue:
    owned = object(offsetof(AudioUnitParameterStringFromValue, outString));
    break;
  case kAudioUnitProperty_ParameterInfo:
    if (size >= sizeof(AudioUnitParameterInfo)) {
      AudioUnitParameterInfo info;
      std::memcpy(&info, data, sizeof info);
      if (info.flags & kAudioUnitParameterFlag_CFNameRelease) {
        owned = info.cfNameString;
        if (info.unitName)
          CFRelease(info.unitName);
      }
    }
    break;
  default:
    break;
  }
  if (owned)
    CFRelease(owned);
}

void GetAnyProperty(Unit &u, FuzzedDataProvider &in, CFPropertyListRef savedState) {
  const AudioUnitPropertyID id = AnyId(in);
  const AudioUnitScope scope = AnyScope(in);
  const AudioUnitElement element = AnyElement(in);
  UInt32 infoSize = 0;
  Boolean writable = false;
  const bool known =
      AudioUnitGetPropertyInfo(u.unit, id, scope, element, &infoSize, &writable) == noErr;

  // The size the unit gave, or any other; NULL data asks for the size only.
  UInt32 size = known && in.ConsumeBool() ? infoSize : in.ConsumeIntegralInRange<UInt32>(0, 600);
  if (size > 4096)
    size = 4096;
  std::unique_ptr<unsigned char[]> block = Block(in, size);
  PlacePointers(u, in, id, block.get(), size, savedState);
  if (id == kAudioUnitProperty_ClassInfo || id == kAudioUnitProperty_PresentPreset ||
      id == kAudioUnitProperty_ElementName || id == kAudioUnitProperty_FactoryPresets ||
      id == kAudioUnitProperty_ParameterValueStrings || id == kAudioUnitProperty_ContextName ||
      id == kAudioUnitProperty_IconLocation)
    Put(block.get(), size, 0, static_cast<void *>(nullptr)); // answer slots start empty
  unsigned char *data = in.ConsumeIntegralInRange(0, 15) ? block.get() : nullptr;
  const UInt32 asked = size;
  if (AudioUnitGetProperty(u.unit, id, scope, element, data,
                           in.ConsumeIntegralInRange(0, 31) ? &size : nullptr) != noErr)
    return;
  if (!data)
    return;
  if (size > asked)
    Fail("an answer fits the size the host gave");
  ReleaseAnswer(id, data, size);
}

// A render into a buffer list of the fuzzer's shape: every buffer and the
// list itself allocated with exactly the size claimed.
void RenderAnyShape(Unit &u, FuzzedDataProvider &in) {
  UInt32 frames;
  switch (in.ConsumeIntegralInRange(0, 7)) {
  case 0:
    frames = 0;
    break;
  case 1:
    frames = in.ConsumeBool()
                 ? in.ConsumeIntegral<UInt32>()
                 : in.ConsumeIntegralInRange<UInt32>(Unit::kMaxFrames + 1, 2 * Unit::kMaxFrames);
    break;
  default:
    frames = in.ConsumeIntegralInRange<UInt32>(1, Unit::kMaxFrames);
    break;
  }
  // Half the time the stereo shape a host must use (two buffers of one
  // channel, exactly the frames' bytes, the host's memory or NULL for the
  // unit's own), else any count, channels and byte sizes.
  const bool stereo = in.ConsumeBool();
  const UInt32 count = stereo ? 2 : in.ConsumeIntegralInRange<UInt32>(0, 4);
  const size_t listBytes =
      offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (count ? count : 1);
  std::unique_ptr<unsigned char[]> listBlock(new unsigned char[listBytes]);
  std::memset(listBlock.get(), 0, listBytes);
  auto *list = reinterpret_cast<AudioBufferList *>(listBlock.get());
  list->mNumberBuffers = count;
  std::vector<std::vector<float>> data(count);
  const bool sane = frames <= 2 * Unit::kMaxFrames;
  for (UInt32 c = 0; c < count; ++c) {
    AudioBuffer &b = list->mBuffers[c];
    b.mNumberChannels =
        stereo || in.ConsumeIntegralInRange(0, 3) ? 1 : in.ConsumeIntegralInRange<UInt32>(0, 3);
    const UInt32 samples = sane ? frames * (b.mNumberChannels ? b.mNumberChannels : 1) : 0;
    b.mDataByteSize = stereo || in.ConsumeIntegralInRange(0, 3)
                          ? samples * 4
                          : in.ConsumeIntegralInRange<UInt32>(0, 2 * Unit::kMaxFrames * 4);
    if (in.ConsumeIntegralInRange(0, 5)) {
      // Whole floats only: a byte size that is not a multiple of 4 gets the
      // floats that fit, so a write of its last partial float shows.
      data[c].resize(b.mDataByteSize / 4);
      b.mData = data[c].empty() ? nullptr : data[c].data();
    } else {
      b.mData = nullptr;
    }
  }
  AudioTimeStamp ts{};
  ts.mSampleTime = u.sampleTime;
  ts.mFlags = kAudioTimeStampSampleTimeValid;
  AudioUnitRenderActionFlags flags = 0;
  const bool withFlags = in.ConsumeIntegralInRange(0, 15) != 0;
  const bool withTime = in.ConsumeIntegralInRange(0, 15) != 0;
  const bool withList = in.ConsumeIntegralInRange(0, 15) != 0;
  const OSStatus r =
      AudioUnitRender(u.unit, withFlags ? &flags : nullptr, withTime ? &ts : nullptr,
                      in.ConsumeIntegralInRange(0, 7) ? 0 : in.ConsumeIntegral<UInt32>(), frames,
                      withList ? list : nullptr);
  u.sampleTime += frames;
  if (r != noErr || !withList)
    return;
  // What the unit wrote: at most `frames` samples per channel of each buffer
  // it now points at (its own buffers where the host gave NULL).
  for (UInt32 c = 0; c < list->mNumberBuffers && c < count; ++c) {
    const AudioBuffer &b = list->mBuffers[c];
    if (!b.mData)
      continue;
    const UInt64 samples =
        std::min<UInt64>(UInt64(frames) * b.mNumberChannels, b.mDataByteSize / 4);
    const float *x = static_cast<const float *>(b.mData);
    for (UInt64 k = 0; k < samples; ++k)
      if (!std::isfinite(x[k]))
        Fail("a successful render writes finite samples");
  }
}

void ScheduleAny(Unit &u, FuzzedDataProvider &in) {
  const UInt32 n = in.ConsumeIntegralInRange<UInt32>(0, 4);
  std::unique_ptr<AudioUnitParameterEvent[]> events(new AudioUnitParameterEvent[n ? n : 1]);
  for (UInt32 i = 0; i < n; ++i) {
    AudioUnitParameterEvent &e = events[i];
    e = {};
    e.scope = in.ConsumeIntegralInRange<UInt32>(0, 4);
    e.element = in.ConsumeIntegralInRange<UInt32>(0, 1);
    e.parameter = in.ConsumeIntegralInRange<UInt32>(0, 9);
    if (in.ConsumeBool()) {
      e.eventType = kParameterEvent_Immediate;
      e.eventValues.immediate.bufferOffset = in.ConsumeIntegralInRange<UInt32>(0, 9000);
      e.eventValues.immediate.value = AnyValue(in);
    } else {
      e.eventType = in.ConsumeIntegralInRange(0, 7)
                        ? kParameterEvent_Ramped
                        : AUParameterEventType(in.ConsumeIntegral<UInt32>());
      e.eventValues.ramp.startBufferOffset = in.ConsumeIntegral<SInt32>();
      e.eventValues.ramp.durationInFrames = in.ConsumeIntegral<UInt32>();
      e.eventValues.ramp.startValue = AnyValue(in);
      e.eventValues.ramp.endValue = AnyValue(in);
    }
  }
  AudioUnitScheduleParameters(u.unit, in.ConsumeIntegralInRange(0, 15) ? events.get() : nullptr, n);
}

// A stream format of any rate and channel count on a random scope.
void SetAnyFormat(Unit &u, FuzzedDataProvider &in) {
  static const double kRates[] = {0.0,
                                  -44100.0,
                                  1.0,
                                  8000.0,
                                  11025.0,
                                  44100.0,
                                  48000.0,
                                  96000.0,
                                  192000.0,
                                  384000.0,
                                  1.0e7,
                                  1.0e300,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity()};
  const double rate =
      in.ConsumeBool() ? in.PickValueInArray(kRates) : in.ConsumeFloatingPoint<double>();
  AudioStreamBasicDescription f;
  FillOutASBDForLPCM(f, rate, 2, 32, 32, true, false, true);
  if (in.ConsumeBool()) {
    f.mChannelsPerFrame = in.ConsumeIntegralInRange<UInt32>(0, 4);
    if (in.ConsumeBool()) // interleaved
      f.mFormatFlags &= ~kAudioFormatFlagIsNonInterleaved;
  }
  AudioUnitSetProperty(
      u.unit, in.ConsumeBool() ? kAudioUnitProperty_StreamFormat : kAudioUnitProperty_SampleRate,
      in.ConsumeIntegralInRange<UInt32>(0, 2), in.ConsumeIntegralInRange<UInt32>(0, 1), &f,
      sizeof f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzunit::OwnConfigFolder();
  Shared();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  Unit u;
  if (u.Initialize() != noErr)
    Fail("a stereo unit initialises");
  CFPropertyListRef savedState = u.CopyState();

  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange(0, 14)) {
    case 0:
      SetAnyProperty(u, in, savedState);
      break;
    case 1:
      GetAnyProperty(u, in, savedState);
      break;
    case 2:
      AudioUnitSetParameter(
          u.unit,
          in.ConsumeBool() ? in.ConsumeIntegralInRange<UInt32>(0, 9) : in.ConsumeIntegral<UInt32>(),
          AnyScope(in), AnyElement(in), AnyValue(in), in.ConsumeIntegral<UInt32>());
      break;
    case 3: {
      AudioUnitParameterValue v = 0;
      AudioUnitGetParameter(u.unit, in.ConsumeIntegralInRange<UInt32>(0, 9), AnyScope(in),
                            AnyElement(in), in.ConsumeIntegralInRange(0, 15) ? &v : nullptr);
      break;
    }
    case 4:
      ScheduleAny(u, in);
      break;
    case 5:
    case 6:
      RenderAnyShape(u, in);
      break;
    case 7:
      AudioUnitInitialize(u.unit);
      break;
    case 8:
      AudioUnitUninitialize(u.unit);
      break;
    case 9:
      AudioUnitReset(u.unit, AnyScope(in), AnyElement(in));
      break;
    case 10:
      MusicDeviceMIDIEvent(u.unit, in.ConsumeIntegral<UInt8>(), in.ConsumeIntegral<UInt8>(),
                           in.ConsumeIntegral<UInt8>(),
                           in.ConsumeBool() ? in.ConsumeIntegral<UInt32>()
                                            : in.ConsumeIntegralInRange<UInt32>(0, 8192));
      break;
    case 11: {
      const UInt32 n = in.ConsumeIntegralInRange<UInt32>(0, 64);
      std::unique_ptr<unsigned char[]> bytes = Block(in, n);
      MusicDeviceSysEx(u.unit, in.ConsumeIntegralInRange(0, 15) ? bytes.get() : nullptr, n);
      break;
    }
    case 12:
      SetAnyFormat(u, in);
      break;
    case 13: {
      // Render notifications and property listeners come and go.
      void *refCon = reinterpret_cast<void *>(uintptr_t(in.ConsumeIntegralInRange(0, 2)));
      switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        AudioUnitAddRenderNotify(u.unit, in.ConsumeIntegralInRange(0, 7) ? &Notify : nullptr,
                                 refCon);
        break;
      case 1:
        AudioUnitRemoveRenderNotify(u.unit, &Notify, refCon);
        break;
      case 2:
        AudioUnitAddPropertyListener(u.unit, AnyId(in),
                                     in.ConsumeIntegralInRange(0, 7) ? &Listener : nullptr, refCon);
        break;
      default:
        if (in.ConsumeBool())
          AudioUnitRemovePropertyListener(u.unit, AnyId(in), &Listener);
        else
          AudioUnitRemovePropertyListenerWithUserData(u.unit, AnyId(in), &Listener, refCon);
        break;
      }
      break;
    }
    default:
      // A plain stereo render of a valid length; checked by Render.
      u.Render(in.ConsumeIntegralInRange<UInt32>(1, Unit::kMaxFrames));
      break;
    }
    CFRelease(u.CopyState()); // the unit saves its state after any call
  }
  // Whatever happened, the unit renders finite audio as it is, or a stereo
  // host that sets it up again gets finite audio (Render checks the samples).
  if (u.Render(1024) != noErr) {
    AudioUnitUninitialize(u.unit);
    u.Configure();
    if (u.Initialize() != noErr)
      Fail("a unit set up again as stereo initialises");
    for (int i = 0; i < 4; ++i)
      if (u.Render(1024) != noErr)
        Fail("a unit set up again renders");
  }
  CFRelease(savedState);
  return 0;
}
