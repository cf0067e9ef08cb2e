// Starts a program for a test: posix_spawnp with args as its argv (args[0]
// its name, looked up on PATH), with the given file actions if any.
#pragma once

#include <cerrno>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <unistd.h> // environ
#include <vector>

namespace testsupport {

// The child's pid, or -1 with errno set when it could not be started.
inline pid_t Spawn(std::vector<std::string> args,
                   const posix_spawn_file_actions_t *actions = nullptr) {
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ);
  if (r != 0) {
    errno = r;
    return -1;
  }
  return pid;
}

} // namespace testsupport
