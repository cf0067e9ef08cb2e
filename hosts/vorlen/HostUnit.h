// The echo as this host sees it: the unit client opened from the component
// bundle, its failures ending the command as CliError, and what only the
// command line has: the default bundle, --set settings and preset files.
#pragma once
#include "UnitClient.h"

#include <VorlenIdentity.h>

#include <string>
#include <utility>
#include <vector>

namespace vorlen {

// The bundle used when --component is not given: Vorlen.component next to
// the executable (a build folder), else in ../lib/vorlen from it (an
// install); with neither, the install's path, which then fails to open.
// Never a path compiled in: an installed program must not reach a build tree.
std::string DefaultComponentPath();

// A failed status ends the command (status 1) with its message, after
// "context: " when a context is given.
void Check(const UnitStatus &status, const std::string &context = "");

// The unit client with the effect of a bundle open; a CliError naming the
// bundle when it cannot be.
class HostUnit : public UnitClient {
public:
  explicit HostUnit(const std::string &bundlePath);
};

// A parameter's value and the unit's state, or a CliError.
float ParameterValue(HostUnit &unit, AudioUnitParameterID id);
CFHolder<CFPropertyListRef> StateOf(HostUnit &unit);

// Parses "NAME=VALUE" settings against the unit and applies them in order.
// Values must be numbers from 0 to 1.
std::vector<std::pair<AudioUnitParameterID, float>>
ParseSettings(HostUnit &unit, const std::vector<std::string> &sets);
void ApplySettings(HostUnit &unit,
                   const std::vector<std::pair<AudioUnitParameterID, float>> &values);

// Property-list files: read (size-bounded) and written atomically (XML).
CFHolder<CFPropertyListRef> ReadPropertyListFile(const std::string &path);
void WritePropertyListFile(const std::string &path, CFPropertyListRef plist);

} // namespace vorlen
