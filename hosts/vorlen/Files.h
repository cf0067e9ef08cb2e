// Output files are written next to their destination under a temporary name
// and renamed into place only when complete, so a failure never leaves a
// partial or clobbered file behind.
#pragma once
#include <string>

namespace vorlen {

class AtomicOutput {
public:
  // Creates the temporary file in `path`'s folder; a CliError naming `path`
  // when the folder does not exist or cannot be written.
  explicit AtomicOutput(std::string path);
  ~AtomicOutput(); // removes the temporary file unless committed
  AtomicOutput(const AtomicOutput &) = delete;
  AtomicOutput &operator=(const AtomicOutput &) = delete;

  const std::string &TempPath() const { return temp_; }
  const std::string &FinalPath() const { return path_; }
  void Commit(); // renames the temporary file into place

private:
  std::string path_;
  std::string temp_;
  bool committed_ = false;
};

// The whole of a small file; a CliError naming it when it cannot be read or
// is longer than `limit` bytes.
std::string ReadSmallFile(const std::string &path, size_t limit);

} // namespace vorlen
