// The engineer's verbs on one camera: dump, erase, strings and version. Each is
// a thin call of the camera facade on the camera the command line chooses, with its
// progress and current step on an app::Console and an exit code per outcome (the table
// in tools/ToolCommand.h).
//
// The Subcommand records (kDumpCommand ...) run on the process's standard console;
// the Run functions take the console so that tests can watch what a run shows.
#pragma once

#include <ostream>

#include "app/Console.h"
#include "tools/ToolCommand.h"

namespace fw::tool {

int RunDownload(const Args& args, std::ostream& out, std::ostream& err, app::Console& console);
int RunDump(const Args& args, std::ostream& out, std::ostream& err, app::Console& console);
int RunErase(const Args& args, std::ostream& out, std::ostream& err, app::Console& console);
int RunStrings(const Args& args, std::ostream& out, std::ostream& err, app::Console& console);
int RunVersion(const Args& args, std::ostream& out, std::ostream& err, app::Console& console);

}  // namespace fw::tool
