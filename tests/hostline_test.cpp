// Host lines: settings, sockets, ptys, listening, telnet and UTF-8.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/lines/hostline.h"
#include "platform/lines/setting.h"
#include "platform/os/event_loop.h"
#include "platform/os/monotonic.h"
#include "platform/pc/bus.h"
#include "serial_lines.h"
#include "support/slow_reader.h"

namespace {

class HostLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSerial(); }
  void TearDown() override { ResetSerial(); }
};

// ---- Settings ----

struct GoodSetting {
  const char* Text;
  LineKind Kind;
  int Fd;
  int Port;
  const char* Host;
  const char* Device;
  bool Telnet;
  bool Utf8;
  int Irq;
};

TEST(LineSettingTest, ReadsEveryForm) {
  const GoodSetting cases[] = {
      {"stdio", LineKind::Stdio, -1, 0, "", "", false, false, -1},
      {"fd:5", LineKind::Fd, 5, 0, "", "", false, false, -1},
      {"listen:2323,telnet", LineKind::Listen, -1, 2323, "", "", true, false, -1},
      {"tcp:bbs.example.org:23,telnet,utf8", LineKind::Tcp, -1, 23, "bbs.example.org", "", true,
       true, -1},
      {"tcp:[::1]:2000", LineKind::Tcp, -1, 2000, "::1", "", false, false, -1},
      {"tty:/dev/ttyS0,irq=5", LineKind::Tty, -1, 0, "", "/dev/ttyS0", false, false, 5},
      {"fd:0,utf8,irq=15", LineKind::Fd, 0, 0, "", "", false, true, 15},
  };
  for (const auto& c : cases) {
    LineSetting s;
    std::string error;
    ASSERT_TRUE(ParseLineSetting(c.Text, s, error)) << c.Text << ": " << error;
    EXPECT_EQ(s.Kind, c.Kind) << c.Text;
    EXPECT_EQ(s.Fd, c.Fd) << c.Text;
    EXPECT_EQ(s.Port, c.Port) << c.Text;
    EXPECT_EQ(s.Host, c.Host) << c.Text;
    EXPECT_EQ(s.Device, c.Device) << c.Text;
    EXPECT_EQ(s.Telnet, c.Telnet) << c.Text;
    EXPECT_EQ(s.Utf8, c.Utf8) << c.Text;
    EXPECT_EQ(s.Irq, c.Irq) << c.Text;
  }
}

TEST(LineSettingTest, RefusesWhatDoesNotRead) {
  const char* cases[] = {"",           "serial",      "fd:",        "fd:x",      "fd:-1",
                         "listen:",    "listen:70000", "tcp:host",   "tcp::23",   "tcp:h:0",
                         "tty:",       "stdio,tel",   "fd:3,irq=16", "fd:3,irq=", "STDIO"};
  for (const char* text : cases) {
    LineSetting s;
    std::string error;
    EXPECT_FALSE(ParseLineSetting(text, s, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST_F(HostLineTest, PortWithoutLineSaysSoOnceAndHasNoCarrier) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(HostLineRequest(1));
  EXPECT_FALSE(HostLineRequest(1));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "COM2: no line configured (set WARDWHISTLE_COM2); the port has no carrier\n");
  EXPECT_FALSE(HostLineCarrier(1));
  EXPECT_TRUE(HostLineStatus(1).Room) << "a port without a line never shows busy";
  EXPECT_TRUE(HostLineSend(1, 'x')) << "taken and lost";
  EXPECT_EQ(HostLineOutputPending(1), 0u);
}

TEST_F(HostLineTest, BadSettingIsReportedAndGivesNoCarrier) {
  setenv("WARDWHISTLE_COM1", "fd:3,loud", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(HostLineRequest(0));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("COM1: WARDWHISTLE_COM1=fd:3,loud does not read"), std::string::npos) << said;
  EXPECT_FALSE(HostLineCarrier(0));
}

// ---- Sockets ----

TEST_F(HostLineTest, BytesRoundTripThroughASocketpair) {
  SocketCaller caller(1);
  ASSERT_TRUE(HostLineRequest(0));
  EXPECT_TRUE(HostLineCarrier(0));
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  caller.Type(all);
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) == 256; }));
  EXPECT_EQ(TakeAll(0), all) << "every byte value passes unchanged";
  Put(0, all);
  EXPECT_EQ(caller.Read(256), all);
}

