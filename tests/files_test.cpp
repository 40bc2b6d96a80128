// DOS files on the host: path mapping and case-insensitive lookup, DOS
// error numbers, text line rules, numeric tokens, writers, whole-file
// replacement and record files.

#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/runtime.h"
#include "support/harness.h"

namespace {

std::string DosForm(const std::string& hostPath) {
  std::string dos = "C:" + hostPath;
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    std::filesystem::create_directory(dir.File("Data"));
    WriteFileBytes(dir.File("Data/players.dat"), "x");
  }
  void TearDown() override { ResetTestHooks(); }

  std::vector<std::string> ReadAllLines(const std::string& bytes, bool lfEndsLine = true) {
    WriteFileBytes(dir.File("t.txt"), bytes);
    std::vector<std::string> lines;
    RunBody([&] {
      TextReader r(dir.File("t.txt"), lfEndsLine);
      while (!r.Eof()) lines.push_back(r.ReadLine());
    });
    return lines;
  }

  TempDir dir;
};

TEST_F(FilesTest, DosPathsMapToHostPaths) {
  struct Case {
    std::string dos, host;
  };
  const std::string d = dir.Path();
  std::vector<Case> cases = {
      {DosForm(d) + "\\Data\\players.dat", d + "/Data/players.dat"},
      {DosForm(d) + "\\DATA\\PLAYERS.DAT", d + "/Data/players.dat"},   // case-insensitive
      {d + "//data\\\\Players.Dat", d + "/Data/players.dat"},           // mixed, repeated separators
      {DosForm(d) + "\\DATA\\NEW.TXT", d + "/Data/NEW.TXT"},           // missing name keeps its spelling
      {DosForm(d) + "\\NODIR\\X.DAT", d + "/NODIR/X.DAT"},
      {"C:\\", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(HostPath(c.dos), c.host) << c.dos;
}

TEST_F(FilesTest, RelativePathsAreFoundInTheCurrentDirectory) {
  ScopedCwd inside(dir.Path());
  EXPECT_EQ(HostPath("DATA\\PLAYERS.DAT"), "Data/players.dat");
  EXPECT_EQ(HostPath("timeleft.3"), "timeleft.3");
  EXPECT_TRUE(DosFileExists("data/PLAYERS.dat"));
}

TEST_F(FilesTest, AnExactNameWinsOverOtherCases) {
  WriteFileBytes(dir.File("Data/PLAYERS.DAT"), "upper");
  EXPECT_EQ(HostPath(dir.Path() + "\\Data\\PLAYERS.DAT"), dir.File("Data/PLAYERS.DAT"));
  EXPECT_EQ(HostPath(dir.Path() + "\\Data\\players.dat"), dir.File("Data/players.dat"));
}

TEST_F(FilesTest, FailuresHaltWithTheDosErrorNumber) {
  struct Case {
    const char* what;
    std::function<void()> body;
    int code;
  };
  const std::string d = dir.Path();
  std::vector<Case> cases = {
      {"missing file", [&] { TextReader r(d + "\\nothing.txt"); }, DosError::FileNotFound},
      {"missing directory", [&] { TextReader r(d + "\\nodir\\x.txt"); }, DosError::PathNotFound},
      {"directory as file", [&] { TextReader r(d + "\\Data"); }, DosError::AccessDenied},
      {"file as directory", [&] { TextReader r(d + "\\Data\\players.dat\\x"); }, DosError::PathNotFound},
      {"append to missing", [&] { TextWriter w(d + "\\none.txt", TextWriter::Mode::Append); }, DosError::FileNotFound},
      {"create in missing dir", [&] { TextWriter w(d + "\\nodir\\n.txt", TextWriter::Mode::Create); },
       DosError::PathNotFound},
      {"records missing", [&] { RecordFile f(d + "\\none.dat", 10); }, DosError::FileNotFound},
      {"delete missing", [&] { DosDeleteFile(d + "\\none.dat"); }, DosError::FileNotFound},
      {"delete directory", [&] { DosDeleteFile(d + "\\Data"); }, DosError::AccessDenied},
  };
  for (const auto& c : cases) EXPECT_EQ(RunBody(c.body), c.code) << c.what;
}

TEST_F(FilesTest, ExistsAndExclusiveCreate) {
  const std::string lock = dir.Path() + "\\Data\\players.daX";
  EXPECT_TRUE(DosFileExists(dir.Path() + "\\DATA\\Players.DAT"));
  EXPECT_FALSE(DosFileExists(dir.Path() + "\\Data"));
  EXPECT_FALSE(DosFileExists(lock));
  bool first = false, second = true;
  EXPECT_EQ(RunBody([&] {
              first = DosCreateExclusive(lock);
              second = DosCreateExclusive(lock);
            }),
            0);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(ReadFileBytes(dir.File("Data/players.daX")), "");
  EXPECT_EQ(RunBody([&] { DosDeleteFile(lock); }), 0);
  EXPECT_FALSE(PathExists(dir.File("Data/players.daX")));
}

TEST_F(FilesTest, CurrentDirectoryIsTheHostForm) {
  ScopedCwd inside(dir.File("Data"));
  EXPECT_EQ(DosCurrentDirectory(), std::filesystem::canonical(dir.File("Data")).string());
}

TEST_F(FilesTest, TextLineRules) {
  struct Case {
    std::string bytes;
    bool lfEndsLine;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases = {
      {"a\r\nb\r\n", true, {"a", "b"}},
      {"a\rb", true, {"a", "b"}},                     // CR alone ends a line
      {"a\nb\n", true, {"a", "b"}},                   // so does LF alone
      {"a\nb\r\nc", false, {"a\nb", "c"}},            // unless switched off
      {"a\r\n\r\nb", true, {"a", "", "b"}},           // an empty line
      {"a\r\nb\x1a\r\nc\r\n", true, {"a", "b"}},      // Ctrl-Z ends the file
      {"\x1a" "abc", true, {}},
      {"", true, {}},
      {std::string(300, 'x') + "\r\nnext", true, {std::string(255, 'x'), "next"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAllLines(c.bytes, c.lfEndsLine), c.lines) << c.bytes;
}

TEST_F(FilesTest, ReadLinePastTheEndIsEmpty) {
  WriteFileBytes(dir.File("t.txt"), "only\r\n");
  std::vector<std::string> got;
  RunBody([&] {
    TextReader r(dir.File("t.txt"));
    for (int i = 0; i < 3; ++i) got.push_back(r.ReadLine());
  });
  EXPECT_EQ(got, (std::vector<std::string>{"only", "", ""}));
}

TEST_F(FilesTest, NumericTokens) {
  struct Case {
    std::string bytes;
    std::vector<int32_t> numbers;  // read in order
  };
  std::vector<Case> cases = {
      {"$ff\r\n", {255}},
      {"-7\r\n", {-7}},
      {"+12 minutes left\r\n9\r\n", {12, 9}},     // the rest of a line is skipped
      {"\r\n\r\n  \t 42\r\n", {42}},              // empty lines and blanks skipped
      {"\x01\x02" "5\r\n", {5}},                 // control characters too
      {"2147483647\r\n-2147483648\r\n", {2147483647, INT32_MIN}},
      {"$FFFFFFFF\r\n$7fffffff", {-1, 2147483647}},
      {"00000000000000000000000000000001\r\n", {1}},
      {"5\r\n", {5, 0, 0}},                       // no token left gives 0
      {"", {0}},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir.File("n.txt"), c.bytes);
    std::vector<int32_t> got;
    int code = RunBody([&] {
      TextReader r(dir.File("n.txt"));
      for (size_t i = 0; i < c.numbers.size(); ++i) got.push_back(r.ReadNumber());
    });
    EXPECT_EQ(code, 0) << c.bytes;
    EXPECT_EQ(got, c.numbers) << c.bytes;
  }
}

TEST_F(FilesTest, BadNumericTokensHalt106) {
  for (const char* bad : {"abc", "12abc", "2147483648", "-2147483649", "$", "$1G", "$100000000", "-", "+", "-$5",
                          "1.5", "123456789012345678901234567890123"}) {
    WriteFileBytes(dir.File("n.txt"), std::string(bad) + "\r\n");
    EXPECT_EQ(RunBody([&] {
                TextReader r(dir.File("n.txt"));
                r.ReadNumber();
              }),
              DosError::InvalidNumber)
        << bad;
  }
}

TEST_F(FilesTest, WritersUseCrLfAndAppendAppends) {
  std::string path = dir.Path() + "\\TIMELEFT.3";
  EXPECT_EQ(RunBody([&] {
              TextWriter w(path, TextWriter::Mode::Create);
              w.WriteLine("12");
              w.Write("ab");
              w.Close();
              TextWriter a(path, TextWriter::Mode::Append);
              a.WriteLine("c");
              a.Close();
            }),
            0);
  EXPECT_EQ(ReadFileBytes(dir.File("TIMELEFT.3")), "12\r\nabc\r\n");
  EXPECT_EQ(RunBody([&] {
              TextWriter w(dir.Path() + "\\timeleft.3", TextWriter::Mode::Create);  // found as TIMELEFT.3
              w.WriteLine("x");
            }),
            0);
  EXPECT_EQ(ReadFileBytes(dir.File("TIMELEFT.3")), "x\r\n");
}

TEST_F(FilesTest, ReplaceTextFileLeavesOnlyTheNewFile) {
  WriteFileBytes(dir.File("Data/zot2.she"), "old\r\n");
  EXPECT_EQ(RunBody([&] { ReplaceTextFile(dir.Path() + "\\DATA\\ZOT2.SHE", {"one", "", "three"}); }), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("Data/zot2.she")), "one\r\n\r\nthree\r\n");
  EXPECT_EQ(Entries(dir.File("Data")), (std::vector<std::string>{"players.dat", "zot2.she"}));
  EXPECT_EQ(RunBody([&] { ReplaceTextFile(dir.Path() + "\\Data\\igm.dat", {}); }), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("Data/igm.dat")), "");
  EXPECT_EQ(RunBody([&] { ReplaceTextFile(dir.Path() + "\\nodir\\igm.dat", {"x"}); }), DosError::PathNotFound);
}

TEST_F(FilesTest, RecordFileReadsWritesAndSeeks) {
  WriteFileBytes(dir.File("Data/rec.dat"), "aaaabbbbcccc" "dd");  // three records and a short tail
  std::vector<std::string> read;
  size_t count = 0;
  EXPECT_EQ(RunBody([&] {
              RecordFile f(dir.Path() + "\\data\\REC.DAT", 4);
              count = f.RecordCount();
              std::string r;
              while (f.ReadNext(r)) read.push_back(r);
              f.Seek(1);
              f.Write("BBBB");
              f.Write("CC");  // short: padded with blanks
              f.Seek(0);  // records read ahead before the write must not come back stale
              f.ReadNext(r);
              read.push_back(r);
              f.ReadNext(r);
              read.push_back(r);
              f.Close();
            }),
            0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(read, (std::vector<std::string>{"aaaa", "bbbb", "cccc", "aaaa", "BBBB"}));
  EXPECT_EQ(ReadFileBytes(dir.File("Data/rec.dat")), "aaaaBBBBCC  dd");
}

TEST_F(FilesTest, RecordReadAfterAWriteIsTheNewOne) {
  WriteFileBytes(dir.File("Data/rec.dat"), "aaaabbbbcccc");
  std::string first, second;
  EXPECT_EQ(RunBody([&] {
              RecordFile f(dir.File("Data/rec.dat"), 4);
              std::string r;
              f.ReadNext(r);  // reads ahead past record 1
              f.Write("BBBB");
              f.Seek(1);
              f.ReadNext(second);
              f.Seek(0);
              f.ReadNext(first);
            }),
            0);
  EXPECT_EQ(first, "aaaa");
  EXPECT_EQ(second, "BBBB");
}

TEST_F(FilesTest, RecordWrittenPastTheEndGrowsTheFile) {
  WriteFileBytes(dir.File("Data/rec.dat"), "");
  EXPECT_EQ(RunBody([&] {
              RecordFile f(dir.File("Data/rec.dat"), 3);
              f.Write("abc");
              f.Write("def");
              EXPECT_EQ(f.RecordCount(), 2u);
            }),
            0);
  EXPECT_EQ(ReadFileBytes(dir.File("Data/rec.dat")), "abcdef");
}

}  // namespace
