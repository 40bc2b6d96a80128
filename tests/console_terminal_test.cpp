// The console on a real (pseudo) terminal: the mirror of changed cells,
// its keys, the restore; whose terminal it is (a background job's is not
// the program's, a terminal the shell takes back is given up, and
// WARDWHISTLE_CONSOLE); and terminals of every size.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <utility>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/terminal.h"
#include "platform/console/test_seam.h"
#include "platform/os/halt.h"
#include "platform/runtime/runtime.h"
#include "support/frame_screen.h"
#include "support/harness.h"

namespace {

int GoPipe[2] = {-1, -1};

void WaitForGo() {
  char c;
  while (read(GoPipe[0], &c, 1) < 0) {
  }
}

// Reads from the pty master until marker has arrived (or the child is gone).
std::string ReadUntil(int master, const std::string& marker, std::string& all) {
  size_t from = all.size();
  char buffer[4096];
  while (all.find(marker, from) == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, size_t(n));
  }
  return all.substr(from);
}

// A child process makes the pty its controlling terminal and runs the
// console on it; the test plays the terminal on the master side.
class TerminalMirror : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pipe(GoPipe), 0);
  }
  void TearDown() override {
    if (master >= 0) close(master);
    close(GoPipe[0]);
    close(GoPipe[1]);
  }
  void Go() { ASSERT_EQ(write(GoPipe[1], "g", 1), 1); }
  // The program in a child, with the pty as its controlling terminal and
  // its stderr in a file of the test's; console is WARDWHISTLE_CONSOLE.
  int Run(ProgramEntry entry, const char* console = nullptr) {
    pid_t child = fork();
    if (child == 0) {
      close(master);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      StartProgram(entry, console);
    }
    close(slave);
    return child;
  }
  [[noreturn]] void StartProgram(ProgramEntry entry, const char* console) {
    for (const char* n : {"WARDWHISTLE_COM1", "WARDWHISTLE_COM2", "WARDWHISTLE_COM3", "WARDWHISTLE_COM4"}) {
      unsetenv(n);
    }
    if (console != nullptr) setenv("WARDWHISTLE_CONSOLE", console, 1);
    int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    ResetTestHooks();
    DetachTerminalForTests(false);
    _exit(RunProgram({}, entry));
  }
  // What is still to be read from the master once the program has ended.
  std::string Rest() {
    std::string rest;
    char buffer[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) return rest;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return rest;
      rest.append(buffer, size_t(n));
    }
  }
  int Finish(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int master{-1}, slave{-1};
  TempDir dir;
  std::string stderrFile{dir.File("stderr")};
};

void DrawTwoFramesThenReadKeys(const std::vector<std::string>&) {
  ConsoleStart();
  SetTextAttr(0x1E);
  ConsoleWrite("\x01\xc9");
  FlushConsole();
  WaitForGo();
  GotoXY(10, 5);
  SetTextAttr(0x07);
  ConsoleWrite("Z");
  SetCursorShape(0x20, 0);
  FlushConsole();
  WaitForGo();
  uint8_t a = ReadKey(), b = ReadKey(), c = ReadKey(), d = ReadKey();
  Halt(a == 0 && b == 59 && c == 'q' && d == 27 ? 7 : 8);
}