TEST_F(HostLineTest, DescriptorIsGivenBackBlockingAsItWas) {
  SocketCaller caller(1);
  ASSERT_TRUE(HostLineRequest(0));
  EXPECT_NE(fcntl(caller.DoorFd(), F_GETFL) & O_NONBLOCK, 0);
  ResetHostLines();
  EXPECT_EQ(fcntl(caller.DoorFd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(caller.DoorFd(), F_GETFD), -1) << "a borrowed descriptor stays open";
}

TEST_F(HostLineTest, PeerGoingAwayDropsCarrier) {
  SocketCaller caller(1);
  ASSERT_TRUE(HostLineRequest(0));
  caller.Type("bye");
  caller.Hangup();
  ASSERT_TRUE(PumpUntil([] { return !HostLineCarrier(0); }));
  EXPECT_EQ(TakeAll(0), "bye") << "what came before the hang-up is kept";
  Put(0, "lost");
  EXPECT_EQ(HostLineOutputPending(0), 0u);
}

TEST_F(HostLineTest, SlowPeerFillsTheLineWithoutBlockingOrLosing) {
  SocketCaller caller(1);
  caller.ShrinkBuffers();
  ASSERT_TRUE(HostLineRequest(0));
  std::string sent;
  while (HostLineStatus(0).Room) {
    char c = char('a' + sent.size() % 26);
    ASSERT_TRUE(HostLineSend(0, uint8_t(c)));
    sent += c;
    ASSERT_LT(sent.size(), 1u << 22) << "the line never filled";
  }
  EXPECT_GE(HostLineOutputPending(0), HostLineOutputCapacity(0) - 8);
  std::string got = caller.Read(sent.size());
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(HostLineStatus(0).Room);
}

// Binds fd to a free port on loopback; addr gets the address bound.
void BindLoopback(int fd, sockaddr_in& addr) {
  addr = sockaddr_in{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
}

TEST_F(HostLineTest, ListenWaitsForOneCallerOnLoopback) {
  // A free port: bind to 0, note it, let it go.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  ASSERT_NO_FATAL_FAILURE(BindLoopback(probe, addr));
  int port = ntohs(addr.sin_port);
  close(probe);
  setenv("WARDWHISTLE_COM1", ("listen:" + std::to_string(port)).c_str(), 1);

  std::atomic<int> callerFd{-1};
  std::thread dialer([&] {
    for (int tries = 0; tries < 500 && callerFd < 0; ++tries) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        callerFd = fd;
        return;
      }
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  testing::internal::CaptureStderr();
  bool configured = HostLineRequest(0);
  std::string said = testing::internal::GetCapturedStderr();
  dialer.join();
  ASSERT_TRUE(configured);
  ASSERT_GE(callerFd, 0);
  EXPECT_EQ(said, "waiting for a caller on 127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_TRUE(HostLineCarrier(0));
  ASSERT_EQ(write(callerFd, "ok", 2), 2);
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) == 2; }));
  EXPECT_EQ(TakeAll(0), "ok");
  close(callerFd);
  ASSERT_TRUE(PumpUntil([] { return !HostLineCarrier(0); }));
}

// A tcp line finishes its connect in the event loop: to a listener it has
// carrier, to a closed port it says why and has none.
TEST_F(HostLineTest, TcpLineConnectsOrSaysWhyNot) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  ASSERT_NO_FATAL_FAILURE(BindLoopback(listener, addr));
  ASSERT_EQ(listen(listener, 1), 0);
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  setenv("WARDWHISTLE_COM1", ("tcp:" + where).c_str(), 1);
  ASSERT_TRUE(HostLineRequest(0));
  EXPECT_TRUE(HostLineCarrier(0));
  int far = accept(listener, nullptr, nullptr);
  ASSERT_GE(far, 0);
  ASSERT_EQ(write(far, "ok", 2), 2);
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) == 2; }));
  EXPECT_EQ(TakeAll(0), "ok");
  close(far);
  close(listener);

  setenv("WARDWHISTLE_COM2", ("tcp:" + where).c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(HostLineRequest(1)) << "configured, though not connected";
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(HostLineCarrier(1));
  EXPECT_NE(said.find("COM2: cannot connect to " + where + ": "), std::string::npos) << said;
}

