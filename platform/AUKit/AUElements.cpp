// Elements of the kit: parameter store, stream formats and bus buffers.
#include <AUKit/AUBase.h>
#include <AUKit/AUStateHelpers.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------- AUElement

AUElement::AUElement(AUBase *audioUnit) : mAudioUnit(audioUnit) {}

// The name was retained by SetName, so the element owns one reference and gives it up here; a null
// name needs no release.
AUElement::~AUElement() {
  if (mElementName)
    CFRelease(mElementName);
}

// Gives the element n parameters with ids 0 to n-1, kept in an array indexed by id and all
// starting at 0, and empties every extra slot. Ids at or above n are held only once SetParameter
// claims a slot for them. With n zero the array is null and every id goes to the extra slots.
// Calling this again drops all earlier values.
void AUElement::UseIndexedParameters(UInt32 n) {
  mIndexed.reset(n ? new std::atomic<AudioUnitParameterValue>[n] : nullptr);
  for (UInt32 i = 0; i < n; ++i)
    mIndexed[i].store(0.0f, std::memory_order_relaxed);
  mNumIndexed = n;
  for (ExtraParameter &e : mExtra) {
    e.id.store(kNoParameter, std::memory_order_relaxed);
    e.value.store(0.0f, std::memory_order_relaxed);
  }
}

// Finds an id among the extra slots by a linear scan. The acquire load pairs with the claiming
// exchange in SetParameter, so a slot seen holding an id is seen as claimed.
const AUElement::ExtraParameter *AUElement::FindExtra(AudioUnitParameterID id) const {
  for (const ExtraParameter &e : mExtra) {
    const UInt64 held = e.id.load(std::memory_order_acquire);
    if (held == kNoParameter)
      return nullptr; // slots are claimed in order: the rest are free
    if (held == id)
      return &e;
  }
  return nullptr;
}

// An id is known if it is below the indexed count or already holds an extra slot. An id that
// SetParameter could still claim a slot for is not counted.
bool AUElement::HasParameterID(AudioUnitParameterID id) const {
  return id < mNumIndexed || FindExtra(id) != nullptr;
}

// Indexed ids read their array entry directly. Other ids are looked up in the extra slots and give
// kAudioUnitErr_InvalidParameter when no slot holds them; outValue is then left untouched.
OSStatus AUElement::GetParameter(AudioUnitParameterID id, AudioUnitParameterValue &outValue) const {
  if (id < mNumIndexed) {
    outValue = mIndexed[id].load(std::memory_order_relaxed);
    return noErr;
  }
  const ExtraParameter *e = FindExtra(id);
  if (!e)
    return kAudioUnitErr_InvalidParameter;
  outValue = e->value.load(std::memory_order_relaxed);
  return noErr;
}

// Unlike GetParameter, an unknown id is not an error while a free extra slot remains: the id is
// added to the store. The call fails only when every slot holds some other id.
OSStatus AUElement::SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) {
  if (id < mNumIndexed) {
    mIndexed[id].store(value, std::memory_order_relaxed);
    return noErr;
  }
  // The first slot that holds the id, or the first free one, claimed for it.
  // Two threads adding the same id meet at the same slot: the one whose
  // exchange fails sees the id there.
  for (ExtraParameter &e : mExtra) {
    UInt64 held = e.id.load(std::memory_order_acquire);
    // If another thread claimed this slot for a different id, the failed exchange leaves that id
    // in held, and the loop moves on to the next slot.
    if (held == kNoParameter && e.id.compare_exchange_strong(held, id, std::memory_order_acq_rel))
      held = id;
    if (held == id) {
      e.value.store(value, std::memory_order_relaxed);
      return noErr;
    }
  }
  return kAudioUnitErr_InvalidParameter;
}

// Counts the free slots. Because slots are claimed from the front, kMaxExtraParameters minus this
// count is the number of extra ids held.
UInt32 AUElement::FreeExtraParameters() const {
  UInt32 n = 0;
  for (const ExtraParameter &e : mExtra)
    n += e.id.load(std::memory_order_acquire) == kNoParameter ? 1 : 0;
  return n;
}

// Example: with 4 indexed ids and 2 extra slots claimed, this gives 4 + 2 = 6.
UInt32 AUElement::GetNumberOfParameters() const {
  return mNumIndexed + (kMaxExtraParameters - FreeExtraParameters());
}

// Writes at most capacity ids and returns how many it wrote, so a short buffer gets a prefix of
// the sorted list.
UInt32 AUElement::GetParameterList(AudioUnitParameterID *outList, UInt32 capacity) const {
  // The own ids come first: every extra id is above them.
  UInt32 n = 0;
  for (UInt32 i = 0; i < mNumIndexed && n < capacity; ++i)
    outList[n++] = i;
  // The extra slots are in claim order, not id order, so they are copied out and sorted. The copy
  // stops at the first free slot, as in FindExtra.
  AudioUnitParameterID extra[kMaxExtraParameters];
  UInt32 m = 0;
  for (const ExtraParameter &e : mExtra) {
    const UInt64 held = e.id.load(std::memory_order_acquire);
    if (held == kNoParameter)
      break;
    extra[m++] = AudioUnitParameterID(held);
  }
  // Example: with 3 indexed ids and extras claimed as 9 and then 5, the list is 0, 1, 2, 5, 9.
  // With a capacity of 4 it is 0, 1, 2, 5 and the method returns 4.
  std::sort(extra, extra + m);
  for (UInt32 i = 0; i < m && n < capacity; ++i)
    outList[n++] = extra[i];
  return n;
}