TEST_F(TerminalMirror, DrawsChangedCellsOnlyReadsKeysAndRestoresTheTerminal) {
  pid_t child = Run(DrawTwoFramesThenReadKeys);
  std::string all;
  std::string first = ReadUntil(master, "\x1b[?25h", all);
  EXPECT_NE(first.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(first.find("\x1b[0;1;33;44m\xe2\x98\xba\xe2\x95\x94\x1b[0;37;40m "), std::string::npos);
  EXPECT_NE(first.find("\x1b[1;3H\x1b[?25h"), std::string::npos);  // the cursor after the two glyphs
  Go();
  std::string second = ReadUntil(master, "\x1b[?25l", all);
  // One cell, no colour change (the terminal is already grey on black).
  EXPECT_EQ(second, "\x1b[5;10HZ\x1b[?25l");
  Go();
  ASSERT_EQ(write(master, "\x1bOPq\x1b", 5), 5);  // F1, q, and a lone ESC
  std::string rest = ReadUntil(master, "\x1b[?1049l", all);
  EXPECT_NE(rest.find("\x1b[?25h\x1b[?1049l"), std::string::npos);
  EXPECT_EQ(Finish(child), 7);
}

void ChangeColoursOnly(const std::vector<std::string>&) {
  ConsoleStart();
  SetTextAttr(0x07);
  ConsoleWrite("ABCD");
  FlushConsole();
  WaitForGo();
  // The same characters again, each but C in another attribute, and a new
  // character in the same attribute after them.
  GotoXY(1, 1);
  for (auto [glyph, attr] : {std::pair{'A', 0x0F}, {'B', 0x17}, {'C', 0x07}, {'D', 0x87}, {'X', 0x07}}) {
    SetTextAttr(uint8_t(attr));
    ConsoleWrite(std::string(1, glyph));
  }
  SetCursorShape(0x20, 0);
  FlushConsole();
  WaitForGo();
  Halt(7);
}

TEST_F(TerminalMirror, ACellWhoseColourAloneChangedIsRedrawn) {
  pid_t child = Run(ChangeColoursOnly);
  std::string all;
  ReadUntil(master, "\x1b[?25h", all);
  Go();
  std::string second = ReadUntil(master, "\x1b[?25l", all);
  // Bright, background and blink changes each redraw their cell; C stays.
  EXPECT_EQ(second,
            "\x1b[1;1H\x1b[0;1;37;40mA\x1b[0;37;44mB"
            "\x1b[1;4H\x1b[0;5;37;40mD\x1b[0;37;40mX\x1b[?25l");
  Go();
  ReadUntil(master, "\x1b[?1049l", all);
  EXPECT_EQ(Finish(child), 7);
}

void WaitForAKeyThatNeverComes(const std::vector<std::string>&) {
  ConsoleStart();
  FlushConsole();
  uint8_t key = ReadKey();
  Halt(key == 13 && KeyboardGone() ? 5 : 6);
}

TEST_F(TerminalMirror, AClosedTerminalEndsTheWaitWithEnter) {
  pid_t child = Run(WaitForAKeyThatNeverComes);
  std::string all;
  ReadUntil(master, "\x1b[?25h", all);
  close(master);
  master = -1;
  EXPECT_EQ(Finish(child), 5);
}


// ---- whose terminal ----

void DrawOnce(const std::vector<std::string>&) {
  ConsoleStart();
  ConsoleWrite("drawn");
  FlushConsole();
  Halt(TerminalAttached() ? 8 : 7);
}

TEST_F(TerminalMirror, WardwhistleConsoleNoneLeavesTheTerminalAlone) {
  EXPECT_EQ(Finish(Run(DrawOnce, "none")), 7);
  EXPECT_EQ(Rest(), "");
  EXPECT_EQ(ReadFileBytes(stderrFile), "");
}

TEST_F(TerminalMirror, AWardwhistleConsoleThatDoesNotReadIsSaidAndTheTerminalTaken) {
  // Each pass runs on a pty of its own, SetUp's closed first.
  close(master);
  close(slave);
  master = -1;
  for (const char* console : {"tty", "TTY", "off"}) {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Finish(Run(DrawOnce, console)), 8) << console;
    EXPECT_NE(Rest().find("drawn"), std::string::npos) << console;
    std::string said = ReadFileBytes(stderrFile);
    if (std::string(console) == "tty") {
      EXPECT_EQ(said, "") << console;
    } else {
      EXPECT_EQ(said, "WARDWHISTLE_CONSOLE \"" + std::string(console) + "\" is neither tty nor none; using tty\n");
    }
    close(master);
    master = -1;
  }
}

// The test plays a shell with job control: a session leader on the pty
// starts the program as a job in a process group of its own, in the
// foreground or the background, with TOSTOP set (a write from the
// background would stop the job), and on the test's word takes the
// terminal back as a shell does. Its exit code is the job's, or 99 when
// the job was stopped.
class JobControl : public TerminalMirror {
 protected:
  void SetUp() override {
    TerminalMirror::SetUp();
    ASSERT_EQ(pipe(command), 0);
    ASSERT_EQ(pipe(done), 0);
  }
  void TearDown() override {
    for (int fd : {command[0], command[1], done[0], done[1]}) close(fd);
    TerminalMirror::TearDown();
  }
  pid_t RunAsJob(ProgramEntry entry, bool foreground) {
    pid_t shell = fork();
    if (shell == 0) {
      close(master);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      termios t{};
      tcgetattr(slave, &t);
      t.c_lflag |= TOSTOP;
      tcsetattr(slave, TCSANOW, &t);
      signal(SIGTTOU, SIG_IGN);  // as a shell does around tcsetpgrp
      int started[2];
      if (pipe(started) != 0) _exit(97);
      pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_DFL);  // the job starts with what a shell gives it
        char c;
        if (read(started[0], &c, 1) != 1) _exit(98);
        StartProgram(entry, nullptr);
      }
      setpgid(job, job);
      if (foreground) tcsetpgrp(slave, job);
      if (write(started[1], "s", 1) != 1) _exit(97);
      char word = 0;
      while (read(command[0], &word, 1) == 1 && word == 'b') {
        tcsetpgrp(slave, getpgrp());
        if (write(done[1], "k", 1) != 1) _exit(97);
      }
      int status = 0;
      waitpid(job, &status, WUNTRACED);
      if (WIFSTOPPED(status)) {
        kill(job, SIGKILL);
        _exit(99);
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 96);
    }
    close(slave);
    return shell;
  }
  // The shell takes the terminal back and puts the job in the background.
  void Background() {
    ASSERT_EQ(write(command[1], "b", 1), 1);
    char c;
    ASSERT_EQ(read(done[0], &c, 1), 1);
  }
  void LetTheJobEnd() { ASSERT_EQ(write(command[1], "w", 1), 1); }
  int command[2]{-1, -1};
  int done[2]{-1, -1};
};

