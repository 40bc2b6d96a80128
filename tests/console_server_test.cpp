// The console's socket: its file, the peers it lets in, the frames an
// attached console gets (read back into a screen to compare with the
// console's own), its keys, the sizes of its terminal, the status request,
// and whom each end trusts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "door/node_status.h"
#include "platform/console/client.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/keys.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/server.h"
#include "platform/console/socket_file.h"
#include "platform/console/trust.h"
#include "platform/pc/bios.h"
#include "platform/runtime/runtime.h"
#include "support/frame_screen.h"
#include "support/harness.h"

namespace {

// ---- a peer ----

int Connect(const std::string& name) {
  // The returned descriptor belongs to the caller, and -1 means nobody accepted the connection. A
  // bare name such as "wardwhistle.1" is looked up in the working directory, so the fixture's
  // ScopedCwd must be in force.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Only the characters are copied. The terminating NUL comes from the zeroed address, so name
  // must be shorter than sun_path.
  std::memcpy(address.sun_path, name.c_str(), name.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A failed assertion leaves only this function, not the test that called it. A short write counts
// as a failure too.
void Send(int fd, const std::string& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

// What has arrived within milliseconds; an empty string when nothing did.
std::string Receive(int fd, int milliseconds = 0) {
  std::string all;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Only the wait for the first bytes may last. After that it takes what is already there, so
    // the result can end in the middle of a frame and callers add up several calls. End of file
    // also ends the loop, and an empty result does not tell a closed peer from a silent one.
    if (poll(&p, 1, all.empty() ? milliseconds : 0) <= 0) return all;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return all;
    all.append(buffer, size_t(n));
  }
}

bool Closed(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  // End of file shows as a readable descriptor whose read gives 0. A byte still unread makes this
  // false, so take the whole answer first. No idle wait runs here, so the server must have closed
  // its end without needing another turn.
  return poll(&p, 1, 2000) == 1 && read(fd, &c, 1) == 0;
}

// Runs idle waits (which serve the socket) until done holds, at most 200.
bool ServeUntil(const std::function<bool()>& done) {
  // The condition is tested before each wait and once more after the last, up to 201 times. Most
  // conditions passed in read from the socket as they are tested, so they must gather what they
  // receive instead of expecting it in one call.
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    IdleWait(10);
  }
  return done();
}

class ConsoleServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetTestHooks(); }
  void TearDown() override { ResetTestHooks(); }
  // The order of these two members matters: cwd is built from dir, and being destroyed first it
  // leaves the directory before dir goes.
  TempDir dir;
  ScopedCwd cwd{dir.Path()};
};

std::vector<StatusField> SampleStatus() {
  return {{"node", "1"}, {"caller", "Nora Night"}, {"location", "lob\nby"}};
}

// Attaches a peer and waits for its "ok".
int Attach() {
  // Call it inside RunBody after a successful ConsoleServerStart, since the answer comes only
  // while idle waits run. Failures here are not fatal, so a descriptor is returned even then, and
  // the caller closes it.
  int fd = Connect("wardwhistle.1");
  EXPECT_GE(fd, 0);
  Send(fd, AttachRequest);
  std::string answer;
  EXPECT_TRUE(ServeUntil([&] { return (answer += Receive(fd)).size() >= 3; }));
  EXPECT_EQ(answer, "ok\n");  // the first frame comes at the next flush, not before
  return fd;
}

