/*
 * Error reporting and argument parsing for the command-line host. UsageError and Failure throw
 * CliError with exit status 2 and 1, while Warning only prints to stderr. Options::Parse walks the
 * arguments once, collecting positionals and passing each recognised option with its value to the
 * handler. ParseDouble, ParseInteger and Lower check and normalise option values.
 */
#include "Cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vorlen {

void UsageError(const std::string &message) { throw CliError{2, message}; }
void Failure(const std::string &message) { throw CliError{1, message}; }
void Warning(const std::string &message) {
  std::fprintf(stderr, "vorlen: warning: %s\n", message.c_str());
}

Options::Options(std::string command, std::vector<std::string> args)
    : command_(std::move(command)), args_(std::move(args)) {}

void Options::Parse(const std::vector<std::string> &withValue,
                    const std::vector<std::string> &flags,
                    const std::function<void(const std::string &, const std::string &)> &handle) {
  bool onlyPositional = false;
  for (size_t i = 0; i < args_.size(); ++i) {
    const std::string &a = args_[i];
    // A lone "-" is too short to be an option and stays positional, as does everything after "--".
    if (onlyPositional || a.size() < 2 || a[0] != '-') {
      positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyPositional = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      help_ = true;
      continue;
    }
    std::string name = a, value;
    bool inlineValue = false;
    // Only long options take "name=value"; "-x=1" is looked up whole and so is unknown.
    if (size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    // Flags are matched before options with values, so a name in both lists acts as a flag.
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      if (inlineValue)
        UsageError(name + ": takes no value");
      handle(name, "");
    } else if (std::find(withValue.begin(), withValue.end(), name) != withValue.end()) {
      if (!inlineValue) {
        if (i + 1 >= args_.size())
          UsageError(name + ": needs a value");
        // The next argument is taken as the value even when it begins with "-".
        value = args_[++i];
      }
      handle(name, value);
    } else {
      UsageError(name + ": unknown option of '" + command_ + "' (see vorlen " + command_ +
                 " --help)");
    }
  }
}

std::optional<double> ParseDouble(const std::string &text) {
  // Leading space is refused because strtod would skip it; trailing text, out-of-range values, and
  // the infinities and NaNs that strtod accepts are refused too.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  errno = 0;
  char *end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

std::optional<long long> ParseInteger(const std::string &text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  errno = 0;
  char *end = nullptr;
  // Base 10 only, so "0x10" stops at the "x" and is refused.
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size())
    return std::nullopt;
  return v;
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

} // namespace vorlen
