// The node log: its line format, the file (opt-in, appended whole), and
// the events of whole visits and of the sysop's keys.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "door/idle_limit.h"
#include "door/input.h"
#include "door/node_log.h"
#include "door/setup.h"
#include "door/time_account.h"
#include "door_fake_line.h"
#include "entry/run_state.h"
#include "platform/console/test_seam.h"
#include "platform/files/node_log.h"
#include "platform/os/halt.h"
#include "platform/pc/clock.h"
#include "platform/runtime/random.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"
#include "support/host_fixture.h"
#include "support/os_calls.h"

namespace {

const std::regex IsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");

using Line = std::vector<std::pair<std::string, std::string>>;  // time first, then the fields

// Reads a line back: a value in double quotes ends at the quote that is
// not escaped; \" and \\ stand for themselves.
Line ParseLine(const std::string& text) {
  Line line;
  size_t space = text.find(' ');
  line.push_back({"time", text.substr(0, space)});
  size_t i = space + 1;
  while (space != std::string::npos && i < text.size()) {
    size_t equals = text.find('=', i);
    if (equals == std::string::npos) break;  // not a line of the log
    std::string key = text.substr(i, equals - i), value;
    i = equals + 1;
    if (i < text.size() && text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) value += text[i] == '\\' ? text[++i] : text[i];
      ++i;
    } else {
      size_t end = text.find(' ', i);
      value = text.substr(i, end - i);
      i = end == std::string::npos ? text.size() : end;
    }
    line.push_back({key, value});
    if (i < text.size() && text[i] == ' ') ++i;
  }
  return line;
}

std::string Field(const Line& line, const std::string& key) {
  for (const auto& [k, v] : line) {
    if (k == key) return v;
  }
  return "(none)";
}

class NodeLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    setenv("WARDWHISTLE_LOG", path.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("WARDWHISTLE_LOG");
    ClearIntrAnswers();
    ResetTestHooks();
  }
  std::vector<Line> Lines() const {
    std::vector<Line> lines;
    std::istringstream in(ReadFileBytes(path));
    for (std::string text; std::getline(in, text);) lines.push_back(ParseLine(text));
    return lines;
  }
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const Line& line : Lines()) events.push_back(Field(line, "event"));
    return events;
  }
  TempDir dir;
  std::string path = dir.File("node.log");
};

TEST_F(NodeLogTest, ValuesAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    std::string Value;
    std::string Written;
  };
  const Case cases[] = {
      {"NORA", "NORA"},
      {"listen:2323,telnet", "listen:2323,telnet"},
      {"Nora Night", "\"Nora Night\""},
      {"", "\"\""},
      {"a=b", "\"a=b\""},
      {"O'BRIEN", "\"O'BRIEN\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\BBS", "\"C:\\\\BBS\""},
      {"tab\there", "\"tab\\x09here\""},
      {"Ren\x82", "Ren\xc3\xa9"},  // code page 437's e acute, as UTF-8
  };
  RunBody([&] {
    NodeName = "7";
    std::string visit = NodeLogVisitId();
    for (const Case& c : cases) {
      EXPECT_EQ(NodeLogLine("T", "start", {{"caller", c.Value}}),
                "T node=7 visit=" + visit + " event=start caller=" + c.Written)
          << c.Value;
    }
    // Node 0 goes by "cfg" during the visit, but the log names it 0.
    NodeName = "cfg";
    EXPECT_EQ(NodeLogLine("T", "exit", {{"code", "1"}}), "T node=0 visit=" + visit + " event=exit code=1");
  });
  Line back = ParseLine(NodeLogLine("T", "x", {{"a", "say \"hi\" C:\\BBS"}, {"b", "plain"}}));
  EXPECT_EQ(Field(back, "a"), "say \"hi\" C:\\BBS");
  EXPECT_EQ(Field(back, "b"), "plain");
}

TEST_F(NodeLogTest, TheTimeIsLocalIso8601WithItsOffset) {
  EXPECT_TRUE(std::regex_match(LocalTimestamp(), IsoTime)) << LocalTimestamp();
}

TEST_F(NodeLogTest, WithoutTheSettingNothingIsWrittenAndNoFileOpened) {
  unsetenv("WARDWHISTLE_LOG");
  RunBody([] {
    NodeName = "1";
    NodeLog("start", {{"caller", "x"}});
    NodeLog("exit", {{"code", "1"}});
  });
  EXPECT_FALSE(PathExists(path));
}

