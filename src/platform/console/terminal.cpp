// The console mirrored on the controlling terminal: raw mode, alternate
// screen, frames of changed cells only (render.h), and the key bytes. The
// terminal is the program's only while its foreground process group is
// the program's: it is looked at before every write, and a terminal that
// has gone to another job is let go without another byte or setting.

#include "platform/console/terminal.h"

#include "platform/console/render.h"
#include "platform/os/event_loop.h"
#include "platform/os/os.h"
#include "platform/os/signals.h"

namespace {

constexpr char RestoreSequence[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr int WriteWaitLimitMs = 2000;  // a terminal that reads nothing stops the mirror, not the program

struct TerminalState {
  int Fd{-1};
  bool Lost{false};  // another job has the terminal now
  std::string SavedSettings;
  TerminalShadow Shown;
  uint32_t WindowChangesFollowed{0};  // SIGWINCHs the model has taken the new size for
};

TerminalState Term;
volatile int SignalSafeFd = -1;  // the fd the emergency restore may use

// A write the terminal cannot take at once waits in the event loop, so
// the host lines go on meanwhile.
void WriteAll(const std::string& bytes) {
  if (Term.Lost || !OsTtyIsForeground(Term.Fd)) {
    Term.Lost = true;
    return;
  }
  if (!LoopWriteAll(Term.Fd, bytes, false, WriteWaitLimitMs))
    ForgetShadow(Term.Shown);  // what the terminal shows is no longer known
}

// The window's size read anew (at the open, and after every SIGWINCH): the
// next draw repaints the terminal whole.
void FollowResize() {
  Term.WindowChangesFollowed = WindowChanges();
  int columns = 0, rows = 0;
  OsTtyWindowSize(Term.Fd, columns, rows);
  ResizeShadow(Term.Shown, columns, rows);
}

// The controlling terminal, open, when it is the program's own; -1 when
// not. A terminal whose foreground is another job (the shell, or the job
// the program was started beside) is not the program's: taking it would
// stop the program (SIGTTOU), or draw over someone else's screen.
int OpenOwnTerminal() {
  OsResult r = OsOpenTty("/dev/tty");
  if (!r.Ok()) return -1;
  int fd = int(r.Value);
  if (OsIsTty(fd) && OsTtyIsForeground(fd)) return fd;
  OsClose(fd);
  return -1;
}

}  // namespace

bool TerminalOpen() {
  if (Term.Fd >= 0) return true;
  int fd = OpenOwnTerminal();
  if (fd < 0) return false;
  std::string saved;
  if (!OsMakeRaw(fd, saved).Ok()) {
    OsClose(fd);
    return false;
  }
  Term = TerminalState{};
  Term.Fd = fd;
  Term.SavedSettings = saved;
  SignalSafeFd = fd;
  WriteAll("\x1b[?1049h\x1b[0m\x1b[2J");
  FollowResize();
  return true;
}

bool ProbeTerminal(int& columns, int& rows) {
  int fd = OpenOwnTerminal();
  if (fd < 0) return false;
  bool sized = OsTtyWindowSize(fd, columns, rows).Ok();
  OsClose(fd);
  return sized;
}

void TerminalClose() {
  if (Term.Fd < 0) return;
  WriteAll(RestoreSequence);
  SignalSafeFd = -1;
  if (!Term.Lost) OsRestoreTty(Term.Fd, Term.SavedSettings);
  OsClose(Term.Fd);
  Term = TerminalState{};
}

bool TerminalAttached() { return Term.Fd >= 0; }

bool TerminalLost() { return Term.Fd >= 0 && Term.Lost; }

int TerminalFd() { return Term.Fd; }

void TerminalDraw(const ScreenCells& cells, int column, int row, bool cursorVisible, uint32_t bells) {
  if (Term.Fd < 0) return;
  if (WindowChanges() != Term.WindowChangesFollowed) FollowResize();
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
  // there was something to read. A read from a terminal another job has
  // fails (EIO, as SIGTTIN is ignored).
  if (!r.Ok() && !OsTtyIsForeground(Term.Fd)) Term.Lost = true;
  if (!r.Ok()) return r.WouldBlock();
  if (r.Value == 0) return false;
  bytes.append(reinterpret_cast<const char*>(buffer), size_t(r.Value));
  return true;
}

void TerminalEmergencyRestore() {
  int fd = SignalSafeFd;
  if (fd < 0) return;
  SignalSafeFd = -1;
  if (!OsTtyIsForeground(fd)) return;
  OsWrite(fd, reinterpret_cast<const uint8_t*>(RestoreSequence), sizeof RestoreSequence - 1, false);
  OsRestoreTty(fd, Term.SavedSettings);
}
