// Audio data records of the platform: stream formats, buffer lists, time stamps.
#pragma once
#include <MacTypes.h>

typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

struct AudioStreamBasicDescription {
  Float64 mSampleRate;
  AudioFormatID mFormatID;
  AudioFormatFlags mFormatFlags;
  UInt32 mBytesPerPacket;
  UInt32 mFramesPerPacket;
  UInt32 mBytesPerFrame;
  UInt32 mChannelsPerFrame;
  UInt32 mBitsPerChannel;
  UInt32 mReserved;
};

enum : UInt32 {
  kAudioFormatLinearPCM = MakeFourCC("lpcm"),
  kAudioFormatFlagIsFloat = (1u << 0),
  kAudioFormatFlagIsBigEndian = (1u << 1),
  kAudioFormatFlagIsSignedInteger = (1u << 2),
  kAudioFormatFlagIsPacked = (1u << 3),
  kAudioFormatFlagIsAlignedHigh = (1u << 4),
  kAudioFormatFlagIsNonInterleaved = (1u << 5),
  kAudioFormatFlagsNativeEndian = 0,
  kAudioFormatFlagsNativeFloatPacked =
      kAudioFormatFlagIsFloat | kAudioFormatFlagsNativeEndian | kAudioFormatFlagIsPacked,
};

struct AudioBuffer {
  UInt32 mNumberChannels;
  UInt32 mDataByteSize;
  void *mData;
};

struct AudioBufferList {
  UInt32 mNumberBuffers;
  AudioBuffer mBuffers[1]; // really mNumberBuffers entries
};

// Bytes needed for a buffer list of n buffers.
inline size_t AudioBufferListSize(UInt32 n) {
  return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (n ? n : 1);
}

struct SMPTETime {
  SInt16 mSubframes;
  SInt16 mSubframeDivisor;
  UInt32 mCounter;
  UInt32 mType;
  UInt32 mFlags;
  SInt16 mHours;
  SInt16 mMinutes;
  SInt16 mSeconds;
  SInt16 mFrames;
};

struct AudioTimeStamp {
  Float64 mSampleTime;
  UInt64 mHostTime;
  Float64 mRateScalar;
  UInt64 mWordClockTime;
  SMPTETime mSMPTETime;
  UInt32 mFlags;
  UInt32 mReserved;
};

enum : UInt32 {
  kAudioTimeStampSampleTimeValid = (1u << 0),
  kAudioTimeStampHostTimeValid = (1u << 1),
};

// Fills a linear PCM description: float or signed integer samples, native or
// big endian, packed when every bit is valid, one buffer per channel when
// non-interleaved (a packet is then one channel's sample).
inline void FillOutASBDForLPCM(AudioStreamBasicDescription &outASBD, Float64 inSampleRate,
                               UInt32 inChannelsPerFrame, UInt32 inValidBitsPerChannel,
                               UInt32 inTotalBitsPerChannel, bool inIsFloat, bool inIsBigEndian,
                               bool inIsNonInterleaved = false) {
  outASBD = AudioStreamBasicDescription{};
  outASBD.mSampleRate = inSampleRate;
  outASBD.mFormatID = kAudioFormatLinearPCM;
  outASBD.mFormatFlags =
      (inIsFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
      (inIsBigEndian ? kAudioFormatFlagIsBigEndian : 0u) |
      (inValidBitsPerChannel == inTotalBitsPerChannel ? kAudioFormatFlagIsPacked
                                                      : kAudioFormatFlagIsAlignedHigh) |
      (inIsNonInterleaved ? kAudioFormatFlagIsNonInterleaved : 0u);
  UInt32 bytes = inTotalBitsPerChannel / 8 * (inIsNonInterleaved ? 1 : inChannelsPerFrame);
  outASBD.mBytesPerPacket = bytes;
  outASBD.mFramesPerPacket = 1;
  outASBD.mBytesPerFrame = bytes;
  outASBD.mChannelsPerFrame = inChannelsPerFrame;
  outASBD.mBitsPerChannel = inValidBitsPerChannel;
}