TEST_F(NodeLogTest, LinesAreAppendedWholeAfterWhatIsThere) {
  WriteFileBytes(path, "earlier line\n");
  for (const char* node : {"1", "2"}) {
    RunBody([node] {
      NodeName = node;
      NodeLog("chat-start");
      NodeLogOnce("carrier-lost");
      NodeLogOnce("carrier-lost");  // found again on the next pass: not logged again
    });
  }
  std::string text = ReadFileBytes(path);
  ASSERT_EQ(text.substr(0, 13), "earlier line\n");
  std::vector<Line> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  const char* expected[][2] = {{"1", "chat-start"}, {"1", "carrier-lost"}, {"2", "chat-start"}, {"2", "carrier-lost"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Field(lines[i + 1], "node"), expected[i][0]);
    EXPECT_EQ(Field(lines[i + 1], "event"), expected[i][1]);
  }
}

// Nodes append to one log at once: a line that reached the file in two
// writes could have another node's line between its halves. Every write to
// the log's descriptor is seen as it goes to the file.
TEST_F(NodeLogTest, EachLineReachesTheFileInOneWrite) {
  int logFd = -1;
  std::vector<std::string> writes;
  ScopedOsCall<&OsCallTable::open> opens([&](const char* name, int flags, mode_t mode) {
    int fd = OsRealCalls().open(name, flags, mode);
    if (name == path) logFd = fd;
    return fd;
  });
  ScopedOsCall<&OsCallTable::close> closes([&](int fd) {
    if (fd == logFd) logFd = -1;
    return OsRealCalls().close(fd);
  });
  ScopedOsCall<&OsCallTable::write> seen([&](int fd, const void* data, size_t size) {
    if (fd == logFd) writes.emplace_back(static_cast<const char*>(data), size);
    return OsRealCalls().write(fd, data, size);
  });
  ScopedOsCall<&OsCallTable::pwrite> seenAt([&](int fd, const void* data, size_t size, off_t offset) {
    if (fd == logFd) writes.emplace_back(static_cast<const char*>(data), size);
    return OsRealCalls().pwrite(fd, data, size, offset);
  });
  RunBody([] {
    NodeName = "3";
    NodeLog("start", {{"caller", "Nora Night"}, {"line", "listen:2323,telnet"}});
    NodeLog("chat-start");
    NodeLog("file-error", {{"file", "/srv/bbs/" + std::string(5000, 'x')}});  // past any small buffer
    NodeLog("exit", {{"code", "1"}});
  });
  // The writes are the file, so writes as long as its lines, each ending
  // with a line end, are its lines.
  std::string text = ReadFileBytes(path);
  std::vector<size_t> lineSizes, writeSizes;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lineSizes.push_back(end + 1 - start);
  for (const std::string& write : writes) {
    writeSizes.push_back(write.size());
    EXPECT_TRUE(write.ends_with("\n")) << write.substr(0, 80);
  }
  ASSERT_EQ(lineSizes.size(), 4u);
  EXPECT_EQ(writeSizes, lineSizes);
}

TEST_F(NodeLogTest, ALogThatCannotBeOpenedIsSaidOnceAndTheVisitGoesOn) {
  setenv("WARDWHISTLE_LOG", dir.File("no/such/dir/node.log").c_str(), 1);
  testing::internal::CaptureStderr();
  int code = RunBody([] {
    NodeLog("start");
    NodeLog("exit");
  });
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_NE(said.find("WARDWHISTLE_LOG: cannot open"), std::string::npos) << said;
  EXPECT_EQ(said.find("WARDWHISTLE_LOG"), said.rfind("WARDWHISTLE_LOG")) << said;
}