// ---- A pty as a serial device ----

TEST_F(HostLineTest, AnIdleSerialDeviceKeepsItsCarrier) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  setenv("WARDWHISTLE_COM2", (std::string("tty:") + name).c_str(), 1);
  ASSERT_TRUE(HostLineRequest(1));
  for (int i = 0; i < 20; ++i) {  // nothing to read: not a hang-up
    IdleWait(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(HostLineCarrier(1));
  close(master);  // the far end goes away: that is one
  EXPECT_TRUE(PumpUntil([] { return !HostLineCarrier(1); }));
  ResetHostLines();
}

TEST_F(HostLineTest, BytesRoundTripThroughAPtyInRawMode) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);  // the line opens the device by its name
  setenv("WARDWHISTLE_COM2", (std::string("tty:") + name).c_str(), 1);
  ASSERT_TRUE(HostLineRequest(1));
  EXPECT_TRUE(HostLineCarrier(1)) << "a pty has no modem lines: carrier while open";
  const std::string keys = "a\x03\r\x7f\x1b[A\xff";
  ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
  ASSERT_TRUE(PumpUntil([&] { return HostLineInputCount(1) == keys.size(); }));
  EXPECT_EQ(TakeAll(1), keys) << "no line discipline in between";
  Put(1, "out\r\n\x1a");
  std::string got;
  ASSERT_TRUE(PumpUntil([&] {
    char buffer[64];
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, size_t(n));
    }
    return got.size() >= 6;
  }));
  EXPECT_EQ(got, "out\r\n\x1a");
  ResetHostLines();
  close(master);
}

// ---- Telnet ----

TEST_F(HostLineTest, TelnetOffersEchoAndSuppressGoAhead) {
  SocketCaller caller(1, ",telnet");
  ASSERT_TRUE(HostLineRequest(0));
  const std::string offer = TelnetOffer();
  EXPECT_EQ(caller.Read(offer.size()), offer);
  // The caller agrees, wants a terminal type and offers to echo itself:
  // the first two are settled, the others refused.
  caller.Type({IAC, DO, 1, IAC, WILL, 3, IAC, DO, 24, IAC, WILL, 1});
  EXPECT_EQ(caller.Read(6), std::string({IAC, WONT, 24, IAC, DONT, 1}));
  EXPECT_EQ(HostLineInputCount(0), 0u) << "negotiation is not input";
}

TEST_F(HostLineTest, TelnetDoublesIacBothWaysAndReadsEnterAsOneCr) {
  SocketCaller caller(1, ",telnet");
  ASSERT_TRUE(HostLineRequest(0));
  caller.Read(TelnetOffer().size());
  caller.Type(std::string("a") + IAC + IAC + "b\r\nc\r" + '\0' + "d\re");
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) == 9; }));
  EXPECT_EQ(TakeAll(0), std::string("a\xff") + "b\rc\rd\re");
  // CR and its LF in separate reads are still one Enter.
  caller.Type("f\r");
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) == 2; }));
  caller.Type("\ng");
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) == 3; }));
  EXPECT_EQ(TakeAll(0), "f\rg");
  Put(0, std::string("x") + IAC + "y");
  EXPECT_EQ(caller.Read(4), std::string("x") + IAC + IAC + "y");
}

TEST_F(HostLineTest, WithoutTelnetCrLfStaysTwoBytes) {
  SocketCaller caller(1);
  ASSERT_TRUE(HostLineRequest(0));
  caller.Type("\r\n\r");
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) == 3; }));
  EXPECT_EQ(TakeAll(0), "\r\n\r");
}

// ---- UTF-8 ----

