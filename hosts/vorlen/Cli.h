// Command-line plumbing of the vorlen host: the error a command ends with,
// a small option reader, and number parsing that refuses what is not a number.
#pragma once
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlen {

// A command's end other than success: one line of text and the exit status
// (2 for a usage error, 1 for a failure).
struct CliError {
  int status;
  std::string message;
};

[[noreturn]] void UsageError(const std::string &message);
[[noreturn]] void Failure(const std::string &message);
void Warning(const std::string &message);

// Reads "--name VALUE", "--name=VALUE", flags and positional arguments.
class Options {
public:
  Options(std::string command, std::vector<std::string> args);

  // Reads all arguments: for each option, calls handle(name, value); an
  // option not in `withValue` or `flags` is a usage error.
  void Parse(const std::vector<std::string> &withValue, const std::vector<std::string> &flags,
             const std::function<void(const std::string &name, const std::string &value)> &handle);
  const std::vector<std::string> &Positional() const { return positional_; }
  bool HelpAsked() const { return help_; }

private:
  std::string command_;
  std::vector<std::string> args_;
  std::vector<std::string> positional_;
  bool help_ = false;
};

// Strict parsers: the whole text must be the number.
std::optional<double> ParseDouble(const std::string &text);
std::optional<long long> ParseInteger(const std::string &text);

std::string Lower(std::string s);

} // namespace vorlen
