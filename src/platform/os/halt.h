#pragma once
// The program's halt and its exit procedures. Halt is the only non-local
// exit of the program; RunHalting is the only place that catches it, which
// lets a test run many whole programs in one process.

#include <functional>
#include <string>

using ExitProcedure = void (*)();

// The exit-procedure chain, DOS style: a procedure that installs itself
// saves the value it found and puts it back when it runs, so that the
// earlier procedure runs next.
extern ExitProcedure ExitProc;

// Ends the program with the exit code; never returns. Safe inside exit
// procedures (the chain then goes on with the next procedure).
[[noreturn]] void Halt(int code);

// The exit code of the halt in progress (valid inside exit procedures).
int ExitCode();

// Runs body; the exit code it ended with: 0 when it returned, the halt's
// code when it halted.
int RunHalting(const std::function<void()>& body);
// Runs one procedure, a halt inside it giving the new exit code.
void RunExitProcedure(ExitProcedure procedure);
// Runs the chain until it is empty.
void RunExitChain();

// A line for whoever started the program, on its standard error, at once:
// for the rare message that has no screen to go to.
void WriteStderrLine(const std::string& text);

// A line a sysop must be able to read after the program has ended (why a
// file, a setting or a port stopped the visit). While the program draws
// its screen on the terminal that stderr also goes to, a line written
// there would be drawn over and wiped with the screen at the exit: it is
// kept then, and RunProgram writes the kept lines once the terminal is
// restored. Elsewhere (a file, a pipe, no screen) it is written at once.
void SayOnStderr(const std::string& line);
// Whether stderr is held now, as the program's top tells (wiring, which
// ResetHalt keeps); never held until one is registered.
using StderrHeldQuery = bool (*)();
void SetStderrHeldQuery(StderrHeldQuery query);
// Writes the kept lines, in the order they came, and forgets them.
void WriteKeptStderrLines();

// A line for the sysop on the local console (where the program's top
// registered a sink; nowhere before that) and on stderr (SayOnStderr).
using HaltReasonSink = void (*)(const std::string& line);
void SetHaltReasonSink(HaltReasonSink sink);
void TellSysop(const std::string& line);

void ResetHalt();