TEST(ConsoleSocketName, NamedAfterTheNodeWithinTheAddressLimit) {
  struct Case {
    std::string Node;
    std::string Name;
  };
  // The prefix "wardwhistle." is 12 bytes, so a node of 95 characters gives 107 and just leaves
  // room for the NUL in the 108 bytes of sun_path. One of 96 does not fit and gives the empty
  // name, as do an empty node and one with a path in it.
  const Case cases[] = {
      {"1", "wardwhistle.1"},
      {"Ab", "wardwhistle.Ab"},
      {"", ""},
      {"../1", ""},
      {std::string(95, 'n'), "wardwhistle." + std::string(95, 'n')},  // 107 bytes and the NUL
      {std::string(96, 'n'), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ConsoleSocketName(c.Node), c.Name) << c.Node;
}

TEST_F(ConsoleServerTest, ServesOnASocketOfMode0600ThatIsRemovedAtTheEnd) {
  RunBody([] {
    ASSERT_TRUE(ConsoleServerStart("1", SampleStatus));
    struct stat st{};
    ASSERT_EQ(lstat("wardwhistle.1", &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 07777 takes in the setuid, setgid and sticky bits, so none of those may be set
    // either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
  });
  EXPECT_FALSE(PathExists(dir.File("wardwhistle.1")));
}

// Binding creates the file, and closing the descriptor does not remove it. That is how a socket
// file outlives its process.
int BoundSocket() {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, "wardwhistle.1");
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

TEST_F(ConsoleServerTest, WhatIsLeftInThePlaceOfTheSocket) {
  struct Case {
    const char* What;
    std::function<int()> Leave;  // returns a descriptor to keep open, or -1
    bool Served;
  };
  const Case cases[] = {
      {"a socket of a visit that died", [] {
         close(BoundSocket());  // bound, never listening: nobody answers
         return -1;
       }, true},
      {"a socket a visit still answers on", [] {
         int fd = BoundSocket();
         // Nobody calls accept, yet a connect succeeds because the kernel completes it into the
         // backlog. That is enough for this socket to count as answered.
         EXPECT_EQ(listen(fd, 1), 0);
         return fd;
       }, false},
      {"a file", [] {
         WriteFileBytes("wardwhistle.1", "mine");
         return -1;
       }, false},
  };
  for (const Case& c : cases) {
    int kept = c.Leave();
    struct stat before{};
    // The inode is noted before the start, so that a file removed and made again under the same
    // name would be noticed below.
    ASSERT_EQ(lstat("wardwhistle.1", &before), 0);
    RunBody([&] {
      EXPECT_EQ(ConsoleServerStart("1", nullptr), c.Served) << c.What;
      EXPECT_EQ(ConsoleServerRunning(), c.Served) << c.What;
      struct stat now{};
      ASSERT_EQ(lstat("wardwhistle.1", &now), 0) << c.What;
      if (c.Served) {
        int peer = Connect("wardwhistle.1");
        EXPECT_GE(peer, 0) << c.What;
        close(peer);
      } else {
        EXPECT_EQ(now.st_ino, before.st_ino) << c.What;
      }
    });
    // Only a socket this visit made is removed at its end.
    EXPECT_EQ(PathExists(dir.File("wardwhistle.1")), !c.Served) << c.What;
    // The descriptor stays open through the run so the listening socket keeps answering. The name
    // is then freed for the next case, whose bind would otherwise fail.
    if (kept >= 0) close(kept);
    unlink("wardwhistle.1");
  }
}

TEST_F(ConsoleServerTest, AnAttachedConsoleSeesTheScreenWholeThenItsChanges) {
  RunBody([] {
    ASSERT_TRUE(ConsoleServerStart("1", nullptr));
    SetTextAttr(0x1E);
    ConsoleWrite("\x01 Wardwhistle \xC9\xCD\xBB");
    int peer = Attach();
    FrameScreen seen;
    std::string first;
    // There is no FlushConsole call here: the idle waits inside ServeUntil bring the first frame.
    ASSERT_TRUE(ServeUntil([&] { return !(first += Receive(peer)).empty(); }));
    seen.Feed(first);
    EXPECT_TRUE(seen.ShowsTheConsole());
    EXPECT_GT(first.size(), size_t(ScreenRows * ScreenColumns));  // every cell

    GotoXY(10, 20);
    SetTextAttr(0x8C);  // blinking light red on black
    ConsoleWrite("Z\a");
    SetCursorShape(0x20, 0);
    FlushConsole();
    std::string second = Receive(peer, 2000);
    // The position is sent row first, so column 10 of row 20 becomes 20;10. Attribute 0x8C splits
    // into blink (5), bright (1), red (31) and black behind (40). The bell follows the glyph, and
    // the cursor shape 0x20 arrives as the sequence that hides the cursor.
    EXPECT_EQ(second, "\x1b[20;10H\x1b[0;1;5;31;40mZ\a\x1b[?25l");
    seen.Feed(second);
    EXPECT_TRUE(seen.ShowsTheConsole());
    EXPECT_FALSE(seen.CursorVisible());
    EXPECT_EQ(seen.Bells(), 1);
    FlushConsole();
    EXPECT_EQ(Receive(peer), "");  // nothing changed, nothing sent
    close(peer);
  });
}

TEST_F(ConsoleServerTest, AnAttachedConsoleGetsFramesForTheSizeItsTerminalReports) {
  RunBody([] {
    ASSERT_TRUE(ConsoleServerStart("1", nullptr));
    FillWithAPattern();
    int peer = Connect("wardwhistle.1");
    // The size goes with the request, as the attach sends it.
    Send(peer, std::string(AttachRequest) + SizeReport(100, 30));
    FrameScreen seen(100, 30);
    std::string answer;
    ASSERT_TRUE(ServeUntil([&] { return (answer += Receive(peer)).size() > 3; }));
    ASSERT_EQ(answer.substr(0, 3), "ok\n");
    // Bytes after the three of "ok\n" already belong to the first frame. Dropping them would leave
    // the screen rebuilt here incomplete.
    seen.Feed(answer.substr(3));
    ASSERT_TRUE(ServeUntil([&] {
      seen.Feed(Receive(peer));
      return seen.ShowsTheConsole();
    }));
    for (auto [columns, rows] : {std::pair{60, 20}, {80, 25}, {132, 43}}) {
      seen.Resize(columns, rows);
      // The count is taken before the report is sent. ShowsTheConsole alone could be satisfied
      // without a full repaint, so a further clear is asked for as well.
      int clears = seen.Clears();
      Send(peer, SizeReport(columns, rows));
      // Repainted whole: cleared first.
      EXPECT_TRUE(ServeUntil([&] {
        seen.Feed(Receive(peer));
        return seen.ShowsTheConsole() && seen.Clears() > clears;
      })) << columns << "x" << rows;
      if (seen.Small()) {
        // On a terminal smaller than the screen, the last row holds a notice; its first 20
        // characters are compared.
        EXPECT_EQ(seen.RowText(rows).substr(0, 20), "The screen is 80x25,");
      }
    }
    EXPECT_FALSE(KeyPressed()) << "a size report read as keys";
    close(peer);
  });
}

TEST_F(ConsoleServerTest, TwoConsolesSeeTheSameScreen) {
  RunBody([] {
    ASSERT_TRUE(ConsoleServerStart("1", nullptr));
    int first = Attach();
    ConsoleWrite("before the second");
    FlushConsole();
    // The text before this attach has already been flushed, so the second console can match only
    // if it is sent the whole screen and not just later changes.
    int second = Attach();
    ConsoleWrite(" and after");
    FrameScreen a, b;
    ASSERT_TRUE(ServeUntil([&] {
      a.Feed(Receive(first));
      b.Feed(Receive(second));
      return a.ShowsTheConsole() && b.ShowsTheConsole();
    }));
    EXPECT_EQ(ConsoleServerAttachedCount(), 2u);
    close(first);
    close(second);
    EXPECT_TRUE(ServeUntil([] { return ConsoleServerAttachedCount() == 0; }));
  });
}

TEST_F(ConsoleServerTest, KeysTypedOnAnAttachedConsoleActAsTheLocalKeyboard) {
  RunBody([] {
    ASSERT_TRUE(ConsoleServerStart("1", nullptr));
    int peer = Attach();
    // F10 (xterm), q, F1 (Linux console), an arrow, a glyph typed as UTF-8.
    Send(peer, "\x1b[21~q\x1b[[A\x1bOA\xe2\x95\x94");
    // Special keys read as a zero and then a code: F10 gives 0, 68, F1 gives 0, 59 and the up
    // arrow 0, 72. The three UTF-8 bytes become the single code page 437 byte 0xC9. The braces
    // keep the zeros, which a plain string literal would end at.
    const std::string expected{'\0', char(68), 'q', '\0', char(59), '\0', char(72), char(0xC9)};
    std::string keys;
    ASSERT_TRUE(ServeUntil([&] {
      while (KeyPressed()) keys += char(ReadKey());
      return keys.size() >= expected.size();
    }));
    EXPECT_EQ(keys, expected);
    // A lone ESC is the Escape key once nothing follows it for a while.
    Send(peer, "\x1b");
    ASSERT_TRUE(ServeUntil([] { return KeyPressed(); }));
    EXPECT_EQ(ReadKey(), 27);
    close(peer);
  });
}

TEST_F(ConsoleServerTest, AConsoleThatReadsNothingNeverHoldsUpTheVisit) {
  RunBody([] {
    ASSERT_TRUE(ConsoleServerStart("1", nullptr));
    int peer = Attach();
    // A thousand frames of a whole changed screen each: far more than a
    // socket holds, so the visit would stop if a write could block.
    size_t produced = 0;
    for (int frame = 0; frame < 1000; ++frame) {
      SetWindow(1, 1, ScreenColumns, ScreenRows);
      // The attribute runs from 1 to 127 and then starts again at 1, so it differs from one frame
      // to the next and each cleared cell changes. The blink bit 0x80 is never set.
      SetTextAttr(uint8_t(frame % 0x7F + 1));
      ClearWindow();
      ConsoleWrite("frame " + std::to_string(frame));
      // One byte a cell is a low estimate, as it leaves out colour and cursor sequences.
      produced += ScreenRows * ScreenColumns;
      IdleWait(0);
    }
    FrameScreen seen;
    std::string received;
    ASSERT_TRUE(ServeUntil([&] {
      std::string more = Receive(peer, 5);
      received += more;
      seen.Feed(more);
      return seen.ShowsTheConsole();
    }));
    EXPECT_LT(received.size(), produced);  // frames it was behind on were never made
    close(peer);
  });
}

TEST_F(ConsoleServerTest, AStatusRequestIsAnsweredWithTheReportAndClosed) {
  RunBody([] {
    ASSERT_TRUE(ConsoleServerStart("1", SampleStatus));
    int peer = Connect("wardwhistle.1");
    Send(peer, StatusRequest);
    std::string answer;
    ASSERT_TRUE(ServeUntil([&] { return (answer += Receive(peer)).find("\n\n") != std::string::npos; }));
    // The newline inside "lob\nby" arrives as a space. Fields are separated by newlines and a
    // blank line ends the report, so a raw one would split the value.
    EXPECT_EQ(answer, "ok\nnode=1\ncaller=Nora Night\nlocation=lob by\n\n");
    EXPECT_TRUE(Closed(peer));
    close(peer);
  });
}

TEST_F(ConsoleServerTest, UnknownRequestsAndOneConsoleTooMany) {
  RunBody([] {
    ASSERT_TRUE(ConsoleServerStart("1", nullptr));
    std::vector<int> attached;
    for (int i = 0; i < 8; ++i) attached.push_back(Attach());
    struct Case {
      std::string Request;
      std::string Answer;
    };
    // With eight consoles attached the ninth is told it is busy. The hundred characters have no
    // newline, so the server must answer without waiting for the line to end.
    const Case cases[] = {{AttachRequest, "busy\n"}, {"hello\n", "unknown\n"}, {std::string(100, 'x'), "unknown\n"}};
    for (const Case& c : cases) {
      int peer = Connect("wardwhistle.1");
      Send(peer, c.Request);
      std::string answer;
      EXPECT_TRUE(ServeUntil([&] { return !(answer += Receive(peer)).empty(); })) << c.Request;
      EXPECT_EQ(answer.substr(0, c.Answer.size()), c.Answer) << c.Request;
      EXPECT_TRUE(Closed(peer)) << c.Request;
      close(peer);
    }
    // The peers turned away neither took a place nor pushed out a console already attached.
    EXPECT_EQ(ConsoleServerAttachedCount(), 8u);
    for (int fd : attached) close(fd);
  });
}

TEST_F(ConsoleServerTest, AnotherUserIsRefusedAndTheConsoleSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user (nobody)";
  RunBody([this] {
    ASSERT_TRUE(ConsoleServerStart("1", nullptr));
    // The file's mode keeps other users out already; opened up here so the
    // peer check behind it is what refuses.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod("wardwhistle.1", 0666), 0);
    pid_t child = fork();
    if (child == 0) {
      // The group is changed first, because after giving up root the process may no longer change
      // it. The exit codes 10, 11 and 12 tell which step failed, and _exit skips the cleanup that
      // belongs to the parent.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
      int fd = Connect("wardwhistle.1");
      if (fd < 0) _exit(11);
      // The refusal may come before the request is written: it is read all the same.
      [[maybe_unused]] ssize_t sent = write(fd, AttachRequest, sizeof AttachRequest - 1);
      _exit(Receive(fd, 20000) == "refused\n" ? 0 : 12);
    }
    int status = -1;
    // The child waits for an answer that only this process can give, so the wait must not block:
    // WNOHANG lets the idle waits go on serving.
    ASSERT_TRUE(ServeUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Shown("Console attach refused: user 65534 (process " + std::to_string(child) +
                      ") is not this visit's user."));
    EXPECT_EQ(ConsoleServerAttachedCount(), 0u);
  });
}

}  // namespace

// ---- trust ----

namespace trust {

TEST(ConsoleTrust, APeerWhoseCredentialsCannotBeReadIsNobodyAndNeverTrusted) {
  // SO_PEERCRED fails on a pipe as it does on any descriptor that is no
  // connected Unix-domain socket.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  PeerCredentials peer = ReadPeerCredentials(ends[0]);
  close(ends[0]);
  close(ends[1]);
  EXPECT_FALSE(peer.Known);
  EXPECT_EQ(peer.Uid, NoUser);
  EXPECT_NE(peer.Uid, 0u) << "taken for root";
  EXPECT_FALSE(VisitAdmits(peer));
  EXPECT_FALSE(ToolTrusts(peer, geteuid()));
  // The unread peer's user and the directory's owner are both NoUser here. Two unknowns being
  // equal must not pass for a match.
  EXPECT_FALSE(ToolTrusts(peer, NoUser));
}

TEST(ConsoleTrust, TheToolsTrustNoServerWhoseCredentialsCannotBeRead) {
  TempDir dir;  // this user's own: its owner would be trusted
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ServerCheck check = CheckServer(ends[1], dir.Path());
  close(ends[0]);
  close(ends[1]);
  EXPECT_FALSE(check.Peer.Known);
  EXPECT_FALSE(check.Trusted);
}

TEST(ConsoleTrust, TheKernelNamesTheProcessAtTheOtherEnd) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  PeerCredentials peer = ReadPeerCredentials(ends[0]);
  close(ends[0]);
  close(ends[1]);
  EXPECT_TRUE(peer.Known);
  EXPECT_EQ(peer.Uid, geteuid());
  EXPECT_EQ(peer.Pid, getpid());
  EXPECT_TRUE(VisitAdmits(peer));
  // With NoUser as the owner, the trust can come only from the peer's own user.
  EXPECT_TRUE(ToolTrusts(peer, NoUser));
}

TEST(ConsoleTrust, WhoEachEndLetsIn) {
  const uint32_t own = geteuid();
  // This picks a user that is neither root nor the one running the test, whichever that is.
  const uint32_t other = own == 4242 ? 4243 : 4242;
  struct Case {
    const char* Who;
    uint32_t Uid;
    uint32_t DirectoryOwner;
    bool Visit;  // a visit lets the peer in
    bool Tool;   // the sysop's tools trust it
  };
  const Case cases[] = {
      {"this user", own, NoUser, true, true},
      {"root", 0, NoUser, true, true},
      {"the directory's owner", other, other, false, true},
      {"another user", other, own, false, false},
      {"the user no process runs as", NoUser, NoUser, false, false},
  };
  for (const Case& c : cases) {
    PeerCredentials peer{true, c.Uid, 1};
    EXPECT_EQ(VisitAdmits(peer), c.Visit) << c.Who;
    EXPECT_EQ(ToolTrusts(peer, c.DirectoryOwner), c.Tool) << c.Who;
  }
}

TEST(ConsoleTrust, ADirectoryEveryUserMayWriteIsOpenUnlessSticky) {
  struct Case {
    uint32_t Mode;
    bool Open;
  };
  // Only the write bit for others counts: 0775 lets the group write and is not open, while 0773
  // is. In 01777 the sticky bit stops users from removing or renaming each other's files.
  const Case cases[] = {{0700, false}, {0755, false}, {0775, false}, {0777, true}, {0773, true}, {01777, false}};
  for (const Case& c : cases) {
    OsFileInfo directory;
    directory.Kind = OsFileKind::Directory;
    directory.Mode = c.Mode;
    EXPECT_EQ(OpenToEveryUser(directory), c.Open) << std::oct << c.Mode;
  }
}

TEST(ConsoleTrust, TheAttachWarnsOfANodeDirectoryEveryUserMayWrite) {
  TempDir dir;
  for (mode_t mode : {mode_t(0777), mode_t(01777), mode_t(0755)}) {
    ASSERT_EQ(chmod(dir.Path().c_str(), mode), 0);
    ::testing::internal::CaptureStderr();
    WarnOfOpenDirectory(dir.Path());
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.empty(), mode != 0777) << std::oct << mode << said;
    if (mode == 0777) {
      // Searching backwards from position 0 can match only at the start, so this checks a prefix.
      EXPECT_EQ(said.rfind("zot2: warning: " + dir.Path() + " may be written by every user", 0), 0u) << said;
    }
  }
  chmod(dir.Path().c_str(), 0700);
}

}  // namespace trust