TEST_F(HostLineTest, Utf8LineShowsCodePage437Glyphs) {
  SocketCaller caller(1, ",utf8");
  ASSERT_TRUE(HostLineRequest(0));
  struct {
    std::string Cp437;
    std::string Utf8;
  } cases[] = {
      {"\xc9\xcd\xbb", "\u2554\u2550\u2557"},
      {"\x1b[1;31mHi\r\n", "\x1b[1;31mHi\r\n"},  // what a terminal acts on passes
      {"\x01\x03\x7f", "\u263a\u2665\u2302"},
      {"\x82\xe1\xfb\xff", "\u00e9\u00df\u221a\u00a0"},
  };
  for (const auto& c : cases) {
    Put(0, c.Cp437);
    EXPECT_EQ(caller.Read(c.Utf8.size()), c.Utf8);
  }
}

TEST_F(HostLineTest, Utf8FromTheCallerBecomesCodePage437) {
  SocketCaller caller(1, ",utf8,telnet");
  ASSERT_TRUE(HostLineRequest(0));
  caller.Read(TelnetOffer().size());
  // é, then an unmappable euro sign, then ½ split over two writes.
  caller.Type("y\u00e9\u20acz\xc2");
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) == 3; }));
  caller.Type("\xbd\r\n");
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) == 5; }));
  EXPECT_EQ(TakeAll(0), "y\x82z\xab\r");
  Put(0, "\xab");
  EXPECT_EQ(caller.Read(2), "\u00bd");
}

// The same strict decoder as the console's keys: what is not well-formed
// UTF-8 is dropped whole, so an overlong C0 9B is never taken for ESC.
TEST_F(HostLineTest, Utf8FromTheCallerDropsWhatIsNotWellFormed) {
  SocketCaller caller(1, ",utf8");
  ASSERT_TRUE(HostLineRequest(0));
  caller.Type("a\xc0\x9b" "b\xe0\x80\x9b" "c\xed\xa0\x80" "d\xf4\x90\x80\x80" "e\x9b" "f\xc3" "g");
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) >= 7; }));
  EXPECT_EQ(TakeAll(0), "abcdefg");
}

// ---- The event loop's view ----

