/*
 * Sets up a visit from the node's three files and winds it up again. DoorSetup hooks DoorExit into
 * the exit chain before it reads a file, then takes the minutes, the host's lines and the caller
 * with his port, opens the port and starts the time watch. DoorExit works from what setup left
 * behind: NodeFileInRead, PortInUse, SavedVideoMode and PreviousExitProc. The multitasker is found
 * separately by DetectMultitasker, whose result steers ReleaseTimeSlice and the report in
 * ShowEnvironment, so it has to run before setup shows that report.
 */
#include "door/setup.h"

#include "comm/comm.h"
#include "door/caller_terminal.h"
#include "door/idle_limit.h"
#include "door/input.h"
#include "door/local_ansi.h"
#include "door/node_log.h"
#include "door/output.h"
#include "door/status.h"
#include "door/time_account.h"
#include "entry/run_state.h"
#include "platform/console/screen_buffer.h"
#include "platform/files/dos_path.h"
#include "platform/files/text_file.h"
#include "platform/os/halt.h"
#include "platform/pc/bios.h"
#include "text/colour.h"
#include "text/numbers.h"
#include "text/players.h"
#include "text/prompts.h"

std::string CallerName;
int16_t TimeLeft = 0;
uint8_t NodePort = 0;
int32_t LineSpeed = 0;
bool UseFossil = false;
std::string DriverIdent;
TimeOfDay StartTime;
bool PortInUse = false;
uint8_t SavedVideoMode = 0;
uint8_t ScreenLines = 0;
Multitasker MultitaskerKind = Multitasker::None;
bool DesqviewPresent = false;
std::string HostInfoLines[5];

namespace {

constexpr int16_t MostMinutes = 999;

ExitProcedure PreviousExitProc = nullptr;
// The node file being read, so the exit procedure can name it when a
// number in it would not read.
std::string NodeFileInRead;

// Asks DOS to set an impossible date (the year would be 17477): plain DOS refuses with 0xFF in AL,
// while DESQview knows the letters and answers otherwise.
bool DesqviewAnswers() {
  Registers regs;
  regs.ax = 0x2B01;
  regs.cx = 0x4445;  // "DE"
  regs.dx = 0x5351;  // "SQ"
  Intr(0x21, regs);
  return regs.al() != 0xFF;
}

void Interrupt(uint8_t number, uint16_t ax) {
  Registers regs;
  regs.ax = ax;
  Intr(number, regs);
}

// The pause itself, 0x1000, has to run on DESQview's own stack, so it stands between the switch to
// that stack and the switch back.
void DesqviewPause() {
  Interrupt(0x15, 0x101A);
  Interrupt(0x15, 0x1000);
  Interrupt(0x15, 0x1025);
}

void OpenNodeFile(const std::string& name) {
  ReportMissingFile(name);
  NodeFileInRead = name;
}

void ReadTimeLeftFile() {
  std::string name = Cut255("timeleft." + NodeName);
  OpenNodeFile(name);
  TextReader file(name);
  int32_t minutes = file.ReadNumber();
  // Only the low 16 bits count, as a signed value: 70000 turns into 4464 and is then capped at
  // 999. A negative result passes uncapped.
  TimeLeft = int16_t(uint16_t(uint32_t(minutes) & 0xFFFF));
  if (TimeLeft > MostMinutes) TimeLeft = MostMinutes;
  file.Close();
}

void ReadHostInfoFile() {
  std::string name = Cut255("bonkara." + NodeName);
  OpenNodeFile(name);
  TextReader file(name);
  for (auto& line : HostInfoLines) line = file.ReadLine();
  file.Close();
}

// Runs after NodePort is read, as that picks the entry: port 2 changes Irq[1]. A text of 0 keeps
// the table's own IRQ, and a port outside the table changes nothing.
void ApplyIrqOverride(PortTable& table, const std::string& irqText) {
  if (irqText == "0") return;
  uint8_t irq = uint8_t(uint32_t(TextToNumber(irqText)) & 0xFF);
  if (NodePort >= 1 && NodePort <= PortCount) table.Irq[NodePort - 1] = irq;
}

void ReadModemFile(PortTable& table) {
  std::string name = Cut255("modem." + NodeName);
  OpenNodeFile(name);
  TextReader file(name);
  CallerName = file.ReadLine();
  NodePort = uint8_t(uint32_t(file.ReadNumber()) & 0xFF);
  if (NodePort == 0) LocalMode = true;
  ApplyIrqOverride(table, file.ReadLine());
  for (int skipped = 0; skipped < 3; ++skipped) file.ReadLine();
  LineSpeed = file.ReadNumber();
  file.ReadLine();
  UseFossil = file.ReadLine() != "0";
  file.Close();
  // The last of the node files is done: a number that fails to read later must not be blamed on
  // it.
  NodeFileInRead.clear();
}

void OpenPort() {
  if (UseFossil)
    CommUseFossil(DriverIdent);
  else
    CommUseUart();
  CommOpen(NodePort);
  CommSetSpeed(LineSpeed);
  // Set even when the open failed, so DoorExit closes the port then too.
  PortInUse = true;
}

void ReportPortFailure() {
  std::string port = "COM" + std::to_string(NodePort);
  ConsoleWriteLine("");
  if (UseFossil) {
    ConsoleWriteLine("Fossil was not initialized properly! You should change to INTERNAL");
    ConsoleWriteLine("communications routines.");
  }
  SayOnStderr(port + " did not open (" + (UseFossil ? "FOSSIL" : "UART") + " driver): the visit ends");
  NodeLog("port-failed", {{"port", port}});
  DelayMs(3000);
  EndRequested = true;
}

void ClearLocalScreen() {
  // The window is widened first so that the status row is cleared as well, then shortened to keep
  // that row out of the text's scrolling.
  SetWindow(1, 1, ScreenColumns, ScreenRows);
  ClearWindow();
  SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
}

}  // namespace