using austate::AppendBigEndian32;
using austate::ReadBigEndian32;

// Writes a big-endian count, then one 8-byte record per parameter: the id and the raw float bits.
// Records follow the order GetParameterList gives. The list is sized for every indexed id plus
// every extra slot, so no id is cut off. Example: 2 parameters take 4 + 2 × 8 = 20 bytes.
void AUElement::SaveState(CFMutableDataRef data) const {
  std::vector<AudioUnitParameterID> list(mNumIndexed + kMaxExtraParameters);
  const UInt32 n = GetParameterList(list.data(), UInt32(list.size()));
  AppendBigEndian32(data, n);
  for (UInt32 i = 0; i < n; ++i) {
    Float32 v = 0.0f;
    GetParameter(list[i], v);
    UInt32 bits;
    // The float's bit pattern is copied, not converted, so RestoreState gets back exactly the same
    // value.
    std::memcpy(&bits, &v, 4);
    AppendBigEndian32(data, list[i]);
    AppendBigEndian32(data, bits);
  }
}

// Reads the block SaveState writes and returns the pointer just past it. It returns nullptr when
// the count is missing or the records would run past end. Each record goes through SetParameter,
// so an unknown id takes a free extra slot, and ids beyond the free slots are dropped without an
// error. CheckState looks for these cases without changing the store.
const UInt8 *AUElement::RestoreState(const UInt8 *state, const UInt8 *end) {
  if (!state || end - state < 4)
    return nullptr;
  UInt32 count = ReadBigEndian32(state);
  state += 4;
  // Each record is 8 bytes; refuse counts larger than the bytes that follow.
  if (UInt64(count) * 8 > UInt64(end - state))
    return nullptr;
  for (UInt32 i = 0; i < count; ++i) {
    AudioUnitParameterID id = ReadBigEndian32(state);
    UInt32 bits = ReadBigEndian32(state + 4);
    Float32 v;
    std::memcpy(&v, &bits, 4);
    SetParameter(id, v);
    state += 8;
  }
  return state;
}

// Walks the same layout as RestoreState but changes nothing. It returns nullptr with outResult set
// when a value is not finite, or when the new ids, each counted once, outnumber the free extra
// slots. On a layout error it returns nullptr and leaves outResult as it was.
const UInt8 *AUElement::CheckState(const UInt8 *state, const UInt8 *end,
                                   OSStatus &outResult) const {
  if (!state || end - state < 4)
    return nullptr;
  UInt32 count = ReadBigEndian32(state);
  state += 4;
  if (UInt64(count) * 8 > UInt64(end - state))
    return nullptr; // refused by RestoreState too: the block is skipped
  std::vector<AudioUnitParameterID> added;
  for (UInt32 i = 0; i < count; ++i, state += 8) {
    const AudioUnitParameterID id = ReadBigEndian32(state);
    UInt32 bits = ReadBigEndian32(state + 4);
    Float32 v;
    std::memcpy(&v, &bits, 4);
    if (!std::isfinite(v)) {
      outResult = kAudioUnitErr_InvalidPropertyValue;
      return nullptr;
    }
    // An id already held, or already counted in this block, needs no new slot. Example: with 2
    // free slots and new ids 7, 8, 7, 9, ids 7 and 8 are added and the second 7 is skipped. Then 9
    // finds added.size() at 2, which is >= 2, so the state is refused.
    if (!HasParameterID(id) && std::find(added.begin(), added.end(), id) == added.end()) {
      // More ids than the store has room for: the state is refused whole.
      if (added.size() >= FreeExtraParameters()) {
        outResult = kAudioUnitErr_InvalidPropertyValue;
        return nullptr;
      }
      added.push_back(id);
    }
  }
  return state;
}

// Retains the new name before releasing the old one, so passing the name already held does not
// free it in between. A null name clears the name.
void AUElement::SetName(CFStringRef name) {
  if (name)
    CFRetain(name);
  if (mElementName)
    CFRelease(mElementName);
  mElementName = name;
}

// -------------------------------------------------------------- AUIOElement

AUIOElement::AUIOElement(AUBase *audioUnit) : AUElement(audioUnit) {
  // The canonical format: 32-bit float, packed, non-interleaved, stereo, 44.1 kHz.
  mStreamFormat = {};
  mStreamFormat.mSampleRate = 44100.0;
  mStreamFormat.mFormatID = kAudioFormatLinearPCM;
  mStreamFormat.mFormatFlags =
      kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
  // The format is non-interleaved, so each buffer holds a single channel; a packet and a frame are
  // each one 4-byte float, not 8 bytes.
  mStreamFormat.mBytesPerPacket = 4;
  mStreamFormat.mFramesPerPacket = 1;
  mStreamFormat.mBytesPerFrame = 4;
  mStreamFormat.mChannelsPerFrame = 2;
  mStreamFormat.mBitsPerChannel = 32;
}

