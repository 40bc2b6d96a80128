// Host lines: settings, sockets, ptys, listening, telnet and UTF-8.

#include "platform/hostline.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <termios.h>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "platform/event_loop.h"
#include "platform/pcbus.h"
#include "platform/uart_model.h"
#include "serial_lines.h"

namespace {

class HostLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSerial(); }
  void TearDown() override { ResetSerial(); }
};

std::string TakeAll(int index) {
  std::string got;
  for (uint8_t b; HostLineTakeByte(index, b);) got += char(b);
  return got;
}

void Put(int index, const std::string& bytes) {
  for (char c : bytes) HostLinePutByte(index, uint8_t(c));
}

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
  EXPECT_TRUE(HostLineHasRoom(1)) << "a port without a line never shows busy";
  HostLinePutByte(1, 'x');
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
  int small = 4096;
  setsockopt(caller.DoorFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(caller.Peer(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(HostLineRequest(0));
  std::string sent;
  while (HostLineHasRoom(0)) {
    char c = char('a' + sent.size() % 26);
    HostLinePutByte(0, uint8_t(c));
    sent += c;
    ASSERT_LT(sent.size(), 1u << 22) << "the line never filled";
  }
  EXPECT_GE(HostLineOutputPending(0), HostLineOutputCapacity(0) - 8);
  std::string got = caller.Read(sent.size());
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(HostLineHasRoom(0));
}

TEST_F(HostLineTest, ListenWaitsForOneCallerOnLoopback) {
  // A free port: bind to 0, note it, let it go.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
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

// ---- A pty as a serial device ----

TEST_F(HostLineTest, AnIdleSerialDeviceKeepsItsCarrier) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  setenv("WARDWHISTLE_COM2", (std::string("tty:") + name).c_str(), 1);
  ASSERT_TRUE(HostLineRequest(1));
  for (int i = 0; i < 20; ++i) {  // nothing to read: not a hang-up
    HostLinesPump();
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

constexpr char IAC = char(0xFF), WILL = char(0xFB), WONT = char(0xFC), DO = char(0xFD),
               DONT = char(0xFE);

TEST_F(HostLineTest, TelnetOffersEchoAndSuppressGoAhead) {
  SocketCaller caller(1, ",telnet");
  ASSERT_TRUE(HostLineRequest(0));
  const std::string offer = {IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 3};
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
  caller.Read(9);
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
  caller.Read(9);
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
  HostLinePutByte(0, 'x');
  EXPECT_EQ(LoopEventsOf(caller.DoorFd()), POLLIN) << "output waits for the next pass, not for poll()";
  HostLinesPump();
  EXPECT_EQ(HostLineOutputPending(0), 0u);
  EXPECT_EQ(caller.ReadNow(), "x");
  // A peer that reads nothing: what the kernel refuses is watched for room.
  while (HostLineHasRoom(0)) HostLinePutByte(0, 'y');
  HostLinesPump();
  ASSERT_GT(HostLineOutputPending(0), 0u);
  EXPECT_EQ(LoopEventsOf(caller.DoorFd()), POLLIN | POLLOUT);
  ASSERT_TRUE(PumpUntil([&] {
    caller.ReadNow();
    return HostLineOutputPending(0) == 0;
  }));
  EXPECT_EQ(LoopEventsOf(caller.DoorFd()), POLLIN);
}

}  // namespace
