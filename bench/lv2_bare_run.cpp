// The echo's bare cost, measured the way lv2bench measures a plug-in, so that
// bench/lv2-compare can set the two side by side: the effect alone (no Audio
// Unit API, no LV2), 48 kHz, silent input as lv2bench gives, FRAMES frames in
// calls of BLOCK, elapsed (monotonic clock) time of the run loop: run it
// on a quiet machine. Prints
// "BLOCK FRAMES SECONDS bare".
#include "Plugin.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fputs("usage: lv2_bare_run BLOCK FRAMES\n", stderr);
    return 2;
  }
  const long block = std::atol(argv[1]), frames = std::atol(argv[2]);
  if (block <= 0 || frames <= 0) {
    std::fputs("lv2_bare_run: BLOCK and FRAMES must be positive numbers\n", stderr);
    return 2;
  }
  auto plugin = std::make_unique<CPlugin>(nullptr);
  plugin->setSampleRate(48000.0f);
  plugin->setBlockSize(SInt32(block));
  plugin->resume();
  const size_t n = static_cast<size_t>(block);
  std::vector<float> in(n, 0.0f), outL(n), outR(n);
  float *inputs[2] = {in.data(), in.data()};
  float *outputs[2] = {outL.data(), outR.data()};

  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (long done = 0; done < frames; done += block)
    plugin->processReplacing(inputs, outputs,
                             SInt32(frames - done < block ? frames - done : block));
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const double seconds = double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec);
  std::printf("%ld %ld %.6f bare\n", block, frames, seconds);
  return 0;
}
