/*
 * Drives the installer's menu with scripted local keys and compares what it leaves in igm.dat,
 * byte for byte, with the expected list. The fixture gives a test two fresh temporary directories:
 * a host directory that already lists another module, and a module directory the installer is run
 * from. A test passes one key string to Install, which returns the exit code of the run, and then
 * looks at the list, the transcript and the run's globals. The expected command line depends on
 * the directory noted when the run starts, so it can only be built after that.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "entry/installer.h"
#include "entry/run_state.h"
#include "platform/console/test_seam.h"
#include "platform/pc/clock.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"

namespace {

// The list holds a module as two lines, a label and then its command. Label has to equal what the
// installer writes byte for byte, since whole lists are compared.
const std::string Label = "`%W`7ardwhistle";
const std::string OtherLabel = "`%T`7he `%P`7ie `%S`7hop";
const std::string OtherCommand = "C:\\BONKARA\\PIE\\pieshop.exe * C:\\BONKARA\\ C:\\BONKARA\\PIE";

// Ends each line with CR LF, the last one too, so an empty vector gives an empty file and not a
// blank line.
std::string Lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\r\n";
  return all;
}

// Steps one character past each hit, so overlapping hits count too: "aa" is found twice in "aaa".
size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    UseFakeClock(12, 0, 0);
    // An empty bonkara.exe is enough for the directory to be accepted. With igm.dat gone the path
    // is still taken and the run fails later, while the module directory, which has neither file,
    // is refused.
    WriteFileBytes(host_.File("bonkara.exe"), "");
    WriteFileBytes(host_.File("igm.dat"), Lines({OtherLabel, OtherCommand}));
  }
  void TearDown() override { ResetTestHooks(); }

  // The host directory as a Linux sysop types it.
  std::string Typed() const { return host_.Path() + "/"; }
  // Reads the file anew at each call, so a test that compares before and after must keep the first
  // result in a string.
  std::string Igm() const { return ReadFileBytes(host_.File("igm.dat")); }

  // Runs the installer from the module directory with these local keys.
  int Install(const std::string& keys) {
    ScopedCwd cwd(module_.Path());
    // Taken from the working directory and not from module_.Path(), because the system resolves
    // links in it and the two spellings can differ.
    moduleDir_ = std::filesystem::current_path().string();
    ScriptLocalKeys(keys);
    // The result is the exit code: 0 after a quit from the menu, or the code of a halt on the way,
    // such as 2 for a missing list.
    return RunBody([] {
      InstallerMode = true;
      InstallerMenu();
    });
  }

  // Valid only once moduleDir_ is set, by Install or by the test itself. With /tmp/m as module and
  // /tmp/h as host directory it gives "/tmp/m\zot2.exe * /tmp/h/ /tmp/m": a backslash before the
  // program name, but the host path as it was typed.
  std::string OurCommand() const { return moduleDir_ + "\\zot2.exe * " + Typed() + " " + moduleDir_; }

  TempDir host_;
  TempDir module_;
  std::string moduleDir_;
};

// The key pattern used throughout: "2" installs, the directory ends with Enter, the space answers
// the pause after the message, and "0" quits.
TEST_F(InstallerTest, InstallAppendsLabelAndCommandLine) {
  EXPECT_EQ(Install("2" + Typed() + "\r" + " " + "0"), 0);
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand, Label, OurCommand()}));
  EXPECT_TRUE(Shown("Wardwhistle has been installed.  Thank you, drive through."));
  EXPECT_EQ(TargetDir, Typed());
  EXPECT_EQ(InstallerModuleDir, moduleDir_);
}

// Goes through RunMain without setting InstallerMode, so the missing arguments alone must lead to
// the menu. Install is bypassed, hence moduleDir_ is set by hand.
TEST_F(InstallerTest, TheRealEntryRunsTheInstallerWithoutArguments) {
  ScopedCwd cwd(module_.Path());
  moduleDir_ = std::filesystem::current_path().string();
  ScriptLocalKeys("2" + Typed() + "\r" + " " + "0");
  EXPECT_EQ(RunMain({}), 0);
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand, Label, OurCommand()}));
}

// The second "2" is followed by no directory, because the run keeps the one typed first.
TEST_F(InstallerTest, InstallingTwiceInOneRunAddsTheLinesOnce) {
  EXPECT_EQ(Install("2" + Typed() + "\r" + " " + "2" + " " + "0"), 0);
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand, Label, OurCommand()}));
  EXPECT_TRUE(Shown("Yes, Wardwhistle is nice and all, but once is enough..."));
}

// Here the directory is typed again, unlike a repeat within one run, and the entry has to be
// noticed in the list that the first run left on disk.
TEST_F(InstallerTest, InstallingInASecondRunAddsNothing) {
  ASSERT_EQ(Install("2" + Typed() + "\r" + " " + "0"), 0);
  std::string once = Igm();
  EXPECT_EQ(Install("2" + Typed() + "\r" + " " + "0"), 0);
  EXPECT_EQ(Igm(), once);
  EXPECT_TRUE(Shown("once is enough"));
}

// Our entry was the last one, so removing and appending it must give the same bytes. 3rd.zot, the
// copy used by the uninstall, must not stay behind.
TEST_F(InstallerTest, InstallUninstallInstallEqualsOneInstall) {
  ASSERT_EQ(Install("2" + Typed() + "\r" + " " + "0"), 0);
  std::string once = Igm();
  ASSERT_EQ(Install("3" + Typed() + "\r" + " " + "2" + " " + "0"), 0);
  EXPECT_EQ(Igm(), once);
  EXPECT_FALSE(PathExists(host_.File("3rd.zot")));
}

// Both entries go, not just the first. Their commands name directories other than the current one,
// so an entry has to be recognised without its command matching ours in full.
TEST_F(InstallerTest, UninstallKeepsOtherModulesInOrder) {
  WriteFileBytes(host_.File("igm.dat"),
                 Lines({"first", "first.exe *", Label, "old\\zot2.exe * X\\ old", "second", "second.exe *",
                        Label, "again\\zot2.exe * X\\ again", "third", "third.exe *"}));
  EXPECT_EQ(Install("3" + Typed() + "\r" + " " + "0"), 0);
  EXPECT_EQ(Igm(), Lines({"first", "first.exe *", "second", "second.exe *", "third", "third.exe *"}));
  EXPECT_TRUE(Shown("If it was there, Wardwhistle has been uninstalled. :("));
  EXPECT_FALSE(PathExists(host_.File("3rd.zot")));
}

// A label normally takes the line after it along; here the file ends first, and the removal must
// cope with having only one line to drop.
TEST_F(InstallerTest, UninstallRemovesALabelThatIsTheLastLine) {
  WriteFileBytes(host_.File("igm.dat"), Lines({OtherLabel, OtherCommand, Label}));
  EXPECT_EQ(Install("3" + Typed() + "\r" + " " + "0"), 0);
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand}));
}

TEST_F(InstallerTest, UninstallWhenNotInstalledLeavesTheListAsItWas) {
  std::string before = Igm();
  EXPECT_EQ(Install("3" + Typed() + "\r" + " " + "0"), 0);
  EXPECT_EQ(Igm(), before);
  EXPECT_TRUE(Shown("If it was there, Wardwhistle has been uninstalled. :("));
}

// Without a line end put in first, the label would be glued to the other module's command and both
// entries would be spoilt.
TEST_F(InstallerTest, InstallAfterALastLineWithoutLineEndStartsANewLine) {
  WriteFileBytes(host_.File("igm.dat"), OtherLabel + "\r\n" + OtherCommand);
  EXPECT_EQ(Install("2" + Typed() + "\r" + " " + "0"), 0);
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand, Label, OurCommand()}));
}

TEST_F(InstallerTest, IncorrectPathIsAskedAgainUntilValid) {
  // Two wrong answers of different kinds, a path that does not exist and a real directory without
  // the host's files, then the right one: hence two complaints.
  std::string keys = "1" + host_.File("nowhere") + "\r" + module_.Path() + "\r" + Typed() + "\r" + "0";
  EXPECT_EQ(Install(keys), 0);
  EXPECT_EQ(Count(Transcript(), "  Incorrect Path"), 2u);
  EXPECT_EQ(TargetDir, Typed());
  EXPECT_TRUE(HostDirChosen);
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand}));  // choosing alone changes nothing
}

TEST_F(InstallerTest, TypedDirectoryGetsOneSeparator) {
  struct Case {
    std::string typed;
    std::string target;
  };
  // A path without a separator gets a backslash; one that ends in either kind of slash is kept as
  // typed.
  const std::vector<Case> cases = {
      {host_.Path(), host_.Path() + "\\"},
      {host_.Path() + "\\", host_.Path() + "\\"},
      {host_.Path() + "/", host_.Path() + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Emptied for each case, or the entry from the case before would make the install refuse. It
    // also shows that an empty list gets no blank line before the label.
    WriteFileBytes(host_.File("igm.dat"), "");
    ASSERT_EQ(Install("2" + c.typed + "\r" + " " + "0"), 0);
    EXPECT_EQ(TargetDir, c.target);
    EXPECT_EQ(Igm(), Lines({Label, moduleDir_ + "\\zot2.exe * " + c.target + " " + moduleDir_}));
  }
}

TEST_F(InstallerTest, HostDirectoryIsAskedOnlyOncePerRun) {
  // Were it asked again, "2" and " " would be taken as the answer and the
  // script would run dry before the quit.
  EXPECT_EQ(Install("1" + Typed() + "\r" + "1" + "2" + " " + "0"), 0);
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand, Label, OurCommand()}));
}

TEST_F(InstallerTest, MenuIgnoresOtherKeys) {
  // Five keys that are no choice, each causing one redraw: 1 + 5 = 6 titles. "/" and "4" are the
  // characters just outside the range "0" to "3".
  EXPECT_EQ(Install(std::string("x9/4\r") + "0"), 0);
  EXPECT_EQ(Count(Transcript(), "A Bonkara In Game Module"), 6u);  // first draw and five redraws
  EXPECT_FALSE(HostDirChosen);
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand}));
}

// The list is not created when it is missing: the run halts with 2 and the directory stays without
// one.
TEST_F(InstallerTest, MissingModuleListHaltsWithFileNotFound) {
  std::filesystem::remove(host_.File("igm.dat"));
  EXPECT_EQ(Install("2" + Typed() + "\r" + " " + "0"), 2);
  EXPECT_TRUE(Shown("igm.dat not found in " + Typed()));
  EXPECT_FALSE(PathExists(host_.File("igm.dat")));
}

TEST_F(InstallerTest, UninstallWithoutModuleListHaltsToo) {
  std::filesystem::remove(host_.File("igm.dat"));
  EXPECT_EQ(Install("3" + Typed() + "\r" + " " + "0"), 2);
  EXPECT_FALSE(PathExists(host_.File("igm.dat")));
  EXPECT_FALSE(PathExists(host_.File("3rd.zot")));
}

TEST_F(InstallerTest, WithoutATerminalItSaysSoAndEndsWithOne) {
  ScopedCwd cwd(module_.Path());
  ::testing::internal::CaptureStderr();
  // No keys were scripted, which is what leaves the installer without a terminal here.
  int code = RunBody([] {
    InstallerMode = true;
    InstallerMenu();
  });
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(said.find("the installer needs a terminal"), std::string::npos) << said;
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand}));
}

// A signal ends the installer too, quietly: nothing to say about terminals.
TEST_F(InstallerTest, ASignalEndsItWithOneAndNothingWritten) {
  ScopedCwd cwd(module_.Path());
  // With a key scripted, the complaint about a missing terminal has no cause, so the empty stderr
  // below is down to the signal.
  ScriptLocalKeys("3");
  ::testing::internal::CaptureStderr();
  int code = RunBody([] {
    InstallerMode = true;
    // By default SIGTERM would kill the test process, so a handler must already be in place when
    // the body runs. The menu then has to end with 1 before it acts on the key.
    std::raise(SIGTERM);
    InstallerMenu();
  });
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(said, "");
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand}));
}

// ---- what a hostile or odd host directory holds ----

namespace fs = std::filesystem;

TEST_F(InstallerTest, UninstallRemovesAPlanted3rdZotLinkAndNeverWritesThroughIt) {
  // Anyone who can write Bonkara's directory could plant the copy's name
  // as a link to a file of the sysop's.
  TempDir elsewhere;
  WriteFileBytes(elsewhere.File("precious"), "keep me\r\n");
  // Writing through the link would change the first target and create the second, so both an
  // existing and a dangling link are tried.
  for (const std::string& target : {elsewhere.File("precious"), elsewhere.File("not-yet-there")}) {
    SCOPED_TRACE(target);
    WriteFileBytes(host_.File("igm.dat"), Lines({OtherLabel, OtherCommand, Label, "x\\zot2.exe * X\\ x"}));
    fs::create_symlink(target, host_.File("3rd.zot"));
    EXPECT_EQ(Install("3" + Typed() + "\r" + " " + "0"), 0);
    EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand}));
    EXPECT_EQ(ReadFileBytes(elsewhere.File("precious")), "keep me\r\n");
    EXPECT_FALSE(PathExists(elsewhere.File("not-yet-there")));
    // is_symlink looks at the link itself, so it also catches one whose target is missing.
    EXPECT_FALSE(fs::is_symlink(host_.File("3rd.zot")));
    EXPECT_FALSE(PathExists(host_.File("3rd.zot")));
  }
}

TEST_F(InstallerTest, AnOld3rdZotIsReplacedAndADirectoryThereRefused) {
  // The stale text must not turn up in the list that the uninstall leaves.
  WriteFileBytes(host_.File("3rd.zot"), "left by an uninstall that died\r\n");
  EXPECT_EQ(Install("3" + Typed() + "\r" + " " + "0"), 0);
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand}));
  EXPECT_FALSE(PathExists(host_.File("3rd.zot")));

  // A directory cannot be replaced like a file. The run halts with 5, and the list must still be
  // untouched at that point.
  fs::create_directory(host_.File("3rd.zot"));
  std::string before = Igm();
  EXPECT_EQ(Install("3" + Typed() + "\r" + " " + "0"), 5);
  EXPECT_TRUE(Shown("Cannot delete " + host_.File("3rd.zot") + ": Is a directory")) << Transcript();
  EXPECT_EQ(Igm(), before);
}

TEST_F(InstallerTest, AModuleListThatIsALinkStaysOneWithItsMode) {
  TempDir real;
  WriteFileBytes(real.File("igm.dat"), Lines({OtherLabel, OtherCommand}));
  // An unusual mode, so that a newly created file would hardly get it by chance.
  fs::permissions(real.File("igm.dat"), fs::perms(0604));
  fs::remove(host_.File("igm.dat"));
  fs::create_symlink(real.File("igm.dat"), host_.File("igm.dat"));
  ASSERT_EQ(Install("2" + Typed() + "\r" + " " + "0"), 0);
  EXPECT_EQ(ReadFileBytes(real.File("igm.dat")), Lines({OtherLabel, OtherCommand, Label, OurCommand()}));
  EXPECT_EQ(Install("3" + Typed() + "\r" + " " + "0"), 0);
  // Replacing igm.dat by renaming a new file over it would fail here: the link would be gone and
  // the real list would keep our entry.
  EXPECT_TRUE(fs::is_symlink(host_.File("igm.dat")));
  EXPECT_EQ(ReadFileBytes(real.File("igm.dat")), Lines({OtherLabel, OtherCommand}));
  EXPECT_EQ(fs::status(real.File("igm.dat")).permissions(), fs::perms(0604));
}

TEST_F(InstallerTest, UninstallKeepsTheModuleListsMode) {
  // Nothing of ours is listed here, and the mode must hold in that case too.
  fs::permissions(host_.File("igm.dat"), fs::perms(0640));
  ASSERT_EQ(Install("3" + Typed() + "\r" + " " + "0"), 0);
  EXPECT_EQ(fs::status(host_.File("igm.dat")).permissions(), fs::perms(0640));
}

// A DOS editor's list ends with Ctrl-Z, past which the host reads nothing:
// our lines go before it, not after.
TEST_F(InstallerTest, AListEndingInCtrlZGetsTheLinesBeforeTheMark) {
  WriteFileBytes(host_.File("igm.dat"), Lines({OtherLabel, OtherCommand}) + "\x1a");
  ASSERT_EQ(Install("2" + Typed() + "\r" + " " + "0"), 0);
  // The expected bytes end without the 0x1a, so the mark is not put back after our lines.
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand, Label, OurCommand()}));
  // The second run must find the entry just written, which it could not if it lay past a mark
  // where reading stops.
  ASSERT_EQ(Install("2" + Typed() + "\r" + " " + "0"), 0);
  EXPECT_TRUE(Shown("once is enough"));
}

// A list edited on Linux: LF alone ends its lines; what the installer
// writes ends them with CR LF.
TEST_F(InstallerTest, AListWithLineFeedsReadsLikeOneWithCrLf) {
  WriteFileBytes(host_.File("igm.dat"), OtherLabel + "\n" + OtherCommand + "\n");
  ASSERT_EQ(Install("2" + Typed() + "\r" + " " + "0"), 0);
  // Installing only appends: the old lines keep their bare LF and just our two get CR LF.
  EXPECT_EQ(Igm(), OtherLabel + "\n" + OtherCommand + "\n" + Lines({Label, OurCommand()}));
  ASSERT_EQ(Install("2" + Typed() + "\r" + " " + "3" + " " + "0"), 0);
  EXPECT_TRUE(Shown("once is enough"));
  // Uninstalling writes the whole list out again, so the lines that had LF now end with CR LF as
  // well.
  EXPECT_EQ(Igm(), Lines({OtherLabel, OtherCommand}));
}

}  // namespace
