// The console mirrored on the controlling terminal: raw mode, alternate
// screen, frames of changed cells only (console_render), and the key bytes.
// FIXME: a terminal smaller than 80x25 is drawn as if it were that size.

#include "platform/console/terminal.h"

#include "platform/os/event_loop.h"
#include "platform/os/os.h"

namespace {

constexpr char RestoreSequence[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr int WriteWaitLimitMs = 2000;  // a terminal that reads nothing stops the mirror, not the program

struct TerminalState {
  int Fd{-1};
  std::string SavedSettings;
  TerminalShadow Shown;
};

TerminalState Term;
volatile int SignalSafeFd = -1;  // the fd the emergency restore may use

// A write the terminal cannot take at once waits in the event loop, so
// the host lines go on meanwhile.
void WriteAll(const std::string& bytes) {
  if (!LoopWriteAll(Term.Fd, bytes, false, WriteWaitLimitMs))
    Term.Shown.Valid = false;  // what the terminal shows is no longer known
}

}  // namespace

bool TerminalOpen() {
  if (Term.Fd >= 0) return true;
  OsResult r = OsOpenTty("/dev/tty");
  if (!r.Ok()) return false;
  int fd = int(r.Value);
  std::string saved;
  if (!OsIsTty(fd) || !OsMakeRaw(fd, saved).Ok()) {
    OsClose(fd);
    return false;
  }
  Term = TerminalState{};
  Term.Fd = fd;
  Term.SavedSettings = saved;
  SignalSafeFd = fd;
  WriteAll("\x1b[?1049h\x1b[0m\x1b[2J");
  return true;
}

void TerminalClose() {
  if (Term.Fd < 0) return;
  WriteAll(RestoreSequence);
  SignalSafeFd = -1;
  OsRestoreTty(Term.Fd, Term.SavedSettings);
  OsClose(Term.Fd);
  Term = TerminalState{};
}

bool TerminalAttached() { return Term.Fd >= 0; }

int TerminalFd() { return Term.Fd; }

void TerminalDraw(const ScreenCells& cells, int column, int row, bool cursorVisible, uint32_t bells) {
  if (Term.Fd < 0) return;
  std::string out;
  RenderFrame(Term.Shown, cells, column, row, cursorVisible, bells, out);
  if (!out.empty()) WriteAll(out);
}

void TerminalWriteRaw(const std::string& bytes) {
  if (Term.Fd >= 0 && !bytes.empty()) WriteAll(bytes);
}

bool TerminalReadInput(short revents, std::string& bytes) {
  if (Term.Fd < 0) return false;
  if (revents & POLLNVAL) return false;
  bool hungUp = revents & (POLLHUP | POLLERR);
  if (!(revents & POLLIN)) return !hungUp;
  uint8_t buffer[256];
  OsResult r = OsRead(Term.Fd, buffer, sizeof buffer);
  // A raw terminal reads 0 bytes only when its input has ended: poll said
  // there was something to read.
  if (!r.Ok()) return r.WouldBlock();
  if (r.Value == 0) return false;
  bytes.append(reinterpret_cast<const char*>(buffer), size_t(r.Value));
  return true;
}

void TerminalEmergencyRestore() {
  int fd = SignalSafeFd;
  if (fd < 0) return;
  SignalSafeFd = -1;
  OsWrite(fd, reinterpret_cast<const uint8_t*>(RestoreSequence), sizeof RestoreSequence - 1, false);
  OsRestoreTty(fd, Term.SavedSettings);
}
