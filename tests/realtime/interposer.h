// The real-time watch: this program's malloc, free, mutex locks, sleeps and
// writes are interposed (interposer.cpp), and while a RealtimeWatch is alive
// on a thread, every such call made by that thread is counted. Other threads
// and the time outside a watch are not counted.
#pragma once
#include <cctype>
#include <cstdint>
#include <string>

namespace rtwatch {

struct Counts {
  long allocations = 0; // malloc, calloc, realloc, aligned and memalign forms
  long frees = 0;
  long locks = 0;  // blocking mutex, read-write lock and condition waits
  long sleeps = 0; // nanosleep, clock_nanosleep, usleep, sleep
  long writes = 0; // write, writev, pwrite, the stdio writers, opening files

  long Total() const { return allocations + frees + locks + sleeps + writes; }
  Counts &operator+=(const Counts &c) {
    allocations += c.allocations;
    frees += c.frees;
    locks += c.locks;
    sleeps += c.sleeps;
    writes += c.writes;
    return *this;
  }
  std::string Describe() const {
    return std::to_string(allocations) + " allocations, " + std::to_string(frees) + " frees, " +
           std::to_string(locks) + " locks, " + std::to_string(sleeps) + " sleeps, " +
           std::to_string(writes) + " writes";
  }
};

// A scenario's name as a test's name: letters and digits, the rest '_'.
inline std::string TestName(std::string name) {
  for (char &ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch)))
      ch = '_';
  return name;
}

// Counts this thread's calls from construction to Stop() (or destruction).
class RealtimeWatch {
public:
  RealtimeWatch();
  ~RealtimeWatch();
  RealtimeWatch(const RealtimeWatch &) = delete;
  RealtimeWatch &operator=(const RealtimeWatch &) = delete;
  const Counts &Stop();

private:
  bool running_ = true;
};

} // namespace rtwatch
