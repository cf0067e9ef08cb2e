/*
 * Writes output through a hidden temporary file in the destination's folder, which Commit renames
 * over the target, so readers see either the old file or the whole new one. Until Commit runs, the
 * destructor deletes the temporary file. The constructor checks the folder and target before
 * anything is written, and ReadSmallFile reads a whole file up to a size bound.
 */
#include "Files.h"

#include "Cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorlen {

namespace {

// The folder part of a path: "out.png" gives ".", "/out.png" gives "/" and "a/b/out.png" gives
// "a/b".
std::string FolderOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

AtomicOutput::AtomicOutput(std::string path) : path_(std::move(path)) {
  if (path_.empty() || path_.back() == '/')
    UsageError("'" + path_ + "': not a file name");
  std::string folder = FolderOf(path_);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0)
    Failure(path_ + ": folder " + folder + " does not exist");
  if (!S_ISDIR(st.st_mode))
    Failure(path_ + ": " + folder + " is not a folder");
  struct stat target {};
  if (stat(path_.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
    Failure(path_ + ": is a folder");
  // A hidden name beside the target, such as "a/.out.png.vorlen-XXXXXX", keeps the temporary file
  // on the same file system, so the later rename replaces the target in one step; mkstemp fills in
  // the six X's.
  std::string pattern = folder + "/." + BaseOf(path_) + ".vorlen-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  int fd = mkstemp(buf.data());
  if (fd < 0)
    Failure(path_ + ": cannot write in " + folder + ": " + std::strerror(errno));
  // mkstemp makes the file private; give it the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  // The umask can only be read by setting it, hence the set-and-restore just above; with the
  // common 022 this gives 0644.
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temp_ = buf.data();
}

AtomicOutput::~AtomicOutput() {
  if (!committed_ && !temp_.empty())
    unlink(temp_.c_str());
}

void AtomicOutput::Commit() {
  // If the rename fails, committed_ stays false and the destructor removes the temporary file, so
  // any old target is left in place.
  if (std::rename(temp_.c_str(), path_.c_str()) != 0)
    Failure(path_ + ": cannot rename the finished file into place: " + std::strerror(errno));
  committed_ = true;
}

std::string ReadSmallFile(const std::string &path, size_t limit) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f)
    Failure(path + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    Failure(path + ": is a folder");
  }
  std::string data;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    data.append(chunk, n);
    // The limit is checked after each 64 KiB chunk, so at most one chunk past the limit is held
    // before the failure.
    if (data.size() > limit) {
      std::fclose(f);
      Failure(path + ": too large (more than " + std::to_string(limit) + " bytes)");
    }
  }
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad)
    Failure(path + ": read error");
  return data;
}

} // namespace vorlen
