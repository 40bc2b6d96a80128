#pragma once
// The program's life: start, halt, exit procedures and the one random
// generator. Halt is the only non-local exit of the program; RunProgram is
// the only place that catches it, which lets a test run many whole programs
// in one process.

#include <cstdint>
#include <string>
#include <vector>

using ProgramEntry = void (*)(const std::vector<std::string>& args);
using ExitProcedure = void (*)();

// The exit-procedure chain, DOS style: a procedure that installs itself
// saves the value it found and puts it back when it runs, so that the
// earlier procedure runs next. RunProgram runs the chain until it is empty.
extern ExitProcedure ExitProc;

std::vector<std::string> ArgumentsOf(int argc, char** argv);  // argv[1..]

// Resets every process-wide value (platform and, through the entry, the
// module), runs entry, runs the exit chain, and returns the exit code.
// A normal return from entry gives exit code 0.
int RunProgram(const std::vector<std::string>& args, ProgramEntry entry);

// Ends the program with the exit code; never returns. Safe inside exit
// procedures (the chain then goes on with the next procedure).
[[noreturn]] void Halt(int code);

// The exit code of the halt in progress (valid inside exit procedures).
int ExitCode();

// A line for whoever started the program, on its standard error: for the
// rare message that has no screen to go to.
void WriteStderrLine(const std::string& text);

// True once SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1 or SIGALRM arrived:
// a BBS signals its door that way when the caller hangs up or the node must
// be freed, so every host line then shows no carrier and the visit ends.
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT restore the terminal, let go
// of a lock held and end the program as they would have.)
bool HangupSignalled();
// The first of those signals to arrive, 0 before any, and its name
// ("SIGTERM").
int HangupSignal();
std::string SignalName(int number);
// The read end of the pipe a signal handler writes to, so that an idle
// poll wakes at once; -1 before RunProgram installed the handlers.
int SignalWakeFd();
// Empties that pipe after a poll saw it readable.
void DrainSignalWake();

// A setting of a whole number of seconds (0 to 999999) from the
// environment: fallback when it is not set; one that does not read is said
// on stderr and gives fallback too.
int32_t SecondsSetting(const char* name, int32_t fallback);

// A uniform draw from 0 to n - 1; Random(0) is 0.
uint32_t Random(uint32_t n);
// The same from the colour stream, where the random colours of the texts
// draw: the game's draws and a test's script of them never see these.
uint32_t ColourRandom(uint32_t n);

// Seeds the generator's two streams, the game's and the colours', from
// WARDWHISTLE_SEED (a decimal number) when set, otherwise from the time of
// day.
void SeedRandom();

// Test hook: the next game draws (Random, never ColourRandom) come from
// this list, in order, before the generator is used again. A scripted draw
// that is not below n is a test fault: it is reported on stderr and the
// program halts with code 250.
// Scripted draws are test configuration and survive RunProgram's reset.
void ScriptDraws(const std::vector<uint32_t>& draws);
size_t ScriptedDrawsLeft();
// Test hook: the game stream's next raw 64-bit outputs, in order, before its
// engine runs again (scripted draws above still come first). Lets a test
// offer the values that uniform drawing must throw away.
void ScriptRawDraws(const std::vector<uint64_t>& raw);
size_t ScriptedRawDrawsLeft();

// Clears every test hook of the platform (draws, fake clock, fake
// keyboard, the console's transcript, installed interrupt answers).
void ResetTestHooks();

// Platform resets, one per piece with process-wide state; RunProgram calls
// them all before the entry runs.
void ResetRuntime();