AUIOElement::~AUIOElement() { DeallocateBuffer(); }

// Takes the description as given, with no check. Buffers allocated earlier are left as they are
// until AllocateBuffer runs again.
OSStatus AUIOElement::SetStreamFormat(const AudioStreamBasicDescription &desc) {
  mStreamFormat = desc;
  return noErr;
}

// Allocates one zeroed block of channels × maxFrames floats, with channel i starting at i ×
// maxFrames. It also allocates a buffer list with one entry per channel, then hands the list to
// PrepareBuffer. Example: 2 channels and 512 frames make 1024 floats, with channel 1 starting at
// float 512.
void AUIOElement::AllocateBuffer(UInt32 maxFrames) {
  DeallocateBuffer();
  UInt32 channels = NumberChannels();
  mBufferMemory.assign(size_t(channels) * maxFrames, 0.0f);
  // AudioBufferListSize(channels) covers the header plus one entry per channel. This raw
  // allocation is matched by ::operator delete in DeallocateBuffer.
  mBufferList = static_cast<AudioBufferList *>(::operator new(AudioBufferListSize(channels)));
  mBufferList->mNumberBuffers = channels;
  mAllocatedBuffers = channels;
  mAllocatedFrames = maxFrames;
  PrepareBuffer(maxFrames);
}

void AUIOElement::DeallocateBuffer() {
  if (mBufferList)
    ::operator delete(mBufferList);
  mBufferList = nullptr;
  mBufferMemory.clear();
  // clear alone keeps the capacity; shrink_to_fit asks for the memory to be given back.
  mBufferMemory.shrink_to_fit();
  mAllocatedFrames = 0;
  mAllocatedBuffers = 0;
}

// Buffer i of the element's own memory, frames long (at most what is allocated).
AudioBuffer AUIOElement::OwnBuffer(UInt32 i, UInt32 frames) {
  // Each buffer holds one channel. Its byte size is the frame count, capped at the allocation,
  // times 4. Example: asking 1024 frames of a 512-frame allocation gives 2048 bytes.
  return {1, std::min(frames, mAllocatedFrames) * 4,
          mBufferMemory.data() + size_t(i) * mAllocatedFrames};
}

// Copies the caller's buffer entries over the list's first entries, at most as many as the list
// currently holds. Entries past that keep what they had. Throws -1 when no list is allocated.
void AUIOElement::SetBufferList(const AudioBufferList &abl) {
  if (!mBufferList)
    throw OSStatus(-1);
  UInt32 n = std::min(abl.mNumberBuffers, mBufferList->mNumberBuffers);
  for (UInt32 i = 0; i < n; ++i)
    mBufferList->mBuffers[i] = abl.mBuffers[i];
}

// Resets the list to the full allocated count. The first entries take the caller's buffers and the
// rest point at the element's own memory, so a caller with fewer buffers than channels still gets
// one buffer per channel. Example: with 2 allocated and 1 given, entry 0 is the caller's and entry
// 1 is own channel 1.
void AUIOElement::UseBuffers(const AudioBufferList &abl, UInt32 frames) {
  if (!mBufferList)
    throw OSStatus(-1);
  const UInt32 n = mAllocatedBuffers;
  mBufferList->mNumberBuffers = n;
  const UInt32 taken = std::min(abl.mNumberBuffers, n);
  for (UInt32 i = 0; i < n; ++i)
    mBufferList->mBuffers[i] = i < taken ? abl.mBuffers[i] : OwnBuffer(i, frames);
}

// ----------------------------------------------------------- AUInputElement

void AUInputElement::SetConnection(const AudioUnitConnection &conn) {
  // A connection with a source unit clears any render callback. A connection without a source
  // keeps the callback.
  mConnection = conn;
  if (conn.sourceAudioUnit)
    mCallback = {};
}

// A non-null proc clears the connection, and a null proc leaves the connection in place. Between
// this and SetConnection, the last input given a non-null source wins.
void AUInputElement::SetInputCallback(AURenderCallback proc, void *refCon) {
  mCallback.inputProc = proc;
  mCallback.inputProcRefCon = refCon;
  if (proc)
    mConnection = {};
}

// ------------------------------------------------------------------ AUScope

void AUScope::Initialize(AUBase *unit, AudioUnitScope scope, UInt32 numElements) {
  // Unit and scope are stored before sizing, because SetNumberOfElements asks the unit to create
  // each element for this scope.
  mUnit = unit;
  mScope = scope;
  SetNumberOfElements(numElements);
}

// Shrinks from the back and grows by asking the unit for an element with the next index, so
// existing elements keep their index and state. KeepBusZero runs after every call, even when n
// equals the current size.
void AUScope::SetNumberOfElements(UInt32 n) {
  while (mElements.size() > n)
    mElements.pop_back();
  while (mElements.size() < n)
    mElements.emplace_back(mUnit->CreateElement(mScope, (AudioUnitElement)mElements.size()));
  mUnit->KeepBusZero();
}