TEST_F(HostLineTest, LoopWatchesInputAndOutputTheKernelRefused) {
  SocketCaller caller(1);
  int small = 4096;
  setsockopt(caller.DoorFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ASSERT_TRUE(HostLineRequest(0));
  EXPECT_EQ(LoopEventsOf(caller.DoorFd()), POLLIN);
  ASSERT_TRUE(HostLineSend(0, 'x'));
  EXPECT_EQ(LoopEventsOf(caller.DoorFd()), POLLIN) << "output waits for the next pass, not for poll()";
  IdleWait(0);
  EXPECT_EQ(HostLineOutputPending(0), 0u);
  EXPECT_EQ(caller.ReadNow(), "x");
  // A peer that reads nothing: what the kernel refuses is watched for room.
  while (HostLineStatus(0).Room) HostLineSend(0, 'y');
  IdleWait(0);
  ASSERT_GT(HostLineOutputPending(0), 0u);
  EXPECT_EQ(LoopEventsOf(caller.DoorFd()), POLLIN | POLLOUT);
  ASSERT_TRUE(PumpUntil([&] {
    caller.ReadNow();
    return HostLineOutputPending(0) == 0;
  }));
  EXPECT_EQ(LoopEventsOf(caller.DoorFd()), POLLIN);
}

// ---- Callers who take nothing, and telnet storms ----

void FillLine(int index) {
  for (size_t n = 0; HostLineStatus(index).Room; ++n) {
    ASSERT_TRUE(HostLineSend(index, 'x'));
    ASSERT_LT(n, size_t(1) << 22) << "the line never filled";
  }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(HostLineTest, OutputNobodyTakesCountsAsAHangupAfterTheStallLimit) {
  setenv("WARDWHISTLE_STALL_SECONDS", "1", 1);
  SocketCaller caller(1);
  caller.ShrinkBuffers();
  ASSERT_TRUE(HostLineRequest(0));
  FillLine(0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(LoopRunUntil([] { return !HostLineCarrier(0); }, 10000));
  EXPECT_GE(SecondsSince(start), 0.95) << "taken down before the limit";
  EXPECT_TRUE(HostLineStalled(0));
  EXPECT_EQ(HostLineStallSeconds(), 1);
  unsetenv("WARDWHISTLE_STALL_SECONDS");
}

// Progress is what counts, not how full the line is: a caller who takes a
// little now and then is never counted as gone.
TEST_F(HostLineTest, ACallerWhoReadsSlowlyIsNoStall) {
  setenv("WARDWHISTLE_STALL_SECONDS", "1", 1);
  SocketCaller caller(1);
  caller.ShrinkBuffers();
  ASSERT_TRUE(HostLineRequest(0));
  auto start = std::chrono::steady_clock::now();
  while (SecondsSince(start) < 2.5) {
    FillLine(0);
    LoopRunUntil([] { return false; }, 300);
    char buffer[16384];  // whole socket buffers: a part of one frees nothing
    ASSERT_GT(read(caller.Peer(), buffer, sizeof buffer), 0);
  }
  EXPECT_TRUE(HostLineCarrier(0));
  EXPECT_FALSE(HostLineStalled(0));
  unsetenv("WARDWHISTLE_STALL_SECONDS");
}

// The stall watch on the driven clock: its limits pass in no real time.
class StallWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    ResetSerial();
    DriveMonotonicClock();
    setenv("WARDWHISTLE_STALL_SECONDS", "2", 1);
  }
  void TearDown() override {
    SetDrivenWaitHook(nullptr);
    ResetSerial();
    ResetTestHooks();
    unsetenv("WARDWHISTLE_STALL_SECONDS");
  }
};

constexpr int64_t Second = 1000000;

// A reader who takes 4 KiB each second while the door keeps his line full,
// refilling it as soon as it has room (as the UART driver does): at every
// moment the watch looks, output is pending, and every write his reading
// made room for is progress, for ten times the limit.
TEST_F(StallWatchTest, AReaderThatKeepsOutputPendingWhileTaking4KiBAtATimeIsNoStall) {
  SocketCaller caller(1);
  ASSERT_TRUE(HostLineRequest(0));
  SlowReader reader(caller.DoorFd(), 4096, 1000);
  // His takes (on the second) fall between the watch's looks (from 0.3 s
  // on, every half second), and the door waits in steps of 0.1 s, so the
  // line is full again before the watch looks.
  AdvanceMonotonicClock(300000);
  size_t least = HostLineOutputCapacity(0);
  SetDrivenWaitHook([&] { least = std::min(least, HostLineOutputPending(0)); });
  int64_t start = OsMonotonicMicros();
  while (OsMonotonicMicros() - start < 20 * Second) {
    FillLine(0);
    while (HostLineCarrier(0) && !HostLineStatus(0).Room) LoopRunUntil([] { return false; }, 100);
    ASSERT_TRUE(HostLineCarrier(0)) << "taken down after " << reader.Taken() << " bytes read";
  }
  SetDrivenWaitHook(nullptr);
  EXPECT_FALSE(HostLineStalled(0));
  EXPECT_GT(least, 0u) << "the output emptied while time passed: not the reader this test is for";
  EXPECT_GE(reader.Taken(), 19 * 4096) << "the reader did not read as the test means him to";
}

// A screen the kernel took whole (a real socket), for a caller who never
// reads it: the line holds nothing itself while the door waits for his
// key, but what the kernel holds for him does not drain, and at the limit
// that is a stall. One who takes it 4 KiB each second is none.
TEST_F(StallWatchTest, WhatTheKernelHoldsForTheCallerCountsForTheStallWatch) {
  for (bool reads : {false, true}) {
    SocketCaller caller(1);
    ASSERT_TRUE(HostLineRequest(0));
    Put(0, std::string(48 * 1024, 'x'));
    IdleWait(0);
    ASSERT_EQ(HostLineOutputPending(0), 0u) << "the kernel did not take the screen";
    int64_t start = OsMonotonicMicros(), lastRead = start;
    size_t taken = 0;
    if (reads) {
      SetDrivenWaitHook([&] {
        char some[4096];
        for (; OsMonotonicMicros() - lastRead >= Second && taken < 48 * 1024; lastRead += Second)
          taken += size_t(std::max<ssize_t>(0, read(caller.Peer(), some, sizeof some)));
      });
    }
    bool down = LoopRunUntil([] { return !HostLineCarrier(0); }, 20000);
    int64_t waited = OsMonotonicMicros() - start;
    SetDrivenWaitHook(nullptr);
    if (!reads) {
      EXPECT_TRUE(down);
      EXPECT_TRUE(HostLineStalled(0));
      EXPECT_GE(waited, 2 * Second) << "taken down before the limit";
      EXPECT_LE(waited, 3 * Second) << "taken down long after the limit";
    } else {
      EXPECT_FALSE(down) << "taken down after " << taken << " bytes read";
      EXPECT_EQ(taken, 48u * 1024) << "the reader did not read as the test means him to";
      EXPECT_FALSE(HostLineStalled(0));
    }
    ResetHostLines();
  }
}

TEST_F(HostLineTest, ABadStallSettingIsSaidAndTheDefaultHolds) {
  setenv("WARDWHISTLE_STALL_SECONDS", "soon", 1);
  SocketCaller caller(1);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(HostLineRequest(0));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("WARDWHISTLE_STALL_SECONDS \"soon\" is not a whole number of seconds"), std::string::npos);
  EXPECT_EQ(HostLineStallSeconds(), 60);
  unsetenv("WARDWHISTLE_STALL_SECONDS");
}