TEST_F(ConsoleServerTest, ANodeDirectoryEveryUserMayWriteIsSaidOnceOnStderrAndOnTheConsole) {
  // The open mode comes first, so a warning kept from that run would show up as a failure in the
  // two that follow.
  for (mode_t mode : {mode_t(0777), mode_t(01777), mode_t(0755)}) {
    ASSERT_EQ(chmod(dir.Path().c_str(), mode), 0);
    bool warned = mode == 0777;
    RunBody([&] {
      ::testing::internal::CaptureStderr();
      ASSERT_TRUE(ConsoleServerStart("1", nullptr));
      std::string said = ::testing::internal::GetCapturedStderr();
      size_t first = said.find("may be written by every user");
      EXPECT_EQ(first != std::string::npos, warned) << std::oct << mode << said;
      if (warned) {
        EXPECT_EQ(said.find("may be written by every user", first + 1), std::string::npos) << "twice";
      }
      EXPECT_EQ(ConsoleServerDirectoryWarning().empty(), !warned);
      // The start writes to stderr and keeps the text; this call is what puts it on the console.
      ShowNodeConsoleWarning();
      EXPECT_EQ(Shown("The node directory " + dir.Path() + " may be written by every user"), warned);
    });
  }
  chmod(dir.Path().c_str(), 0700);
}
