// igm.dat under arbitrary bytes, as the installer reads and rewrites it:
// an install adds the module's two lines once, after the list as the host
// reads it; an uninstall takes out every label line with the line after
// it and writes the rest back with CR LF; a second install after the
// uninstall gives the first install's lines again. No 3rd.zot or
// temporary file is ever left.

#include <cstdint>
#include <string>
#include <vector>

#include "entry/installer.h"
#include "entry/run_state.h"
#include "fuzz_support.h"
#include "platform/console/test_seam.h"
#include "platform/pc/clock.h"
#include "reference_lines.h"
#include "scratch.h"

namespace {

const std::string Label = "`%W`7ardwhistle";

// The list after an install, from the bytes before it.
std::string Installed(const std::string& before, const std::string& command) {
  std::vector<std::string> lines = fuzz::TextLines(before);
  for (const std::string& line : lines)
    if (line == Label) return before;
  // Past a Ctrl-Z the host reads nothing: such a list is written anew.
  if (before.find('\x1a') != std::string::npos) {
    lines.push_back(Label);
    lines.push_back(command);
    return fuzz::CrLfLines(lines);
  }
  bool open = !before.empty() && before.back() != '\r' && before.back() != '\n';
  return before + (open ? "\r\n" : "") + fuzz::CrLfLines({Label, command});
}

std::string Uninstalled(const std::string& before) {
  std::vector<std::string> lines = fuzz::TextLines(before), kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == Label) {
      ++i;
      continue;
    }
    kept.push_back(lines[i]);
  }
  return fuzz::CrLfLines(kept);
}

void Act(const std::string& dir, void (*action)(), const char* what) {
  UseFakeClock(12, 0, 0);
  ScriptLocalKeys(" ");  // the closing message's pause
  int code = fuzz::Run([&] {
    LocalMode = InstallerMode = true;
    TargetDir = dir + "/";
    InstallerModuleDir = "/srv/doors/ww";
    action();
  });
  ResetTestHooks();
  fuzz::Note(fuzz::Get(dir + "/igm.dat"));
  fuzz::Check(code == 0, what, std::to_string(code));
  fuzz::Check(fuzz::Names(dir) == std::vector<std::string>{"igm.dat"}, "a file left beside igm.dat", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string dir = fuzz::ScratchDir("wwfuzz-installer");
  std::string path = dir + "/igm.dat";
  std::string before = fuzz::Bytes(data, size);
  std::string command = "/srv/doors/ww\\zot2.exe * " + dir + "/ /srv/doors/ww";
  fuzz::Put(path, before);

  Act(dir, InstallModule, "install");
  std::string once = fuzz::Get(path);
  fuzz::Check(once == Installed(before, command), "the list after an install", fuzz::Shown(once));
  Act(dir, UninstallModule, "uninstall");
  std::string without = fuzz::Get(path);
  fuzz::Check(without == Uninstalled(once), "the list after an uninstall", fuzz::Shown(without));
  Act(dir, InstallModule, "install again");
  fuzz::Check(fuzz::Get(path) == Installed(without, command), "the list after the second install");
  return 0;
}