constexpr char COMPRESS2 = char(86);

std::string Repeated(const std::string& unit, size_t size) {
  std::string out;
  while (out.size() < size) out += unit;
  return out;
}

// A caller who never reads while he sends negotiation requests: the answers
// wait beside the output up to their bound, the line then reads nothing
// more (his own sends stop), and once he reads, it goes on.
TEST_F(HostLineTest, TelnetStormsFromACallerWhoNeverReadsStayBounded) {
  std::string everyOption;
  for (int option = 0; option < 256; ++option)
    if (option != 1 && option != 3 && option != 255) everyOption += {IAC, DO, char(option), IAC, WILL, char(option)};
  const struct {
    const char* Name;
    std::string Unit;
    bool Answered;  // false: nothing to answer, and nothing to hold back for
  } storms[] = {
      {"DO of an option never offered", {IAC, DO, 24}, true},
      {"WILL of an option never asked for", {IAC, WILL, 24}, true},
      {"WILL ECHO, which the door refuses", {IAC, WILL, 1}, true},
      {"every option asked both ways", everyOption, true},
      {"COMPRESS2 starts", {IAC, SB, COMPRESS2, IAC, SE}, false},
  };
  for (const auto& storm : storms) {
    SocketCaller caller(1, ",telnet");
    caller.ShrinkBuffers();
    fcntl(caller.Peer(), F_SETFL, fcntl(caller.Peer(), F_GETFL) | O_NONBLOCK);
    ASSERT_TRUE(HostLineRequest(0));
    const std::string flood = Repeated(storm.Unit, 1 << 20);
    size_t sent = 0, mostPending = 0, mostInput = 0;
    int stuck = 0;
    for (int pass = 0; pass < 100000 && sent < flood.size() && stuck < 50; ++pass) {
      ssize_t n = write(caller.Peer(), flood.data() + sent, std::min<size_t>(65536, flood.size() - sent));
      stuck = n > 0 ? 0 : stuck + 1;
      if (n > 0) sent += size_t(n);
      IdleWait(0);
      mostPending = std::max(mostPending, HostLineOutputPending(0));
      mostInput = std::max(mostInput, HostLineInputCount(0));
    }
    EXPECT_LE(mostPending, 3 * HostLineOutputCapacity(0)) << storm.Name;
    EXPECT_EQ(mostInput, 0u) << storm.Name << ": negotiation became input";
    EXPECT_TRUE(HostLineCarrier(0)) << storm.Name;
    if (!storm.Answered) {
      EXPECT_EQ(sent, flood.size()) << storm.Name;
      EXPECT_EQ(mostPending, 0u) << storm.Name;
      ResetHostLines();
      continue;
    }
    EXPECT_LT(sent, flood.size()) << storm.Name << ": the line read on without bound";
    // He reads the answers: the line reads again.
    size_t before = sent;
    for (int pass = 0; pass < 200 && sent == before; ++pass) {
      caller.ReadNow();
      IdleWait(0);
      ssize_t n = write(caller.Peer(), flood.data() + sent, std::min<size_t>(65536, flood.size() - sent));
      if (n > 0) sent += size_t(n);
    }
    EXPECT_GT(sent, before) << storm.Name << ": the line never read again";
    ResetHostLines();
  }
}

