// The render path must not allocate. This file replaces the global allocation
// functions of the test program with counting versions (per thread), so a
// render call can be checked for allocations; a per-thread size limit makes
// large allocations fail, as they may when memory runs short.
#include "Plugin.h"
#include "support/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {
thread_local long gAllocations = 0;
thread_local std::size_t gLargestAllowed = SIZE_MAX;

void *CountedAlloc(std::size_t size) {
  ++gAllocations;
  if (size > gLargestAllowed)
    throw std::bad_alloc();
  if (void *p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}

void *CountedAlignedAlloc(std::size_t size, std::align_val_t align) {
  ++gAllocations;
  if (size > gLargestAllowed)
    throw std::bad_alloc();
  const auto a = static_cast<std::size_t>(align);
  const std::size_t rounded = (size + a - 1) / a * a;
  if (void *p = std::aligned_alloc(a, rounded ? rounded : a))
    return p;
  throw std::bad_alloc();
}
} // namespace

void *operator new(std::size_t size) { return CountedAlloc(size); }
void *operator new[](std::size_t size) { return CountedAlloc(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return CountedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return CountedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void *operator new(std::size_t size, std::align_val_t align) {
  return CountedAlignedAlloc(size, align);
}
void *operator new[](std::size_t size, std::align_val_t align) {
  return CountedAlignedAlloc(size, align);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

TEST(RenderAllocation, CounterSeesAllocations) {
  const long before = gAllocations;
  auto probe = std::make_unique<std::vector<int>>(100);
  EXPECT_GE(gAllocations - before, 2);
}

TEST(RenderAllocation, ResumeAllocatesRenderDoesNot) {
  auto p = std::make_unique<CPlugin>(nullptr);
  for (float rate : {44100.0f, 96000.0f}) {
    p->setSampleRate(rate);
    long before = gAllocations;
    p->resume();
    EXPECT_GT(gAllocations, before); // the tape model is built here

    std::vector<float> l(4096, 0.25f), r(4096, -0.25f), ol(4096), orr(4096);
    l[0] = 1.0f;
    float *in[2] = {l.data(), r.data()};
    float *out[2] = {ol.data(), orr.data()};
    for (int hack : {0, 1}) {
      p->setParameter(kHack, static_cast<float>(hack));
      p->setParameter(kHead1, 1.0f);
      before = gAllocations;
      for (int block = 0; block < 40; ++block)
        p->processReplacing(in, out, 4096);
      p->process(in, out, 512);
      p->processReplacing(in, in, 1000); // in place
      EXPECT_EQ(gAllocations, before);
    }
  }
}

// Renders two blocks of a click through an opened, prepared unit.
std::vector<float> RenderClick(AudioUnit unit) {
  struct Source {
    static OSStatus Fill(void *, AudioUnitRenderActionFlags *, const AudioTimeStamp *ts, UInt32,
                         UInt32 frames, AudioBufferList *io) {
      for (UInt32 c = 0; c < io->mNumberBuffers; ++c) {
        auto *d = static_cast<float *>(io->mBuffers[c].mData);
        std::fill(d, d + frames, 0.0f);
        if (ts->mSampleTime == 0)
          d[0] = 1.0f;
      }
      return noErr;
    }
  };
  AURenderCallbackStruct cb{&Source::Fill, nullptr};
  EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input,
                                 0, &cb, sizeof(cb)),
            noErr);
  std::vector<float> all;
  for (int b = 0; b < 40; ++b) {
    std::vector<float> l(1024), r(1024);
    std::vector<unsigned char> storage(AudioBufferListSize(2));
    auto *list = reinterpret_cast<AudioBufferList *>(storage.data());
    list->mNumberBuffers = 2;
    list->mBuffers[0] = {1, 4096, l.data()};
    list->mBuffers[1] = {1, 4096, r.data()};
    AudioTimeStamp ts{};
    ts.mSampleTime = 1024.0 * b;
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(AudioUnitRender(unit, &flags, &ts, 0, 1024, list), noErr);
    all.insert(all.end(), l.begin(), l.end());
  }
  return all;
}

// A preparation that runs out of memory leaves the unit without a tape; the
// values a host sets meanwhile are kept and sound once the tape is back.
TEST(RenderAllocation, ValuesSetWhileThePreparationFailedAreKept) {
  const float values[8] = {0.9f, 0.3f, 0.8f, 0.7f, 1.0f, 0.0f, 1.0f, 0.0f};
  testhost::Instance failed, plain;
  for (testhost::Instance *fx : {&failed, &plain}) {
    ASSERT_EQ(fx->status, noErr);
    ASSERT_EQ(AudioUnitInitialize(fx->unit), noErr);
  }
  // No allocation succeeds: a reset at the rate of the last preparation keeps
  // the tape's storage and allocates only the model's small parts.
  gLargestAllowed = 0;
  EXPECT_EQ(AudioUnitReset(failed.unit, kAudioUnitScope_Global, 0), memFullErr);
  gLargestAllowed = SIZE_MAX;
  ASSERT_FALSE(failed.Object<CPlugin>()->isPrepared());
  for (UInt32 i = 0; i < 8; ++i) {
    ASSERT_EQ(AudioUnitSetParameter(failed.unit, i, kAudioUnitScope_Global, 0, values[i], 0),
              noErr);
    float back = -1;
    ASSERT_EQ(AudioUnitGetParameter(failed.unit, i, kAudioUnitScope_Global, 0, &back), noErr);
    EXPECT_EQ(back, values[i]) << i;
  }
  std::srand(5);
  ASSERT_EQ(AudioUnitReset(failed.unit, kAudioUnitScope_Global, 0), noErr);
  std::srand(5);
  ASSERT_EQ(AudioUnitReset(plain.unit, kAudioUnitScope_Global, 0), noErr);
  for (UInt32 i = 0; i < 8; ++i)
    ASSERT_EQ(AudioUnitSetParameter(plain.unit, i, kAudioUnitScope_Global, 0, values[i], 0), noErr);
  const std::vector<float> a = RenderClick(failed.unit), b = RenderClick(plain.unit);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

// What a host calls on the render thread, the unit answers without
// allocating: scheduled events up to the list's room, then the render.
TEST(RenderAllocation, SchedulingAndRenderingThroughTheUnitAllocateNothing) {
  testhost::Instance fx;
  ASSERT_EQ(fx.status, noErr);
  ASSERT_EQ(AudioUnitInitialize(fx.unit), noErr);
  RenderClick(fx.unit); // sets the source up
  std::vector<AudioUnitParameterEvent> events(AUBase::kMaxScheduledEvents);
  for (UInt32 k = 0; k < events.size(); ++k) {
    AudioUnitParameterEvent &e = events[k];
    e = {};
    e.scope = kAudioUnitScope_Global;
    e.parameter = k % 4;
    e.eventType = k % 2 ? kParameterEvent_Immediate : kParameterEvent_Ramped;
    if (k % 2) {
      e.eventValues.immediate.bufferOffset = k;
      e.eventValues.immediate.value = 0.5f;
    } else {
      e.eventValues.ramp.startBufferOffset = SInt32(k);
      e.eventValues.ramp.durationInFrames = 512;
      e.eventValues.ramp.startValue = 0.2f;
      e.eventValues.ramp.endValue = 0.8f;
    }
  }
  std::vector<float> l(1024), r(1024);
  std::vector<unsigned char> storage(AudioBufferListSize(2));
  auto *list = reinterpret_cast<AudioBufferList *>(storage.data());
  const long before = gAllocations;
  for (int b = 0; b < 4; ++b) {
    ASSERT_EQ(AudioUnitScheduleParameters(fx.unit, events.data(), UInt32(events.size())), noErr);
    list->mNumberBuffers = 2;
    list->mBuffers[0] = {1, 4096, l.data()};
    list->mBuffers[1] = {1, 4096, r.data()};
    AudioTimeStamp ts{};
    ts.mSampleTime = 1e6 + 1024.0 * b;
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(AudioUnitRender(fx.unit, &flags, &ts, 0, 1024, list), noErr);
  }
  EXPECT_EQ(gAllocations, before);
}

} // namespace
