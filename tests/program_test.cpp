/*
 * Checks how the program starts, picks a run mode from its argument list, resets its global state
 * and handles basic local input and output. Whole starts go through RunMain and are judged by the
 * exit code, the captured streams, the console transcript and the globals left behind. Narrower
 * checks run a lambda through RunBody and set LocalMode inside it where they read keys or draw on
 * the screen. Keys must be scripted before the run that consumes them.
 */
#include <gtest/gtest.h>

#include <string>

#include "door/input.h"
#include "door/output.h"
#include "entry/program.h"
#include "entry/run_state.h"
#include "platform/console/screen_buffer.h"
#include "platform/console/test_seam.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"
#include "text/colour.h"

namespace {

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override { ResetTestHooks(); }
};

TEST_F(ProgramTest, RunStateTakesItsStartValues) {
  // Each variable first gets a value other than its start value, so one that ResetRunState left
  // alone would fail below. StatusRedrawPending goes the other way because it starts out true.
  InstallerMode = LocalMode = EndRequested = HelpShown = HostDirChosen = true;
  StatusRedrawPending = false;
  NodeName = HostDir = ModuleDir = BlankLine = "x";
  ResetRunState();
  EXPECT_FALSE(InstallerMode);
  EXPECT_FALSE(LocalMode);
  EXPECT_FALSE(EndRequested);
  EXPECT_FALSE(HelpShown);
  EXPECT_FALSE(HostDirChosen);
  EXPECT_TRUE(StatusRedrawPending);
  EXPECT_EQ(BlankLine, std::string(240, ' '));
  EXPECT_EQ(NodeName, "");
  EXPECT_EQ(HostDir, "");
  EXPECT_EQ(ModuleDir, "");
}

TEST_F(ProgramTest, NoArgumentsRunTheInstaller) {
  ScriptLocalKeys("x0");
  EXPECT_EQ(RunMain({}), 0);
  EXPECT_TRUE(InstallerMode);
  EXPECT_TRUE(LocalMode);
  EXPECT_TRUE(Shown("Master Directory"));
  EXPECT_TRUE(Shown("A Bonkara In Game Module"));
  EXPECT_EQ(ScriptedKeysLeft(), 0u);
}

TEST_F(ProgramTest, OneArgumentStartsAVisitWithEmptyDirectories) {
  // No node files here: the visit fails at the first one it opens.
  TempDir dir;
  // With empty directories the visit looks for its files in the working directory. Moving into an
  // empty one makes the first open fail, wherever the tests are started from.
  ScopedCwd cwd(dir.Path());
  EXPECT_EQ(RunMain({"7"}), 2);
  EXPECT_FALSE(InstallerMode);
  EXPECT_EQ(NodeName, "7");
  EXPECT_EQ(HostDir, "");
  EXPECT_EQ(ModuleDir, "");
  EXPECT_FALSE(Shown("Master Directory"));
}

TEST_F(ProgramTest, VisitTakesItsThreeArguments) {
  TempDir dir;
  ScopedCwd cwd(dir.Path());
  EXPECT_EQ(RunMain({"3", "C:\\GAME\\", "C:\\MOD"}), 2);
  EXPECT_EQ(NodeName, "3");
  EXPECT_EQ(HostDir, "C:\\GAME\\");
  EXPECT_EQ(ModuleDir, "C:\\MOD");
}