std::string DoorSetup() {
  ResetLocalAnsi();
  SavedVideoMode = VideoMode();
  StackedAnswers.clear();
  UseFossil = false;
  LocalAnsiOn = false;
  ScreenLines = uint8_t(ScreenRows);
  ChatActive = false;
  ClearLocalScreen();
  StatusForeground = 7;
  StatusBackground = 1;
  NodePort = 0;
  PortInUse = false;
  PreviousExitProc = ExitProc;
  ExitProc = DoorExit;
  LogVisitBegins();

  PortTable table{};
  CommGetPortTable(table);
  ReadTimeLeftFile();
  // Node 0 reads timeleft.0 but bonkara.cfg and modem.cfg, so this change has to come between the
  // first two reads.
  if (NodeName == "0") NodeName = "cfg";
  ReadHostInfoFile();
  ReadModemFile(table);
  LogCallerKnown();
  CommSetPortTable(table);

  SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
  SetLocalForeground(7);
  SetLocalBackground(0);
  DefaultForeground = 7;
  DefaultBackground = 0;
  StartTime = GetTime();
  if (!LocalMode) OpenPort();
  if (!LocalMode && !CommOpened) ReportPortFailure();
  DesqviewPresent = DesqviewAnswers();
  RemoteForeground = 7;
  RemoteBackground = 0;
  LocalColoursOn = true;
  LocalAnsiOn = true;
  MinuteAdjustment = 0;
  // Works from TimeLeft, StartTime and MinuteAdjustment, so all three have to be set by now.
  WatchTimeLimit();
  ReadIdleLimit();
  AwaitCallerTerminal();
  ShowEnvironment(DriverIdent);
  return CallerName;
}

