// A caller's text buffer of a stated size with canary bytes behind it, for
// tests of texts written into callers' buffers: a writer that goes past the
// size changes a canary (and ASan sees a write past the canaries).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace testhost {

class GuardedText {
public:
  explicit GuardedText(size_t size) : size_(size), bytes_(size + kGuardBytes, kCanary) {}
  char *data() { return bytes_.data(); }
  // The text, or "<unterminated>" when no terminator lies within the size.
  std::string Text() const {
    if (!std::memchr(bytes_.data(), 0, size_))
      return "<unterminated>";
    return bytes_.data();
  }
  bool GuardIntact() const {
    return std::all_of(bytes_.begin() + std::ptrdiff_t(size_), bytes_.end(),
                       [](char c) { return c == kCanary; });
  }

private:
  static constexpr size_t kGuardBytes = 64;
  static constexpr char kCanary = 0x5A;
  size_t size_;
  std::vector<char> bytes_;
};

} // namespace testhost
