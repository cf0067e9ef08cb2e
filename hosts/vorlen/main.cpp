// vorlen: a command-line host for the Vorlen tape echo. It loads
// Vorlen.component through the Component Manager and drives the unit through
// the Audio Unit C API: render files, make the demo, show what a host sees,
// and read and write preset files.
#include "Cli.h"
#include "Commands.h"
#include "HostUnit.h"

#include <VorlenIdentity.h>

#include <cstdio>
#include <exception>
#include <new>

namespace {

// Printed to standard output for --help, -h and the help command, and to standard error (with
// status 2) when no command word is given.
const char *kHelp =
    "usage: vorlen [--component PATH] COMMAND [ARGS]\n"
    "\n"
    "Puts audio through the Vorlen tape echo.\n"
    "\n"
    "commands:\n"
    "  render IN OUT [options]    render an audio file through the echo\n"
    "  demo [OUT.wav]             render a built-in example; writes OUT and OUT.png\n"
    "  info [--json]              what a host sees of the unit\n"
    "  preset show FILE           the keys and parameter values of a preset file\n"
    "  preset make FILE [--set NAME=VALUE]...   write a preset file from settings\n"
    "  edit [STATE.aupreset]      the panel in a window; closing it saves STATE\n"
    "  edit --screenshot OUT.png  draw the panel into a picture\n"
    "\n"
    "  --component PATH           the Vorlen.component bundle to load\n"
    "                             (default: next to this program, else ../lib/vorlen)\n"
    "  --version                  this program's release and the component version\n"
    "                             it was built with\n"
    "\n"
    "'vorlen COMMAND --help' describes a command.\n";

} // namespace

int main(int argc, char **argv) {
  using namespace vorlen;
  Args args(argv + 1, argv + argc);
  std::string component;
  std::string command;
  try {
    // Options before the command word: --component, --help.
    size_t i = 0;
    // The prefix test stops the loop at the first word not starting with '-', which becomes the
    // command; a lone "-" counts as an option and is refused as unknown.
    while (i < args.size() && args[i].rfind("-", 0) == 0) {
      if (args[i] == "--help" || args[i] == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
      }
      if (args[i] == "--version") {
        // The version is read as packed bytes: bits above 16 give the first number, the next byte
        // the second, the low byte the third, so 0x010203 prints as 1.2.3.
        std::printf("vorlen %s (component %u.%u.%u)\n", VORLEN_RELEASE_VERSION,
                    unsigned(kVorlenVersion >> 16), unsigned(kVorlenVersion >> 8 & 255),
                    unsigned(kVorlenVersion & 255));
        return 0;
      }
      if (args[i] == "--component") {
        if (i + 1 >= args.size())
          UsageError("--component: needs a path");
        component = args[i + 1];
        i += 2;
      } else if (args[i].rfind("--component=", 0) == 0) {
        // 12 is the length of "--component=", so "--component=/x/V.component" yields
        // "/x/V.component".
        component = args[i].substr(12);
        ++i;
      } else {
        UsageError(args[i] + ": unknown option (see vorlen --help)");
      }
    }
    if (i >= args.size()) {
      std::fputs(kHelp, stderr);
      return 2;
    }
    command = args[i];
    // Everything after the command word goes to the command, minus any --component options taken
    // out below.
    Args rest(args.begin() + static_cast<long>(i) + 1, args.end());
    // --component may also follow the command word.
    for (size_t j = 0; j < rest.size(); ++j) {
      // Words after "--" belong to the command even if they read as --component.
      if (rest[j] == "--")
        break;
      // A trailing "--component" with no path is left in rest for the command to handle.
      if (rest[j] == "--component" && j + 1 < rest.size()) {
        component = rest[j + 1];
        // After erasing, --j makes the loop's ++j look again at the same index, which now holds
        // the next word; at j == 0 the unsigned wrap and increment land back on 0.
        rest.erase(rest.begin() + static_cast<long>(j), rest.begin() + static_cast<long>(j) + 2);
        --j;
      } else if (rest[j].rfind("--component=", 0) == 0) {
        component = rest[j].substr(12);
        rest.erase(rest.begin() + static_cast<long>(j));
        --j;
      }
    }
    // The last --component given wins; an empty one, as from "--component=", falls back to the
    // default path.
    if (component.empty())
      component = DefaultComponentPath();

    if (command == "render")
      return RenderCommand(rest, component);
    if (command == "demo")
      return DemoCommand(rest, component);
    if (command == "info")
      return InfoCommand(rest, component);
    if (command == "preset")
      return PresetCommand(rest, component);
    if (command == "edit")
      return EditCommand(rest, component);
    if (command == "help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    UsageError("'" + command + "': unknown command (see vorlen --help)");
  } catch (const CliError &e) {
    // Prefixes the command when one was read, e.g. "vorlen render: ...", and exits with the
    // error's own status.
    std::fprintf(stderr, "vorlen%s%s: %s\n", command.empty() ? "" : " ", command.c_str(),
                 e.message.c_str());
    return e.status;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "vorlen: out of memory\n");
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vorlen: %s\n", e.what());
    return 1;
  }
}
