/*
 * Writes a node's text files to a host directory, runs the door's setup on them and checks the
 * globals it leaves behind. The body runs inside RunBody, which hands back the halt code, 0 when
 * nothing halted, so failures are tested like ordinary results. Files must be written before setup
 * runs, and the working directory must be the node directory while it does. The later tests
 * replace software interrupt answers to imitate DOS, DESQview, Windows and FOSSIL drivers, then
 * check what was detected or which interrupts were called.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "comm/comm.h"
#include "comm/uart.h"
#include "door/setup.h"
#include "entry/run_state.h"
#include "platform/os/halt.h"
#include "platform/pc/bios.h"
#include "platform/pc/bus.h"
#include "platform/pc/clock.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"
#include "support/host_fixture.h"

namespace {

// What the program's start does before a visit sets up the door.
void StartUp() {
  UartReset();
  CommDefaults();
  DetectMultitasker();
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    // The clock is set after the reset, so that the reset cannot undo it.
    UseFakeClock(12, 0, 0);
  }
  void TearDown() override { ResetTestHooks(); }

  // DoorSetup for a node, from the node directory.
  int Setup(const std::string& node) {
    // Held until Setup returns, because DoorSetup opens files such as modem.1 by bare name.
    ScopedCwd cwd(host.NodeDir());
    return RunBody([&] {
      StartUp();
      NodeName = node;
      DoorSetup();
      // Copied inside the body because DoorSetup may rewrite NodeName: node 0 becomes "cfg".
      nodeAfter = NodeName;
    });
  }

  HostFixture host;
  std::string nodeAfter;
};

TEST_F(SetupTest, LocalNodeReadsTheCallerAndStaysLocal) {
  host.WriteNodeFiles("1", NodeFiles{});
  EXPECT_EQ(Setup("1"), 0);
  EXPECT_EQ(CallerName, "Joe Caller");
  EXPECT_TRUE(LocalMode);
  EXPECT_EQ(NodePort, 0);
  EXPECT_FALSE(PortInUse);
  EXPECT_EQ(TimeLeft, 30);
  EXPECT_EQ(LineSpeed, 38400);
  EXPECT_EQ(HostInfoLines[4], "Here");
  EXPECT_EQ(ScreenLines, 25);
  EXPECT_FALSE(EndRequested);
  EXPECT_TRUE(Shown("Dos 5.0+ Detected"));
}

struct TimeCase {
  std::string firstLines;
  int16_t expected;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one SetupTest already has.
class TimeLeftTest : public SetupTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(TimeLeftTest, ReadsTheFirstNumber) {
  NodeFiles files;
  files.TimeLeftText = GetParam().firstLines;
  host.WriteNodeFiles("1", files);
  EXPECT_EQ(Setup("1"), 0);
  EXPECT_EQ(TimeLeft, GetParam().expected);
}

// Blank lines and leading spaces are skipped, text after the number is ignored, and $ marks
// hexadecimal. Results above 999 are cut to 999, negative ones stay. The value is a signed 16-bit
// one: 65535 comes out as -1 and so passes under the limit, while 70000 ends at 999 (even wrapped,
// 70000 - 65536 = 4464 is over it).
INSTANTIATE_TEST_SUITE_P(Files, TimeLeftTest,
                         ::testing::Values(TimeCase{"30", 30}, TimeCase{"1500", 999}, TimeCase{"-5", -5},
                                           TimeCase{"\r\n30", 30}, TimeCase{"  45 minutes", 45},
                                           TimeCase{"65535", -1}, TimeCase{"70000", 999}, TimeCase{"0", 0},
                                           TimeCase{"$1F", 31}));

TEST_F(SetupTest, NodeZeroReadsTheCfgFiles) {
  host.WriteNodeFiles("0", NodeFiles{});
  EXPECT_EQ(Setup("0"), 0);
  EXPECT_EQ(nodeAfter, "cfg");
  EXPECT_EQ(CallerName, "Joe Caller");
}

struct DriverCase {
  std::string line;
  bool fossil;
};

class DriverLineTest : public SetupTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DriverLineTest, OnlyAnExactZeroChoosesTheUart) {
  NodeFiles files;
  files.Driver = GetParam().line;
  host.WriteNodeFiles("1", files);
  Setup("1");
  EXPECT_EQ(UseFossil, GetParam().fossil);
}

// The line is compared as text, not as a number: " 0" and "00" would both be zero if parsed, yet
// they choose the FOSSIL, as does an empty line.
INSTANTIATE_TEST_SUITE_P(Lines, DriverLineTest,
                         ::testing::Values(DriverCase{"0", false}, DriverCase{" 0", true}, DriverCase{"", true},
                                           DriverCase{"00", true}, DriverCase{"1", true}));

TEST_F(SetupTest, MissingNinthLineMeansFossil) {
  WriteFileBytes(host.NodeFile("timeleft.1"), "30\r\n");
  WriteFileBytes(host.NodeFile("bonkara.1"), "");
  // Three lines where nine are expected. The absent ones read as empty without a halt, so the
  // speed on the seventh becomes 0 and the driver on the ninth is not "0".
  WriteFileBytes(host.NodeFile("modem.1"), "Joe\r\n0\r\n0\r\n");
  EXPECT_EQ(Setup("1"), 0);
  EXPECT_TRUE(UseFossil);
  EXPECT_EQ(LineSpeed, 0);
}

// Node files edited on Linux end their lines with LF alone, some old
// editors' with CR alone: all read as the BBS's CR LF do.
class NodeFileLineEndTest : public SetupTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(NodeFileLineEndTest, ReadsTheSame) {
  const std::string& end = GetParam();
  auto lines = [&end](const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& text : texts) all += text + end;
    return all;
  };
  WriteFileBytes(host.NodeFile("timeleft.1"), lines({"30"}));
  WriteFileBytes(host.NodeFile("bonkara.1"), lines({"BBS", "Sysop", "1", "ANSI", "0"}));
  WriteFileBytes(host.NodeFile("modem.1"),
                 lines({"Joe Black", "0", "0", "COM1", "8N1", "ATZ", "19200", "locked", "0"}));
  EXPECT_EQ(Setup("1"), 0);
  EXPECT_EQ(CallerName, "Joe Black");
  EXPECT_EQ(TimeLeft, 30);
  EXPECT_EQ(NodePort, 0);
  EXPECT_EQ(LineSpeed, 19200);
  EXPECT_FALSE(UseFossil);
  EXPECT_EQ(HostInfoLines[1], "Sysop");
}

// CR LF has to count as one line end. Taken as two, it would put an empty line after each text,
// and the seventh line, the speed, would be the fourth text, "COM1". The space in the caller's
// name also shows that the whole line is kept.
INSTANTIATE_TEST_SUITE_P(Ends, NodeFileLineEndTest, ::testing::Values("\r\n", "\n", "\r"));

struct IrqCase {
  std::string port;
  std::string irq;
  int expectedIrq;  // the IRQ the UART driver hooks; -1: none
};

class IrqOverrideTest : public SetupTest, public ::testing::WithParamInterface<IrqCase> {};

// The override reaches the driver that opens the port: its handler is
// hooked on the overriding IRQ.
TEST_P(IrqOverrideTest, ChangesOnlyTheNodesPort) {
  NodeFiles files;
  files.Port = GetParam().port;
  files.Irq = GetParam().irq;
  files.Driver = "0";
  host.WriteNodeFiles("1", files);
  std::vector<int> hooked;
  // Setup() is not used here, since the interrupt vectors have to be looked at while the body is
  // still running.
  ScopedCwd cwd(host.NodeDir());
  RunBody([&] {
    StartUp();
    NodeName = "1";
    DoorSetup();
    for (int irq = 0; irq < 16; ++irq) {
      // The PC maps IRQ 0-7 to vectors 0x08-0x0F and IRQ 8-15 to 0x70-0x77, so IRQ 5 is vector
      // 0x0D and IRQ 10 is 0x72. All sixteen are searched so that a handler left on the port's
      // usual IRQ as well would show up as a second entry.
      uint8_t vector = irq > 7 ? uint8_t(0x70 + irq - 8) : uint8_t(8 + irq);
      if (GetVector(vector) == UartInterrupt) hooked.push_back(irq);
    }
  });
  std::vector<int> expected;
  if (GetParam().expectedIrq >= 0) expected.push_back(GetParam().expectedIrq);
  EXPECT_EQ(hooked, expected);
}

// An override of 0 keeps the port's usual IRQ, 3 for port 2 and 4 for port 1. $103 is 259, of
// which the low byte, 3, counts. Port 7 hooks nothing, even with a usable IRQ given.
INSTANTIATE_TEST_SUITE_P(Lines, IrqOverrideTest,
                         ::testing::Values(IrqCase{"2", "5", 5}, IrqCase{"2", "0", 3}, IrqCase{"1", "0", 4},
                                           IrqCase{"1", "$103", 3}, IrqCase{"4", " 7", 7},
                                           IrqCase{"7", "5", -1}));

TEST_F(SetupTest, MissingNodeFileNamesItAndHaltsWithTwo) {
  host.WriteNodeFiles("1", NodeFiles{});
  // The other files stay in place, so the message and the code 2, DOS's "file not found", can come
  // from this one alone.
  std::remove(host.NodeFile("modem.1").c_str());
  EXPECT_EQ(Setup("1"), 2);
  EXPECT_TRUE(Shown("Cannot open modem.1"));
}

TEST_F(SetupTest, MalformedNumberHaltsWith106AndSaysWhere) {
  NodeFiles files;
  files.Port = "1x";
  host.WriteNodeFiles("1", files);
  // 106 is the Pascal runtime error for an invalid numeric format. Unlike the time file, where "45
  // minutes" gives 45, the port line may have nothing after its digits.
  EXPECT_EQ(Setup("1"), 106);
  EXPECT_TRUE(Shown("modem.1"));
}

TEST_F(SetupTest, InstallsDoorExitInFrontOfTheChain) {
  host.WriteNodeFiles("1", NodeFiles{});
  ExitProcedure installed = nullptr;
  ScopedCwd cwd(host.NodeDir());
  RunBody([&] {
    NodeName = "1";
    DoorSetup();
    // Read before RunBody returns, while the exit chain is still as DoorSetup left it.
    installed = ExitProc;
  });
  EXPECT_EQ(installed, &DoorExit);
}

// FOSSIL initialisation that does not answer with its signature.
TEST_F(SetupTest, FossilThatWillNotOpenSaysSoAndEndsTheVisit) {
  NodeFiles files;
  files.Port = "1";
  files.Driver = "F";
  host.WriteNodeFiles("1", files);
  InstallIntrAnswer([](uint8_t number, Registers& regs) {
    // Functions 0x04 and 0x1C are the two ways to initialise a FOSSIL, so both must fail or the
    // second could still succeed. Returning false leaves every other interrupt to its usual
    // answer.
    if (number != 0x14 || (regs.ah() != 0x04 && regs.ah() != 0x1C)) return false;
    regs.ax = 0;
    return true;
  });
  uint32_t before = 0, after = 0;
  ScopedCwd cwd(host.NodeDir());
  RunBody([&] {
    StartUp();
    NodeName = "1";
    before = BiosTicks();
    DoorSetup();
    after = BiosTicks();
  });
  EXPECT_TRUE(EndRequested);
  EXPECT_TRUE(Shown("Fossil was not initialized properly! You should change to INTERNAL"));
  EXPECT_TRUE(Shown("communications routines."));
  // The BIOS clock ticks about 18.2 times a second: 3 s are 54.6 ticks, of which at least 54
  // complete.
  EXPECT_GE(after - before, 54u);  // the 3000 ms pause, in ticks
}

// The defaults describe plain DOS 7 with neither DESQview nor Windows. trueVersion holds the major
// version in its low byte and the minor in its high byte, so 0x3205 is 5.50, the version a Windows
// NT DOS box reports.
struct Answers {
  uint8_t dosMajor{7};
  bool desqview{false};
  uint8_t windowsAl{0};
  uint16_t trueVersion{0x0007};
};

void InstallAnswers(const Answers& a) {
  // The answers are captured by value, because the installed function is called after this one has
  // returned.
  InstallIntrAnswer([a](uint8_t number, Registers& regs) {
    if (number == 0x21 && regs.ah() == 0x30) {
      regs.setAl(a.dosMajor);
      return true;
    }
    // DESQview is detected through DOS's set-date call with an impossible date. Plain DOS refuses
    // it with 0xFF in AL; any other value means DESQview answered.
    if (number == 0x21 && regs.ax == 0x2B01) {
      regs.setAl(a.desqview ? 0x02 : 0xFF);
      return true;
    }
    if (number == 0x2F && regs.ax == 0x1600) {
      regs.setAl(a.windowsAl);
      return true;
    }
    if (number == 0x21 && regs.ax == 0x3306) {
      regs.bx = a.trueVersion;
      return true;
    }
    return false;
  });
}

struct KindCase {
  Answers answers;
  int kind;
};

class MultitaskerTest : public SetupTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(MultitaskerTest, FindsTheEnvironment) {
  InstallAnswers(GetParam().answers);
  int kind = -1;
  RunBody([&] {
    DetectMultitasker();
    kind = int(MultitaskerKind);
  });
  EXPECT_EQ(kind, GetParam().kind);
}

// Several answers may be positive at once, so the order of the checks matters: DOS major 10 or 20
// (OS/2) wins over DESQview, and DESQview wins over Windows. Windows answers of 0x80 and 0x01 do
// not count as Windows 3. Kind 5 needs both versions to reach 5: reported 4 with true 5 gives 0,
// and so does reported 6 with true 4.
INSTANTIATE_TEST_SUITE_P(
    Machines, MultitaskerTest,
    ::testing::Values(KindCase{Answers{}, 5}, KindCase{Answers{7, true}, 1}, KindCase{Answers{7, false, 0x03}, 2},
                      KindCase{Answers{7, false, 0x80}, 5}, KindCase{Answers{7, false, 0x01}, 5},
                      KindCase{Answers{20}, 3}, KindCase{Answers{10, true, 0x03}, 3},
                      KindCase{Answers{5, false, 0, 0x3205}, 4}, KindCase{Answers{4, false, 0, 0x0005}, 0},
                      KindCase{Answers{6, false, 0, 0x0004}, 0}, KindCase{Answers{7, true, 0x03}, 1}));

TEST_F(SetupTest, PlainDosMachineIsReportedAsDos5) {
  // No answers are installed, so the result comes from the emulated machine itself.
  int kind = -1;
  RunBody([&] {
    DetectMultitasker();
    kind = int(MultitaskerKind);
  });
  EXPECT_EQ(kind, int(Multitasker::Dos5));
  EXPECT_STREQ(MultitaskerMessage(Multitasker::Windows), "Windows 3.xx Detected");
}

struct SliceCase {
  int kind;
  bool desqview;
  std::vector<std::pair<uint8_t, uint16_t>> calls;
};

class TimeSliceTest : public SetupTest, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(TimeSliceTest, GivesUpTheSliceTheEnvironmentsWay) {
  std::vector<std::pair<uint8_t, uint16_t>> calls;
  InstallIntrAnswer([&calls](uint8_t number, Registers& regs) {
    if (number == 0x28 || number == 0x2F || number == 0x15) {
      // INT 28h takes no function number, so whatever AX happens to hold is recorded as 0 to keep
      // the comparison stable.
      calls.emplace_back(number, number == 0x28 ? 0 : regs.ax);
      return true;
    }
    return false;
  });
  RunBody([&] {
    MultitaskerKind = Multitasker(GetParam().kind);
    DesqviewPresent = GetParam().desqview;
    ReleaseTimeSlice();
  });
  EXPECT_EQ(calls, GetParam().calls);
}

using Calls = std::vector<std::pair<uint8_t, uint16_t>>;
// DESQview needs its three calls in this order: switch to its own stack, pause, switch back.
// Without DesqviewPresent, kind 1 makes no call at all. Kind 3 gives up the slice through INT 2Fh
// first and then also runs the DOS idle interrupt.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TimeSliceTest,
    ::testing::Values(SliceCase{0, false, Calls{{0x28, 0}}},
                      SliceCase{1, true, Calls{{0x15, 0x101A}, {0x15, 0x1000}, {0x15, 0x1025}}},
                      SliceCase{1, false, Calls{}}, SliceCase{2, false, Calls{{0x2F, 0x1680}}},
                      SliceCase{3, false, Calls{{0x2F, 0x1680}, {0x28, 0}}},
                      SliceCase{4, false, Calls{{0x2F, 0x1680}}}, SliceCase{5, false, Calls{{0x28, 0}}}));

}  // namespace
