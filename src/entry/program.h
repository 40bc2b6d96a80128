#pragma once
// Program entry and the run modes.

#include <string>
#include <vector>

// The module's entry: resets the module's state; runs the sysop's tools
// for "--attach NODE [DIRECTORY]" and "--nodes [DIRECTORY]"; prints the
// usage for "--help" and the version for "--version" (exit code 0), and
// the usage on stderr for any other first argument starting with "--"
// (exit code 2). Otherwise starts the console and serial layer, detects
// the multitasker, seeds the generator, then runs a visit (one or more
// arguments, its console served on the node's socket) or the installer
// (none).
void ProgramMain(const std::vector<std::string>& args);

// Every module piece's reset, in one place.
void ResetModuleState();
