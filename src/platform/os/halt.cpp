// Halt, the exit-procedure chain and the reason for a halt.

#include "platform/os/halt.h"

#include "platform/os/os.h"

ExitProcedure ExitProc = nullptr;

namespace {

// What Halt throws; only RunHalting catches it.
struct HaltRequest {
  int Code;
};

int CurrentExitCode = 0;
HaltReasonSink ReasonSink = nullptr;

}  // namespace

void Halt(int code) {
  CurrentExitCode = code;
  throw HaltRequest{code};
}

int ExitCode() { return CurrentExitCode; }

int RunHalting(const std::function<void()>& body) {
  try {
    body();
    CurrentExitCode = 0;
  } catch (const HaltRequest& halt) {
    CurrentExitCode = halt.Code;
  }
  return CurrentExitCode;
}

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
    ExitProc = nullptr;
    RunExitProcedure(next);
  }
}

void WriteStderrLine(const std::string& text) { OsWriteStderr(text + "\n"); }

void SetHaltReasonSink(HaltReasonSink sink) { ReasonSink = sink; }

void TellHaltReason(const std::string& line) {
  if (ReasonSink != nullptr) ReasonSink(line);
}

void ResetHalt() {
  ExitProc = nullptr;
  CurrentExitCode = 0;
}