// The sysop's tools and options take their own argument lists, and a first
// argument starting with "--" is never a node: wrong ones give the usage on
// stderr and exit code 2, where a visit would have failed at its first node
// file with the same code. Every other list is a visit (here one that fails
// at its first node file) as it always was.
TEST_F(ProgramTest, TheSysopsToolsOptionsAndTheListsThatStayVisits) {
  TempDir dir;
  ScopedCwd cwd(dir.Path());
  const std::string usage = "usage: zot2 ";
  struct Case {
    std::vector<std::string> Args;
    int Code;
    std::string Out;  // on stdout ("" for nothing at all)
    std::string Err;  // on stderr or the console ("" for nothing at all)
    std::string Node;  // the visit's node, "" for a tool
  };
  // The first argument decides: "--" alone is an unknown option, "-1" with its single dash is a
  // node, and "7" followed by "--help" is still a visit to node 7.
  const Case cases[] = {
      {{"--nodes"}, 0, "No visits are running under .", "", ""},
      {{"--nodes", dir.Path()}, 0, "No visits are running under " + dir.Path() + ".", "", ""},
      {{"--nodes", dir.File("none")}, 1, "", dir.File("none") + ": No such file or directory", ""},
      {{"--attach", "9"}, 1, "", "no visit is running on node 9 in .", ""},
      {{"--attach", "9", dir.Path()}, 1, "", "no visit is running on node 9 in " + dir.Path(), ""},
      {{"--attach", "a/b"}, 1, "", "\"a/b\" cannot be a node's name", ""},
      {{"--help"}, 0, usage, "", ""},
      {{"--version"}, 0, "Wardwhistle 2.50\n", "", ""},
      {{"--attach"}, 2, "", "zot2: wrong arguments for --attach\n" + usage, ""},
      {{"--attach", "1", ".", "x"}, 2, "", "zot2: wrong arguments for --attach\n" + usage, ""},
      {{"--nodes", ".", "x"}, 2, "", "zot2: wrong arguments for --nodes\n" + usage, ""},
      {{"--help", "x"}, 2, "", "zot2: wrong arguments for --help\n" + usage, ""},
      {{"--version", "--help"}, 2, "", "zot2: wrong arguments for --version\n" + usage, ""},
      {{"--verbose"}, 2, "", "zot2: unknown option --verbose\n" + usage, ""},
      {{"--"}, 2, "", "zot2: unknown option --\n" + usage, ""},
      {{"-1"}, 2, "", "Cannot open timeleft.-1", "-1"},
      {{"7", "--help"}, 2, "", "Cannot open timeleft.7", "7"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunMain(c.Args);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr() + Transcript();
    // Labels a failure with its case, such as "--attach and 3 more" for four arguments. It reads
    // Args[0], so a case may not have an empty list.
    std::string what = c.Args[0] + " and " + std::to_string(c.Args.size() - 1) + " more";
    EXPECT_EQ(code, c.Code) << what;
    EXPECT_EQ(NodeName, c.Node) << what;
    // An empty expectation demands complete silence on that side, while a text only has to occur
    // somewhere in the output, which lets the usage cases give just its beginning.
    for (const auto& [said, wanted] : {std::pair{out, c.Out}, std::pair{err, c.Err}}) {
      if (wanted.empty()) {
        EXPECT_EQ(said, "") << what;
      } else {
        EXPECT_NE(said.find(wanted), std::string::npos) << what << ": " << said;
      }
    }
  }
}

// The usage names every run mode and option.
TEST_F(ProgramTest, TheUsageNamesEveryRunModeAndOption) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunMain({"--help"}), 0);
  std::string usage = testing::internal::GetCapturedStdout();
  // The two spaces in "zot2  " matter: the forms with one space before an argument cannot satisfy
  // it.
  for (const char* part : {"zot2  ", "zot2 NODE HOSTDIR MODULEDIR", "zot2 --attach NODE [DIR]", "zot2 --nodes [DIR]",
                           "--help", "--version"})
    EXPECT_NE(usage.find(part), std::string::npos) << part << " in\n" << usage;
}

TEST_F(ProgramTest, ResetModuleStateRestoresTheRunState) {
  RunBody([] {
    EndRequested = true;
    NodeName = "5";
    ResetModuleState();
    EXPECT_FALSE(EndRequested);
    EXPECT_EQ(NodeName, "");
    EXPECT_EQ(BlankLine.size(), 240u);
  });
}

TEST_F(ProgramTest, ClearScreenClearsTheLocalWindow) {
  // Columns and rows count from 1, so a zero left here would show that the body ended early.
  int column = 0;
  int row = 0;
  RunBody([&] {
    LocalMode = true;
    InstallerMode = true;
    // Leaves text on two rows and the cursor behind "second" on row 2, so both the wiping and the
    // cursor's return to the top left corner can be seen.
    ShowLine("first");
    ShowText("second");
    ClearScreen();
    column = WhereX();
    row = WhereY();
  });
  EXPECT_EQ(ScreenRowText(1), std::string(80, ' '));
  EXPECT_EQ(ScreenRowText(2), std::string(80, ' '));
  EXPECT_EQ(column, 1);
  EXPECT_EQ(row, 1);
}

struct LineCase {
  std::string Keys;
  std::string Line;
};

class ReadLineTest : public ProgramTest, public testing::WithParamInterface<LineCase> {};

TEST_P(ReadLineTest, ReadsOneLocalLineWithoutItsEnd) {
  ScriptLocalKeys(GetParam().Keys);
  // No case expects this value, so the empty line of the first case cannot pass by accident.
  std::string line = "unset";
  RunBody([&] {
    LocalMode = true;
    line = ReadLine();
  });
  EXPECT_EQ(line, GetParam().Line);
}

// In "abx\bc" the backspace takes back the x, giving "abc". Of 300 typed characters 255 are kept.
INSTANTIATE_TEST_SUITE_P(Lines, ReadLineTest,
                         testing::Values(LineCase{"\r", ""}, LineCase{"42\r", "42"},
                                         LineCase{"my own disease\r", "my own disease"},
                                         LineCase{"abx\bc\r", "abc"},
                                         LineCase{std::string(300, 'z') + "\r", std::string(255, 'z')}));

}  // namespace