TEST_F(JobControl, StartedInTheBackgroundItNeverTakesTheTerminalNorStops) {
  pid_t shell = RunAsJob(DrawOnce, false);
  LetTheJobEnd();
  EXPECT_EQ(Finish(shell), 7);
  EXPECT_EQ(Rest(), "");
  // Nor set: the shell's terminal is as the shell left it, not raw.
  termios t{};
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_TRUE((t.c_lflag & ICANON) && (t.c_lflag & ECHO)) << std::hex << t.c_lflag;
}

void DrawThenDrawAgain(const std::vector<std::string>&) {
  ConsoleStart();
  ConsoleWrite("first");
  FlushConsole();
  WaitForGo();
  ConsoleWrite(" second");
  FlushConsole();
  bool given = !TerminalAttached();
  uint8_t key = ReadKey();  // no terminal's keys now: Enter at once
  Halt(given && key == 13 ? 7 : 8);
}

TEST_F(JobControl, ATerminalTheShellTakesBackIsGivenUpWithoutAnotherByte) {
  pid_t shell = RunAsJob(DrawThenDrawAgain, true);
  std::string all;
  std::string first = ReadUntil(master, "first", all);
  ASSERT_NE(first.find("\x1b[?1049h"), std::string::npos);
  Background();
  Go();
  LetTheJobEnd();
  EXPECT_EQ(Finish(shell), 7);
  std::string rest = all.substr(all.find("first") + 5) + Rest();
  EXPECT_EQ(rest.find("second"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("\x1b[?1049l"), std::string::npos) << "restored on the shell's screen";
}

// ---- terminals of every size ----

void DrawAndFollowResizes(const std::vector<std::string>&) {
  ConsoleStart();
  FillWithAPattern();
  FlushConsole();
  while (ReadKey() != 'q') {
  }
  Halt(7);
}

// Reads what the terminal gets into screen until done holds (or 20 s pass).
bool FeedUntil(int master, FrameScreen& screen, const std::function<bool()>& done) {
  char buffer[65536];
  while (!done()) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return false;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen.Feed(std::string(buffer, size_t(n)));
  }
  return true;
}

void SetSize(int fd, int columns, int rows) {
  winsize size{};
  size.ws_col = uint16_t(columns);
  size.ws_row = uint16_t(rows);
  ASSERT_EQ(ioctl(fd, TIOCSWINSZ, &size), 0);
}

TEST_F(TerminalMirror, ATerminalOfAnySizeAndEveryResizeRepaintedWhole) {
  // The screen the child draws, drawn here too to compare with.
  DetachTerminalForTests(true);
  ResetConsole();
  FillWithAPattern();
  SetSize(master, 100, 30);
  pid_t child = Run(DrawAndFollowResizes);
  FrameScreen terminal(100, 30);
  EXPECT_TRUE(FeedUntil(master, terminal, [&] { return terminal.ShowsTheConsole(); }));
  for (auto [columns, rows] : {std::pair{60, 20}, {80, 25}, {100, 30}, {79, 24}}) {
    int clears = terminal.Clears();
    terminal.Resize(columns, rows);
    SetSize(master, columns, rows);  // the kernel tells the child with SIGWINCH
    EXPECT_TRUE(FeedUntil(master, terminal, [&] { return terminal.Clears() > clears && terminal.ShowsTheConsole(); }))
        << columns << "x" << rows;
    if (terminal.Small()) {
      EXPECT_EQ(terminal.RowText(rows).substr(0, 20), "The screen is 80x25,") << columns << "x" << rows;
    }
  }
  ASSERT_EQ(write(master, "q", 1), 1);
  EXPECT_EQ(Finish(child), 7);
}

}  // namespace
