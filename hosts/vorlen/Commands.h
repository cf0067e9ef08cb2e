// The vorlen commands. Each takes its arguments after the command word and
// answers the exit status; failures are thrown as CliError.
#pragma once
#include <string>
#include <vector>

namespace vorlen {

using Args = std::vector<std::string>;

int RenderCommand(const Args &args, const std::string &component);
int DemoCommand(const Args &args, const std::string &component);
int InfoCommand(const Args &args, const std::string &component);
int PresetCommand(const Args &args, const std::string &component);
int EditCommand(const Args &args, const std::string &component);

} // namespace vorlen
