// Halt, the exit-procedure chain and the reason for a halt.

#include "platform/os/halt.h"

#include <vector>

#include "platform/os/os.h"

ExitProcedure ExitProc = nullptr;

namespace {

// What Halt throws; only RunHalting catches it.
struct HaltRequest {
  int Code;
};

int CurrentExitCode = 0;
HaltReasonSink ReasonSink = nullptr;
StderrHeldQuery StderrHeld = nullptr;
std::vector<std::string> KeptStderrLines;

}  // namespace

// The code is stored before the throw, so destructors run by the unwinding already see it in
// ExitCode().
void Halt(int code) {
  CurrentExitCode = code;
  throw HaltRequest{code};
}

int ExitCode() { return CurrentExitCode; }

int RunHalting(const std::function<void()>& body) {
  try {
    body();
    // A normal return counts as success, even if an earlier halt left another code.
    CurrentExitCode = 0;
  } catch (const HaltRequest& halt) {
    CurrentExitCode = halt.Code;
  }
  return CurrentExitCode;
}

// A Halt inside a procedure ends only that procedure; its code replaces the current one and the
// chain goes on.
void RunExitProcedure(ExitProcedure procedure) {
  try {
    procedure();
  } catch (const HaltRequest& halt) {
    CurrentExitCode = halt.Code;
  }
}

void RunExitChain() {
  while (ExitProc != nullptr) {
    ExitProcedure next = ExitProc;
    // Cleared before the call, so that a procedure continues the chain by setting ExitProc again,
    // and the loop ends when none does.
    ExitProc = nullptr;
    RunExitProcedure(next);
  }
}

void WriteStderrLine(const std::string& text) { OsWriteStderr(text + "\n"); }

void SayOnStderr(const std::string& line) {
  if (StderrHeld != nullptr && StderrHeld())
    KeptStderrLines.push_back(line);
  else
    WriteStderrLine(line);
}

void SetStderrHeldQuery(StderrHeldQuery query) { StderrHeld = query; }

void WriteKeptStderrLines() {
  std::vector<std::string> lines;
  // Emptied before writing; the lines then bypass SayOnStderr, which could hold them again.
  lines.swap(KeptStderrLines);
  for (const std::string& line : lines) WriteStderrLine(line);
}

void SetHaltReasonSink(HaltReasonSink sink) { ReasonSink = sink; }

void TellSysop(const std::string& line) {
  if (ReasonSink != nullptr) ReasonSink(line);
  SayOnStderr(line);
}

// The reason sink and the held query stay installed; kept lines are dropped unwritten.
void ResetHalt() {
  ExitProc = nullptr;
  CurrentExitCode = 0;
  KeptStderrLines.clear();
}
