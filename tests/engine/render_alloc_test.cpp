// The render path must not allocate. This file replaces the global allocation
// functions of the test program with counting versions (per thread), so a
// render call can be checked for allocations.
#include "Plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {
thread_local long gAllocations = 0;

void *CountedAlloc(std::size_t size) {
  ++gAllocations;
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void *CountedAlignedAlloc(std::size_t size, std::align_val_t align) {
  ++gAllocations;
  const auto a = static_cast<std::size_t>(align);
  const std::size_t rounded = (size + a - 1) / a * a;
  if (void *p = std::aligned_alloc(a, rounded ? rounded : a)) return p;
  throw std::bad_alloc();
}
}  // namespace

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
    EXPECT_GT(gAllocations, before);  // the tape model is built here

    std::vector<float> l(4096, 0.25f), r(4096, -0.25f), ol(4096), orr(4096);
    l[0] = 1.0f;
    float *in[2] = {l.data(), r.data()};
    float *out[2] = {ol.data(), orr.data()};
    for (int hack : {0, 1}) {
      p->setParameter(kHack, static_cast<float>(hack));
      p->setParameter(kHead1, 1.0f);
      before = gAllocations;
      for (int block = 0; block < 40; ++block) p->processReplacing(in, out, 4096);
      p->process(in, out, 512);
      p->processReplacing(in, in, 1000);  // in place
      EXPECT_EQ(gAllocations, before);
    }
  }
}

}  // namespace
