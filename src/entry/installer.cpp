#include "entry/installer.h"

#include <vector>

#include "door/input.h"
#include "entry/run_state.h"
#include "platform/console/keyboard.h"
#include "platform/console/screen_buffer.h"
#include "platform/files/dos_path.h"
#include "platform/files/record_file.h"
#include "platform/files/replace_file.h"
#include "platform/files/text_file.h"
#include "platform/os/halt.h"
#include "platform/os/signals.h"
#include "text/colour.h"
#include "text/players.h"
#include "text/prompts.h"

// ---- State ----------------------------------------------------------------

std::string TargetDir;           // host directory as typed, ends in a separator
std::string InstallerModuleDir;  // current directory when TargetDir was chosen

void ResetInstaller() {
  TargetDir.clear();
  InstallerModuleDir.clear();
}

namespace {

const char* const LabelLine = "`%W`7ardwhistle";
const char* const HostMarker = "bonkara.exe";
const char* const ModuleList = "igm.dat";
const char* const ModuleListCopy = "3rd.zot";

// Column just after "1) Master Directory: " on the menu's second row.
constexpr int AnswerColumn = 22;
constexpr int AnswerRow = 2;
constexpr int AnswerWidth = 64;

// A sysop on Linux types /srv/bonkara/; a DOS one typed D:\GAME\. Either
// separator already ends the directory.
bool EndsInSeparator(const std::string& dir) {
  return !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
}

// A program that can never get a key from its sysop has nobody to install
// for; it stops instead of redrawing or asking forever, and says why where
// whoever started it can see, with a code that is not the Quit's.
void StopWhenKeyboardGone() {
  if (!KeyboardGone()) return;
  if (!HangupSignalled())
    WriteStderrLine("zot2: the installer needs a terminal: run zot2 without arguments on the sysop's console");
  Halt(1);
}

std::string ModuleListPath() { return TargetDir + ModuleList; }

// Halts with the file error, as every failed open does, but first tells the
// sysop which directory lacked the list: the installer never creates it.
std::vector<std::string> ReadModuleList() {
  std::string path = ModuleListPath();
  if (!FileExists(path)) ConsoleWriteLine(std::string(ModuleList) + " not found in " + TargetDir);
  TextReader list(path);
  std::vector<std::string> lines;
  while (!list.Eof()) lines.push_back(list.ReadLine());
  list.Close();
  return lines;
}

// The list's bytes as they are on disk, line ends and all.
std::string ModuleListBytes() {
  RecordFile file(ModuleListPath(), 1);
  std::string bytes, byte;
  while (file.ReadNext(byte)) bytes += byte;
  file.Close();
  return bytes;
}

// Our two lines after the list. Appending right after a last line without
// a line end would glue our label onto another module's command line; past
// a Ctrl-Z, the end-of-file mark of a DOS text file, the host reads
// nothing, so such a list is written anew, ending with our lines.
void AddModuleLines(std::vector<std::string> lines) {
  std::string bytes = ModuleListBytes();
  if (bytes.find('\x1a') != std::string::npos) {
    lines.push_back(ModuleLabelLine());
    lines.push_back(ModuleCommandLine());
    ReplaceTextFile(ModuleListPath(), lines);
    return;
  }
  TextWriter list(ModuleListPath(), TextWriter::Mode::Append);
  if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') list.WriteLine("");
  list.WriteLine(ModuleLabelLine());
  list.WriteLine(ModuleCommandLine());
  list.Close();
}

void DrawMenu() {
  ClearWindow();
  ConsoleWriteLine("");
  ShowLine("`#1`%) `7M`8aster `7D`8irectory`%: `$" + TargetDir);
  ConsoleWriteLine("");
  ShowLine("`#2`%)`7   I`8nstall `4W`8ardwhistle");
  ConsoleWriteLine("");
  ShowLine("`#3`%)`7 U`8ninstall `4W`8ardwhistle");
  ConsoleWriteLine("");
  ShowLine("`#0`%) `7Q`9uit");
  ConsoleWriteLine("");
  ConsoleWriteLine("");
  ShowLine("              `8T`4he `8W`4ardwhistle");
  ShowLine("`#              A Bonkara In Game Module");
  ShowLine("`#              compiled: `510:01...12/31/96...v2.50");
}

}  // namespace

// ---- The module's lines ---------------------------------------------------

std::string ModuleLabelLine() { return LabelLine; }

std::string ModuleCommandLine() {
  return InstallerModuleDir + "\\zot2.exe * " + TargetDir + " " + InstallerModuleDir;
}

// ---- Menu -----------------------------------------------------------------

void InstallerMenu() {
  LocalMode = true;
  for (;;) {
    DrawMenu();
    StopWhenKeyboardGone();
    uint8_t key = ReadKey();
    StopWhenKeyboardGone();
    switch (key) {
      case '1':
        AskHostDirectory();
        break;
      case '2':
        if (TargetDir.empty()) AskHostDirectory();
        InstallModule();
        break;
      case '3':
        if (TargetDir.empty()) AskHostDirectory();
        UninstallModule();
        break;
      case '0':
        Halt(0);
      default:
        break;  // anything else only redraws the menu
    }
  }
}

void AskHostDirectory() {
  if (!HostDirChosen) {
    for (;;) {
      GotoXY(AnswerColumn, AnswerRow);
      ConsoleWrite(std::string(AnswerWidth, ' '));
      GotoXY(AnswerColumn, AnswerRow);
      StopWhenKeyboardGone();
      TargetDir = ConsoleReadLine();
      if (!EndsInSeparator(TargetDir)) TargetDir += "\\";
      if (FileExists(TargetDir + HostMarker)) break;
      StopWhenKeyboardGone();
      ConsoleWriteLine("  Incorrect Path");
    }
  }
  HostDirChosen = true;
  InstallerModuleDir = DosCurrentDirectory();
}

// ---- Install and uninstall ------------------------------------------------

void InstallModule() {
  std::vector<std::string> lines = ReadModuleList();
  bool installed = false;
  for (const std::string& line : lines) {
    if (line == LabelLine) installed = true;
  }

  std::string message;
  if (installed) {
    message = "Yes, Wardwhistle is nice and all, but once is enough...";
  } else {
    AddModuleLines(lines);
    message = "Wardwhistle has been installed.  Thank you, drive through.";
  }
  ConsoleWriteLine(message);
  PauseForKey();
}

void UninstallModule() {
  std::vector<std::string> lines = ReadModuleList();
  std::string copyPath = TargetDir + ModuleListCopy;

  // The copy without this module's label line and the command line after it.
  // Whatever stands at its name (a copy left by an uninstall that died, or
  // a link planted there to make us overwrite another file) goes first, the
  // link itself and never what it points to; the copy is then made new,
  // never through a link.
  DeleteIfExists(copyPath);
  TextWriter copy(copyPath, TextWriter::Mode::CreateNew);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == LabelLine) {
      ++i;
      continue;
    }
    copy.WriteLine(lines[i]);
  }
  copy.Close();

  // The copy goes back into place whole: igm.dat is replaced at once, never
  // left truncated for Bonkara to find should we die half way.
  std::vector<std::string> kept;
  TextReader back(copyPath);
  while (!back.Eof()) kept.push_back(back.ReadLine());
  back.Close();
  ReplaceTextFile(ModuleListPath(), kept);
  DeleteIfExists(copyPath);

  ConsoleWriteLine("If it was there, Wardwhistle has been uninstalled. :(");
  PauseForKey();
}