// zlib's stream of 200,000 zero bytes: 217 bytes that a decompressing line
// would turn into all those keys.
std::string ZeroBomb() {
  const std::string head("\x78\xda\xed\xc1\x31\x01\x00\x00\x00\xc2\xa0\xf5\x4f\x6d\x06\x7f\xa0", 17);
  const std::string tail("\x80\xd7\x00\x0d\x6d\x00\x01", 7);
  return head + std::string(193, '\0') + tail;
}

TEST_F(HostLineTest, AnUnaskedCompressionStartIsDroppedAndWhatFollowsIsPlain) {
  const std::string start = {IAC, SB, COMPRESS2, IAC, SE};
  const std::string bomb = ZeroBomb();
  ASSERT_EQ(bomb.size(), 217u);
  // Whole, byte by byte (the filter holds IAC and IAC SB across reads), and
  // broken off by a command, which is then carried out.
  const struct {
    const char* Name;
    std::string Sent;
    bool OneByteAReading;
    std::string Input;
    std::string Answer;
  } cases[] = {
      {"whole", "a" + start + bomb + "z", false, "a" + bomb + "z", ""},
      {"byte by byte", "a" + start + bomb + "z", true, "a" + bomb + "z", ""},
      {"broken off", std::string("a") + IAC + SB + COMPRESS2 + "junk" + IAC + WILL + char(24) + bomb, false,
       "a" + bomb, {IAC, DONT, 24}},
      {"inside another option's", std::string("a") + IAC + SB + char(24) + "x" + IAC + SB + COMPRESS2 + IAC + SE + bomb,
       false, "a" + bomb, ""},
  };
  for (const auto& c : cases) {
    SocketCaller caller(1, ",telnet");
    ASSERT_TRUE(HostLineRequest(0));
    caller.Read(TelnetOffer().size());  // the door's offer
    if (c.OneByteAReading) {
      for (char byte : c.Sent) {
        caller.Type(std::string(1, byte));
        IdleWait(0);
      }
    } else {
      caller.Type(c.Sent);
    }
    PumpUntil([&] { return HostLineInputCount(0) >= c.Input.size(); });
    IdleWait(0);
    EXPECT_EQ(TakeAll(0), c.Input) << c.Name;
    EXPECT_EQ(caller.ReadNow(), c.Answer) << c.Name;
    EXPECT_TRUE(HostLineCarrier(0)) << c.Name;
    ResetHostLines();
  }
}

// The input bound counts what the caller typed after decoding; a read never
// takes more than there is room for.
TEST_F(HostLineTest, InputStopsAtItsBoundAndGoesOnWhenTaken) {
  SocketCaller caller(1, ",telnet");
  fcntl(caller.Peer(), F_SETFL, fcntl(caller.Peer(), F_GETFL) | O_NONBLOCK);
  ASSERT_TRUE(HostLineRequest(0));
  caller.Read(TelnetOffer().size());
  std::string text = Repeated(std::string("ab") + IAC + IAC + "\r\n", 40000);
  size_t sent = 0;
  for (int pass = 0; pass < 2000 && sent < text.size(); ++pass) {
    ssize_t n = write(caller.Peer(), text.data() + sent, text.size() - sent);
    if (n > 0) sent += size_t(n);
    IdleWait(0);
    ASSERT_LE(HostLineInputCount(0), 16384u);
  }
  // Reading stops two bytes short, the most the telnet filter can hold
  // back from one read and hand on with the next.
  EXPECT_GE(HostLineInputCount(0), 16382u);
  std::string got = TakeAll(0);
  EXPECT_EQ(got.substr(0, 8), std::string("ab\xff\r") + "ab\xff\r");
  ASSERT_TRUE(PumpUntil([] { return HostLineInputCount(0) > 0; })) << "reading went on";
}

}  // namespace
