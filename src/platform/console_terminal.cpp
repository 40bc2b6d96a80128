// The console mirrored on the controlling terminal: raw mode, alternate
// screen, changed cells only, CP437 glyphs as UTF-8, and the key bytes.
// FIXME: a terminal smaller than 80x25 is drawn as if it were that size.

#include "platform/console_terminal.h"

#include "platform/cp437.h"
#include "platform/event_loop.h"
#include "platform/os.h"

namespace {

constexpr char RestoreSequence[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr int WriteWaitLimitMs = 2000;  // a terminal that reads nothing stops the mirror, not the program

struct TerminalState {
  int Fd{-1};
  std::string SavedSettings;
  bool ShadowValid{false};
  ScreenCells Shadow{};
  int Column{0};  // where the terminal's cursor is; 0 when not known
  int Row{0};
  int Attr{-1};           // attribute in force on the terminal; -1 not known
  int CursorVisible{-1};  // -1 not known
};

TerminalState Term;
volatile int SignalSafeFd = -1;  // the fd the emergency restore may use

// PC colour order (blue, green, cyan, red, ...) to the ANSI order (red,
// green, yellow, blue, ...).
constexpr int AnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A write the terminal cannot take at once waits in the event loop, so
// the host lines go on meanwhile.
void WriteAll(const std::string& bytes) {
  size_t done = 0;
  int watch = 0;
  int64_t deadline = 0;
  while (done < bytes.size() && Term.Fd >= 0) {
    OsResult r = OsWrite(Term.Fd, reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done, false);
    if (r.Ok()) {
      done += size_t(r.Value);
      continue;
    }
    int64_t now = OsMonotonicMicros();
    if (watch == 0) {
      watch = LoopWatch(Term.Fd, POLLOUT, [](short) {});
      deadline = now + int64_t(WriteWaitLimitMs) * 1000;
    }
    if (!r.WouldBlock() || now >= deadline) {
      Term.ShadowValid = false;  // what the terminal shows is no longer known
      break;
    }
    LoopRunOnce(int((deadline - now + 999) / 1000));
  }
  LoopUnwatch(watch);
}

void MoveTo(std::string& out, int column, int row) {
  if (Term.Column == column && Term.Row == row) return;
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  Term.Column = column;
  Term.Row = row;
}

void DrawCell(std::string& out, const ScreenCellValue& cell, int column, int row) {
  MoveTo(out, column, row);
  if (Term.Attr != cell.Attr) {
    out += AttributeSgr(cell.Attr);
    Term.Attr = cell.Attr;
  }
  out += Cp437Utf8(cell.Char);
  // After the last column the terminal's cursor waits to wrap; where it
  // is then differs between terminals, so the next cell moves explicitly.
  Term.Column = column < ScreenColumns ? column + 1 : 0;
}

void DrawCells(std::string& out, const ScreenCells& cells) {
  for (int r = 0; r < ScreenRows; ++r) {
    for (int c = 0; c < ScreenColumns; ++c) {
      const ScreenCellValue& cell = cells[r][c];
      ScreenCellValue& shown = Term.Shadow[r][c];
      if (Term.ShadowValid && shown.Char == cell.Char && shown.Attr == cell.Attr) continue;
      DrawCell(out, cell, c + 1, r + 1);
      shown = cell;
    }
  }
  Term.ShadowValid = true;
}

}  // namespace

std::string AttributeSgr(uint8_t attr) {
  int foreground = attr & 7;
  bool bright = attr & 8;
  int background = (attr >> 4) & 7;
  std::string sgr = "\x1b[0;";
  if (bright) sgr += "1;";
  if (attr & 0x80) sgr += "5;";
  sgr += std::to_string(30 + AnsiOfPc[foreground]) + ";" + std::to_string(40 + AnsiOfPc[background]) + "m";
  return sgr;
}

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
  DrawCells(out, cells);
  // One bell is enough to hear; a burst of them would only queue up.
  if (bells > 0) out += '\a';
  MoveTo(out, column, row);
  if (Term.CursorVisible != int(cursorVisible)) {
    out += cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
    Term.CursorVisible = cursorVisible;
  }
  if (!out.empty()) WriteAll(out);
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
