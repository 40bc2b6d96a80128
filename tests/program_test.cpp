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

// The sysop's tools take their own argument lists; every other list is a
// visit (here one that fails at its first node file) as it always was.
TEST_F(ProgramTest, TheSysopsToolsAndTheListsThatStayVisits) {
  TempDir dir;
  ScopedCwd cwd(dir.Path());
  struct Case {
    std::vector<std::string> Args;
    int Code;
    std::string Said;  // on stdout or stderr
    std::string Node;  // the visit's node, "" for a tool
  };
  const Case cases[] = {
      {{"--nodes"}, 0, "No visits are running under .", ""},
      {{"--nodes", dir.Path()}, 0, "No visits are running under " + dir.Path() + ".", ""},
      {{"--nodes", dir.File("none")}, 1, dir.File("none") + ": No such file or directory", ""},
      {{"--attach", "9"}, 1, "no visit is running on node 9 in .", ""},
      {{"--attach", "9", dir.Path()}, 1, "no visit is running on node 9 in " + dir.Path(), ""},
      {{"--attach", "a/b"}, 1, "\"a/b\" cannot be a node's name", ""},
      {{"--attach"}, 2, "Cannot open timeleft.--attach", "--attach"},
      {{"--attach", "1", ".", "x"}, 2, "Cannot open timeleft.--attach", "--attach"},
      {{"--nodes", ".", "x"}, 2, "Cannot open timeleft.--nodes", "--nodes"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunMain(c.Args);
    std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr() + Transcript();
    EXPECT_EQ(code, c.Code) << c.Args[0] << " " << c.Args.size();
    EXPECT_NE(said.find(c.Said), std::string::npos) << said;
    EXPECT_EQ(NodeName, c.Node) << c.Args[0] << " " << c.Args.size();
  }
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
  int column = 0;
  int row = 0;
  RunBody([&] {
    LocalMode = true;
    InstallerMode = true;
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
  std::string line = "unset";
  RunBody([&] {
    LocalMode = true;
    line = ReadLine();
  });
  EXPECT_EQ(line, GetParam().Line);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadLineTest,
                         testing::Values(LineCase{"\r", ""}, LineCase{"42\r", "42"},
                                         LineCase{"my own disease\r", "my own disease"},
                                         LineCase{"abx\bc\r", "abc"},
                                         LineCase{std::string(300, 'z') + "\r", std::string(255, 'z')}));

}  // namespace
