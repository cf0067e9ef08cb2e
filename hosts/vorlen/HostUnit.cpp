/*
 * Connects the command line to the unit client. It finds the effect's bundle, turns failed
 * statuses into command errors through Check, checks and applies --set values, and reads and
 * writes preset property lists. Presets are read through ReadSmallFile with a 4 MiB bound and
 * written through AtomicOutput, so a failed save leaves the previous file as it was.
 */
#include "HostUnit.h"

#include "Cli.h"
#include "Files.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vorlen {

namespace {

// Preset files are a few kilobytes; anything far larger is not one.
constexpr size_t kMaxPresetBytes = 4 << 20;

} // namespace

std::string DefaultComponentPath() {
  char exe[PATH_MAX];
  // readlink does not end the text with a zero, so one byte is left free for the zero written
  // below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0)
    return std::string(); // never a folder relative to the working one
  exe[n] = 0;
  std::string dir(exe);
  // The executable's folder: "/opt/x/bin/vorlen" gives "/opt/x/bin".
  dir = dir.substr(0, dir.find_last_of('/'));
  // Beside the program (a build folder), then where an install puts it; with
  // neither, the install's place, which the failure to open it then names.
  // Never a path of the build tree: an installed program must not reach it.
  const std::string installed = dir + "/" + VORLEN_INSTALLED_COMPONENT;
  // A candidate counts only if its Contents/Info.plist is readable. The first one found is
  // returned with symbolic links resolved, or as written when realpath fails.
  for (const std::string &candidate : {dir + "/Vorlen.component", installed})
    if (access((candidate + "/Contents/Info.plist").c_str(), R_OK) == 0) {
      char real[PATH_MAX];
      return realpath(candidate.c_str(), real) ? std::string(real) : candidate;
    }
  return installed;
}

void Check(const UnitStatus &status, const std::string &context) {
  if (!status.Ok())
    Failure(context.empty() ? status.Message() : context + ": " + status.Message());
}

HostUnit::HostUnit(const std::string &bundlePath) {
  Check(Open(bundlePath, {kVorlenType, kVorlenSubType, kVorlenManufacturer, 0, 0}));
}

float ParameterValue(HostUnit &unit, AudioUnitParameterID id) {
  AudioUnitParameterValue v = 0;
  if (OSStatus r = unit.GetParameter(id, v))
    Failure("parameter " + std::to_string(id) + ": cannot be read (" + DescribeError(r) + ")");
  return v;
}

CFHolder<CFPropertyListRef> StateOf(HostUnit &unit) {
  CFHolder<CFPropertyListRef> state;
  Check(unit.CopyState(state));
  return state;
}

std::vector<std::pair<AudioUnitParameterID, float>>
ParseSettings(HostUnit &unit, const std::vector<std::string> &sets) {
  std::vector<std::pair<AudioUnitParameterID, float>> out;
  for (const std::string &s : sets) {
    // The text is split at the first '=': "Gain 1=0.5" gives the name "Gain 1" and the value
    // "0.5". An empty name, as in "=0.5", is rejected.
    size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0)
      UsageError("--set " + s + ": expected NAME=VALUE");
    std::string name = s.substr(0, eq), text = s.substr(eq + 1);
    const UnitClient::Parameter *p = nullptr;
    const UnitStatus found = unit.FindParameter(name, p);
    if (!found.Ok())
      UsageError("--set " + s + ": " + found.Message());
    auto v = ParseDouble(text);
    if (!v)
      UsageError("--set " + s + ": '" + text + "' is not a number");
    if (*v < 0.0 || *v > 1.0)
      UsageError("--set " + s + ": value must be from 0 to 1");
    // Every setting is checked before the list is returned, so one bad --set ends the command
    // before ApplySettings changes the unit.
    out.emplace_back(p->id, static_cast<float>(*v));
  }
  return out;
}

void ApplySettings(HostUnit &unit,
                   const std::vector<std::pair<AudioUnitParameterID, float>> &values) {
  // Settings are applied in command-line order, so when a parameter is set twice the last value
  // wins.
  for (const auto &[id, v] : values)
    if (OSStatus r = unit.SetParameter(id, v))
      Failure("parameter " + std::to_string(id) + ": the unit refuses " + std::to_string(v) + " (" +
              DescribeError(r) + ")");
}

CFHolder<CFPropertyListRef> ReadPropertyListFile(const std::string &path) {
  std::string bytes = ReadSmallFile(path, kMaxPresetBytes);
  // An empty file gets its own message here before the property-list parser ever sees it.
  if (bytes.empty())
    Failure(path + ": empty file, not a preset");
  CFHolder<CFPropertyListRef> plist;
  Check(ReadPropertyList(bytes.data(), bytes.size(), plist), path);
  return plist;
}

void WritePropertyListFile(const std::string &path, CFPropertyListRef plist) {
  // AtomicOutput is created first, so a missing or unwritable folder is reported before the state
  // is serialised.
  AtomicOutput out(path);
  CFHolder<CFDataRef> data;
  Check(WritePropertyListXml(plist, data), path);
  FILE *f = std::fopen(out.TempPath().c_str(), "wb");
  if (!f)
    Failure(path + ": cannot write");
  size_t n = static_cast<size_t>(CFDataGetLength(data.get()));
  bool ok = std::fwrite(CFDataGetBytePtr(data.get()), 1, n, f) == n;
  // The fclose result is checked as well, because buffered data may only fail to reach the file
  // when it is flushed. On any error Commit is not reached and the old file stays.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok)
    Failure(path + ": write error");
  out.Commit();
}

} // namespace vorlen