void DoorExit() {
  if (!NodeFileInRead.empty() && ExitCode() == DosError::InvalidNumber) {
    ConsoleWriteLine("A number in " + NodeFileInRead + " does not read");
    SayOnStderr("A number in " + HaltedFilePath() + " does not read");
  }
  NodeFileInRead.clear();
  // Only a port handed to a driver is drained and closed; a halt while the
  // node files were read has none.
  if (!LocalMode && PortInUse) {
    CommFlushOutput();
    CommClose(NodePort);
    PortInUse = false;
  }
  if (VideoMode() != SavedVideoMode) SetVideoMode(SavedVideoMode);
  ShowCursor();
  LogVisitEnd(ExitCode());
  ExitProc = PreviousExitProc;
}

void DetectMultitasker() {
  Registers regs;
  regs.setAh(0x30);
  Intr(0x21, regs);
  uint8_t major = regs.al();
  bool os2 = major == 10 || major == 20;
  bool desqview = !os2 && DesqviewAnswers();
  bool windows = false;
  if (!os2 && !desqview) {
    Registers win;
    win.ax = 0x1600;
    Intr(0x2F, win);
    uint8_t al = win.al();
    windows = !(al == 0x00 || al == 0x01 || al == 0x80 || al == 0xFF);
  }
  bool nt = false;
  uint8_t trueMajor = 0;
  if (!os2 && !desqview && !windows && major >= 5 && major <= 9) {
    Registers version;
    version.ax = 0x3306;
    Intr(0x21, version);
    // Windows NT's DOS gives 5.50 as its true version: 0x05 is the major, 0x32 the minor 50. DOS
    // 6.22 gives 6 and 22 and so ends as Dos5.
    nt = version.bx == 0x3205;
    trueMajor = version.bl();
  }
  // NT has to be tested before trueMajor, which is 5 there as well.
  MultitaskerKind = desqview    ? Multitasker::Desqview
                    : windows   ? Multitasker::Windows
                    : os2       ? Multitasker::Os2
                    : nt        ? Multitasker::WindowsNt
                    : trueMajor >= 5 ? Multitasker::Dos5
                                     : Multitasker::None;
}

void ReleaseTimeSlice() {
  switch (MultitaskerKind) {
    case Multitasker::Desqview:
      if (DesqviewPresent) DesqviewPause();
      break;
    case Multitasker::Windows:
    case Multitasker::WindowsNt:
      Interrupt(0x2F, 0x1680);
      break;
    case Multitasker::Os2:
      Interrupt(0x2F, 0x1680);
      Interrupt(0x28, 0);
      break;
    case Multitasker::None:
    case Multitasker::Dos5:
      Interrupt(0x28, 0);
      break;
  }
}

const char* MultitaskerMessage(Multitasker kind) {
  // In the order of the enum's values, so a new kind needs its text at the same place; a value
  // past the table gets the first text.
  static const char* const Messages[] = {
      "No Multiplexer Detected", "DESQview Detected", "Windows 3.xx Detected",
      "OS/2 Detected",           "Win/NT Detected",   "Dos 5.0+ Detected",
  };
  size_t index = size_t(kind);
  return index < sizeof Messages / sizeof Messages[0] ? Messages[index] : Messages[0];
}

void ShowEnvironment(const std::string& driverIdent) {
  SetColours(2, 0);
  ConsoleWriteLine(MultitaskerMessage(MultitaskerKind));
  if (UseFossil) {
    SetForeground(10);
    ConsoleWriteLine(driverIdent);
  }
  SetColours(7, 0);
  ReleaseTimeSlice();
}

// Puts back values only. A port still in use is not closed here, and with PortInUse cleared
// DoorExit would pass it over, so DoorExit has to run first.
void ResetDoorSetup() {
  CallerName.clear();
  TimeLeft = 0;
  NodePort = 0;
  LineSpeed = 0;
  UseFossil = false;
  DriverIdent.clear();
  StartTime = TimeOfDay{};
  PortInUse = false;
  SavedVideoMode = 0;
  ScreenLines = 0;
  MultitaskerKind = Multitasker::None;
  DesqviewPresent = false;
  for (auto& line : HostInfoLines) line.clear();
  PreviousExitProc = nullptr;
  NodeFileInRead.clear();
}
