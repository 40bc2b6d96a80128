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

// A line for whoever started the program, on its standard error: for the
// rare message that has no screen to go to.
void WriteStderrLine(const std::string& text);

// The line that tells the sysop why the program is about to halt ("Cannot
// write PATH: reason"), said where the program's top registered (the local
// console); nowhere before that.
using HaltReasonSink = void (*)(const std::string& line);
void SetHaltReasonSink(HaltReasonSink sink);
void TellHaltReason(const std::string& line);

void ResetHalt();