// Each line opens the log by name: a log moved away and made anew (a
// rotation's rename and create) gets the lines from then on, one cut to
// nothing in place (copytruncate) gets them from its start, without a
// hole of the old length before them.
TEST_F(NodeLogTest, ARotatedLogGoesOnInTheNewFile) {
  std::string rotated = path + ".1";
  RunBody([&] {
    NodeName = "1";
    NodeLog("chat-start");
    std::rename(path.c_str(), rotated.c_str());
    NodeLog("chat-end");  // the log is made anew
    NodeLog("eject");
    std::filesystem::resize_file(path, 0);  // copytruncate's cut
    NodeLog("carrier-lost");
  });
  EXPECT_EQ(ReadFileBytes(rotated).find("event=chat-start"), ReadFileBytes(rotated).rfind("event="));
  std::string now = ReadFileBytes(path);
  EXPECT_EQ(now.find('\0'), std::string::npos);
  EXPECT_EQ(Events(), (std::vector<std::string>{"carrier-lost"}));
  EXPECT_EQ((std::filesystem::status(path).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// What stands at the log's name must be a regular file: anything else is
// refused at once (a FIFO without a reader would hold the open for ever, a
// link would lead a node run as root to any file), said once on the
// console and stderr, and the visit goes on.
TEST_F(NodeLogTest, OnlyARegularFileIsWritten) {
  std::string target = dir.File("target");
  struct Case {
    const char* What;
    std::function<void()> Plant;
    const char* Said;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "is a FIFO or a device"},
      {"a link to a file", [&] { std::filesystem::create_symlink(target, path); }, "is a symbolic link"},
      {"a link to nowhere", [&] { std::filesystem::create_symlink(dir.File("nowhere"), path); }, "is a symbolic link"},
      {"a directory", [&] { std::filesystem::create_directory(path); }, "is a directory"},
      {"a device, through a link", [&] { std::filesystem::create_symlink("/dev/null", path); }, "is a symbolic link"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(path);
    WriteFileBytes(target, "the target\n");
    c.Plant();
    testing::internal::CaptureStderr();
    int code = RunBody([] {
      NodeName = "1";
      NodeLog("start");
      NodeLog("exit");
    });
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0) << c.What;
    EXPECT_NE(said.find("WARDWHISTLE_LOG: " + path + " " + c.Said), std::string::npos) << c.What << ": " << said;
    EXPECT_EQ(said.find("WARDWHISTLE_LOG"), said.rfind("WARDWHISTLE_LOG")) << c.What << ": " << said;
    EXPECT_TRUE(Shown("WARDWHISTLE_LOG: " + path + " " + c.Said)) << c.What;
    EXPECT_EQ(ReadFileBytes(target), "the target\n") << c.What;
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << c.What;
  }
  std::filesystem::remove_all(path);
}

// Whole visits of a local node through the program's entry.
class NodeLogVisitTest : public NodeLogTest {
 protected:
  void SetUp() override {
    NodeLogTest::SetUp();
    UseFakeClock(12, 0, 0);
    ScriptDraws(std::vector<uint32_t>(2000, 0));
    host.WriteStandardHost(SamplePlayer("Joe"));
  }
  HostFixture host;
};

TEST_F(NodeLogVisitTest, AVisitFromStartToExit) {
  ScriptLocalKeys("xx*x");
  EXPECT_EQ(host.Visit("1"), 1);
  std::vector<Line> lines = Lines();
  ASSERT_EQ(Events(), (std::vector<std::string>{"start", "record-loaded", "record-saved", "exit"}));
  for (const Line& line : lines) {
    EXPECT_EQ(Field(line, "node"), "1");
    EXPECT_TRUE(std::regex_match(Field(line, "time"), IsoTime));
  }
  EXPECT_EQ(Field(lines[0], "caller"), "Joe Caller");
  EXPECT_EQ(Field(lines[0], "game"), "Joe");
  EXPECT_EQ(Field(lines[0], "line"), "local");
  EXPECT_EQ(Field(lines[0], "driver"), "local");
  EXPECT_EQ(Field(lines[0], "speed"), "38400");
  EXPECT_EQ(Field(lines[1], "game"), "Joe");
  EXPECT_EQ(Field(lines[1], "record"), "2");  // Ann's comes first
  EXPECT_EQ(Field(lines[2], "record"), "2");
  EXPECT_EQ(Field(lines[3], "code"), "1");
}

TEST_F(NodeLogVisitTest, VisitsThatEndOtherwise) {
  struct Case {
    const char* What;
    std::function<void(HostFixture&)> Prepare;
    const char* Keys;
    int Code;
    std::vector<std::string> Events;
    const char* Reason;
  };
  const Case cases[] = {
      {"caller not found", [](HostFixture& h) {
         NodeFiles files;
         files.CallerName = "Stranger";
         h.WriteNodeFiles("1", files);
       }, "xx", 1, {"start", "record-not-found", "record-not-saved", "exit"}, "record-not-found"},
      // The visit is ending before the load, but the search was made.
      {"caller not found, no minutes left", [](HostFixture& h) {
         NodeFiles files;
         files.CallerName = "Stranger";
         files.TimeLeftText = "-5";
         h.WriteNodeFiles("1", files);
       }, "xx", 1, {"start", "time-up", "record-not-found", "record-not-saved", "exit"}, "time-up"},
      // Up at the version line, before the game name is found: the start
      // still comes first.
      {"no minutes left", [](HostFixture& h) {
         NodeFiles files;
         files.TimeLeftText = "-5";
         h.WriteNodeFiles("1", files);
       }, "xxx", 1, {"start", "time-up", "record-loaded", "record-saved", "exit"}, "time-up"},
      {"a node file missing", [](HostFixture& h) { std::remove(h.NodeFile("modem.1").c_str()); }, "", 2,
       {"start", "file-error", "exit"}, "file-error"},
      {"players.dat corrupted", [](HostFixture& h) {
         std::string bad = RecordBytes(SamplePlayer("Joe"));
         bad[55] = ' ';
         h.WritePlayers({bad});
       }, "xx", 0, {"start", "exit"}, "player-file-corrupted"},
  };
  for (const Case& c : cases) {
    std::remove(path.c_str());
    host.WriteStandardHost(SamplePlayer("Joe"));
    c.Prepare(host);
    ScriptLocalKeys(c.Keys);
    EXPECT_EQ(host.Visit("1"), c.Code) << c.What;
    EXPECT_EQ(Events(), c.Events) << c.What;
    std::vector<Line> lines = Lines();
    ASSERT_FALSE(lines.empty()) << c.What;
    EXPECT_EQ(Field(lines.back(), "reason"), c.Reason) << c.What;
    EXPECT_EQ(Field(lines.back(), "code"), std::to_string(c.Code)) << c.What;
    for (const Line& line : lines) EXPECT_EQ(Field(line, "visit"), Field(lines[0], "visit")) << c.What;
  }
}

// Only the node files of that visit are known when a file of it fails:
// the start names nothing yet, the file-error names the file.
TEST_F(NodeLogVisitTest, AFileErrorNamesTheFile) {
  std::remove(host.NodeFile("modem.1").c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(host.Visit("1"), 2);
  std::string said = testing::internal::GetCapturedStderr();
  std::vector<Line> lines = Lines();
  ASSERT_EQ(Events(), (std::vector<std::string>{"start", "file-error", "exit"}));
  EXPECT_EQ(Field(lines[0], "caller"), "(none)");
  EXPECT_EQ(Field(lines[1], "error"), "2");
  EXPECT_EQ(Field(lines[1], "path"), host.NodeFile("modem.1"));
  EXPECT_NE(said.find("Cannot open " + Field(lines[1], "path") + ": No such file or directory\n"), std::string::npos)
      << said;
}

// The visits of one process are told apart by the start of each.
TEST_F(NodeLogVisitTest, EveryLineCarriesItsVisit) {
  ScriptLocalKeys("xx*x");
  EXPECT_EQ(host.Visit("1"), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the id counts milliseconds
  ScriptLocalKeys("xx*x");
  EXPECT_EQ(host.Visit("1"), 1);
  std::vector<Line> lines = Lines();
  ASSERT_EQ(lines.size(), 8u);
  const std::regex VisitId(R"(\d+@\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})");
  EXPECT_TRUE(std::regex_match(Field(lines[0], "visit"), VisitId)) << Field(lines[0], "visit");
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Field(lines[i], "visit"), Field(lines[0], "visit"));
    EXPECT_EQ(Field(lines[i + 4], "visit"), Field(lines[4], "visit"));
  }
  EXPECT_NE(Field(lines[0], "visit"), Field(lines[4], "visit"));
  EXPECT_EQ(Field(lines[3], "reason"), "left");
}

// SIGTERM while the lock is another's: the load's wait ends with nothing
// loaded; the save's goes on while the lock keeps changing hands, and is
// given up at its bound with nothing saved.
TEST_F(NodeLogVisitTest, AHangupInALockWait) {
  WriteFileBytes(host.HostFile("players.daX"), "");
  int tick = 0;
  SetFakeTickHook([&tick] {
    if (++tick == 40) std::raise(SIGTERM);  // after the version line's pause
  });
  ScriptLocalKeys("x");
  EXPECT_EQ(host.Visit("1"), 1);
  EXPECT_EQ(Events(), (std::vector<std::string>{"start", "signal", "record-not-loaded", "record-not-saved", "exit"}));
  EXPECT_EQ(Field(Lines().back(), "reason"), "signal");

  std::remove(path.c_str());
  std::remove(host.HostFile("players.daX").c_str());
  tick = 0;
  ScriptLocalKeys("xx*");
  SetFakeTickHook([this, &tick] {
    // Once the intro's key is taken the host game takes the lock, and takes
    // it again every 30 ticks; the hang-up comes while the save waits.
    if (tick == 0 && ScriptedKeysLeft() == 1) WriteFileBytes(host.HostFile("players.daX"), "");
    if (tick > 0 || ScriptedKeysLeft() == 0) ++tick;
    if (tick == 5) std::raise(SIGTERM);
    if (tick > 0 && tick % 30 == 0) {
      std::remove(host.HostFile("players.daX").c_str());
      WriteFileBytes(host.HostFile("players.daX"), "");
    }
  });
  EXPECT_EQ(host.Visit("1"), 1);
  std::vector<Line> lines = Lines();
  ASSERT_EQ(Events(), (std::vector<std::string>{"start", "record-loaded", "signal", "record-not-saved", "exit"}));
  EXPECT_EQ(Field(lines[3], "reason"), "lock-busy");
  EXPECT_EQ(Field(lines[4], "reason"), "signal");
}

// The sysop's keys on a serial node.
TEST_F(NodeLogTest, TheSysopsKeysAndACarrierDrop) {
  InstallFakeLine();
  UseFakeClock(12, 0, 0);
  RunBody([] {
    EnterSerialVisit();
    NodeName = "3";
    TimeLeft = 30;
    StartTime = GetTime();
    std::string f7{'\0', char(65)}, f8{'\0', char(66)}, f2{'\0', char(60)}, f10{'\0', char(68)};
    ScriptLocalKeys(f7 + f7 + f8 + f2 + "\x1B" + f10 + "k");
    EXPECT_EQ(GetKey(), char(3));  // the chat's
    EXPECT_EQ(GetKey(), char(13));  // the eject ends the wait: the "k" is not taken
    FakeLine().Carrier = false;
    GetKey();
    GetKey();  // the loss is found on every wait; it is logged once
  });
  std::vector<Line> lines = Lines();
  ASSERT_EQ(Events(), (std::vector<std::string>{"time-changed", "time-changed", "time-changed", "chat-start",
                                                "chat-end", "eject", "carrier-lost"}));
  EXPECT_EQ(Field(lines[0], "change"), "+5");
  EXPECT_EQ(Field(lines[0], "minutes-left"), "35");
  EXPECT_EQ(Field(lines[1], "minutes-left"), "40");
  EXPECT_EQ(Field(lines[2], "change"), "-5");
  EXPECT_EQ(Field(lines[2], "minutes-left"), "35");
  EXPECT_EQ(Field(lines[6], "node"), "3");
}

// The other ends of a visit, each with why: the caller idle too long, the
// time used up while the door waited, a signal.
TEST_F(NodeLogTest, EndsWhileTheDoorWaits) {
  const struct {
    const char* Name;
    const char* Idle;
    int16_t Minutes;
    int Signal;  // raised at the first idle call, 0 none
    std::vector<std::string> Events;
    const char* Key;
    const char* Value;
  } cases[] = {
      {"idle", "90", 30, 0, {"idle-limit"}, "seconds", "90"},
      {"time", "0", 2, 0, {"time-up"}, "event", "time-up"},
      {"signal", "0", 30, SIGQUIT, {"signal"}, "name", "SIGQUIT"},
  };
  for (const auto& c : cases) {
    InstallFakeLine();
    UseFakeClock(12, 0, 0);
    std::remove(path.c_str());
    int signal = c.Signal;
    FakeLine().OnIdle = [signal](uint64_t idle) {
      AdvanceFakeClock(1000);
      if (idle == 1 && signal) std::raise(signal);
      if (idle > 1000) Halt(248);
    };
    setenv("WARDWHISTLE_IDLE_SECONDS", c.Idle, 1);
    RunBody([&] {
      EnterSerialVisit();
      NodeName = "2";
      TimeLeft = c.Minutes;
      StartTime = GetTime();
      ReadIdleLimit();
      WatchTimeLimit();
      EXPECT_EQ(GetKey(), char(13)) << c.Name;
      EXPECT_TRUE(EndRequested) << c.Name;
    });
    unsetenv("WARDWHISTLE_IDLE_SECONDS");
    std::vector<Line> lines = Lines();
    EXPECT_EQ(Events(), c.Events) << c.Name;
    ASSERT_FALSE(lines.empty()) << c.Name;
    EXPECT_EQ(Field(lines[0], c.Key), c.Value) << c.Name;
  }
}

}  // namespace
