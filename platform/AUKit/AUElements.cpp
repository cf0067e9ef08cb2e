// Elements of the kit: parameter store, stream formats and bus buffers.
#include <AUKit/AUBase.h>
#include <AUKit/AUStateHelpers.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------- AUElement

AUElement::AUElement(AUBase *audioUnit) : mAudioUnit(audioUnit) {}

AUElement::~AUElement() {
  if (mElementName)
    CFRelease(mElementName);
}

bool AUElement::HasParameterID(AudioUnitParameterID id) const {
  return mParameters.find(id) != mParameters.end();
}

OSStatus AUElement::GetParameter(AudioUnitParameterID id, AudioUnitParameterValue &outValue) const {
  auto it = mParameters.find(id);
  if (it == mParameters.end())
    return kAudioUnitErr_InvalidParameter;
  outValue = it->second.load(std::memory_order_relaxed);
  return noErr;
}

void AUElement::SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) {
  auto it = mParameters.find(id);
  if (it != mParameters.end())
    it->second.store(value, std::memory_order_relaxed);
  else
    mParameters.emplace(std::piecewise_construct, std::forward_as_tuple(id),
                        std::forward_as_tuple(value));
}

void AUElement::GetParameterList(AudioUnitParameterID *outList) const {
  for (const auto &p : mParameters)
    *outList++ = p.first;
}

using austate::AppendBigEndian32;
using austate::ReadBigEndian32;

void AUElement::SaveState(CFMutableDataRef data) const {
  AppendBigEndian32(data, (UInt32)mParameters.size());
  for (const auto &p : mParameters) {
    AppendBigEndian32(data, p.first);
    Float32 v = p.second.load(std::memory_order_relaxed);
    UInt32 bits;
    std::memcpy(&bits, &v, 4);
    AppendBigEndian32(data, bits);
  }
}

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

const UInt8 *AUElement::CheckState(const UInt8 *state, const UInt8 *end,
                                   OSStatus &outResult) const {
  if (!state || end - state < 4)
    return nullptr;
  UInt32 count = ReadBigEndian32(state);
  state += 4;
  if (UInt64(count) * 8 > UInt64(end - state))
    return nullptr; // refused by RestoreState too: the block is skipped
  for (UInt32 i = 0; i < count; ++i, state += 8) {
    UInt32 bits = ReadBigEndian32(state + 4);
    Float32 v;
    std::memcpy(&v, &bits, 4);
    if (!std::isfinite(v)) {
      outResult = kAudioUnitErr_InvalidPropertyValue;
      return nullptr;
    }
  }
  return state;
}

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
  mStreamFormat.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
  mStreamFormat.mBytesPerPacket = 4;
  mStreamFormat.mFramesPerPacket = 1;
  mStreamFormat.mBytesPerFrame = 4;
  mStreamFormat.mChannelsPerFrame = 2;
  mStreamFormat.mBitsPerChannel = 32;
}

AUIOElement::~AUIOElement() { DeallocateBuffer(); }

OSStatus AUIOElement::SetStreamFormat(const AudioStreamBasicDescription &desc) {
  mStreamFormat = desc;
  return noErr;
}

void AUIOElement::AllocateBuffer(UInt32 maxFrames) {
  DeallocateBuffer();
  UInt32 channels = NumberChannels();
  mBufferMemory.assign(size_t(channels) * maxFrames, 0.0f);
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
  mBufferMemory.shrink_to_fit();
  mAllocatedFrames = 0;
  mAllocatedBuffers = 0;
}

AudioBufferList &AUIOElement::PrepareBuffer(UInt32 frames) {
  if (!mBufferList)
    throw OSStatus(-1);
  if (frames > mAllocatedFrames)
    frames = mAllocatedFrames;
  // A source may have changed the count during the previous pull.
  mBufferList->mNumberBuffers = mAllocatedBuffers;
  for (UInt32 i = 0; i < mBufferList->mNumberBuffers; ++i) {
    mBufferList->mBuffers[i].mNumberChannels = 1;
    mBufferList->mBuffers[i].mDataByteSize = frames * 4;
    mBufferList->mBuffers[i].mData = mBufferMemory.data() + size_t(i) * mAllocatedFrames;
  }
  return *mBufferList;
}

AudioBufferList &AUIOElement::GetBufferList() const {
  if (!mBufferList)
    throw OSStatus(-1);
  return *mBufferList;
}

void AUIOElement::SetBufferList(const AudioBufferList &abl) {
  if (!mBufferList)
    throw OSStatus(-1);
  UInt32 n = std::min(abl.mNumberBuffers, mBufferList->mNumberBuffers);
  for (UInt32 i = 0; i < n; ++i)
    mBufferList->mBuffers[i] = abl.mBuffers[i];
}

// ----------------------------------------------------------- AUInputElement

void AUInputElement::SetConnection(const AudioUnitConnection &conn) {
  mConnection = conn;
  if (conn.sourceAudioUnit)
    mCallback = {};
}

void AUInputElement::SetInputCallback(AURenderCallback proc, void *refCon) {
  mCallback.inputProc = proc;
  mCallback.inputProcRefCon = refCon;
  if (proc)
    mConnection = {};
}

OSStatus AUInputElement::PullInput(AudioUnitRenderActionFlags &ioActionFlags,
                                   const AudioTimeStamp &inTimeStamp, AudioUnitElement inElement,
                                   UInt32 nFrames) {
  if (!IsActive())
    return kAudioUnitErr_NoConnection;
  AudioBufferList &abl = PrepareBuffer(nFrames);
  OSStatus result;
  if (mCallback.inputProc)
    result = mCallback.inputProc(mCallback.inputProcRefCon, &ioActionFlags, &inTimeStamp, inElement,
                                 nFrames, &abl);
  else
    result = AudioUnitRender(mConnection.sourceAudioUnit, &ioActionFlags, &inTimeStamp,
                             mConnection.sourceOutputNumber, nFrames, &abl);
  if (result != noErr)
    return result;
  // A source may hand its own buffers, or fewer; they must cover the frames asked for.
  if (abl.mNumberBuffers > mAllocatedBuffers)
    return kAudioUnitErr_InvalidPropertyValue;
  for (UInt32 i = 0; i < abl.mNumberBuffers; ++i)
    if (!abl.mBuffers[i].mData || abl.mBuffers[i].mDataByteSize < nFrames * 4)
      return kAudioUnitErr_InvalidPropertyValue;
  return noErr;
}

// ------------------------------------------------------------------ AUScope

void AUScope::Initialize(AUBase *unit, AudioUnitScope scope, UInt32 numElements) {
  mUnit = unit;
  mScope = scope;
  SetNumberOfElements(numElements);
}

void AUScope::SetNumberOfElements(UInt32 n) {
  while (mElements.size() > n)
    mElements.pop_back();
  while (mElements.size() < n)
    mElements.emplace_back(mUnit->CreateElement(mScope, (AudioUnitElement)mElements.size()));
}
