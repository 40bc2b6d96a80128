// DOS files on the host: path mapping and case-insensitive lookup, DOS
// error numbers, text line rules, numeric tokens, writers, whole-file
// replacement and record files.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files/dos_path.h"
#include "platform/files/lock_file.h"
#include "platform/files/record_file.h"
#include "platform/files/replace_file.h"
#include "platform/files/text_file.h"
#include "platform/os/event_loop.h"
#include "platform/os/halt.h"
#include "platform/os/os.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"

namespace {

// Turns a host path into the DOS spelling the tests feed in: "/tmp/a" becomes "C:\tmp\a". It
// expects an absolute path, since the drive is put straight in front of the first slash.
std::string DosForm(const std::string& hostPath) {
  std::string dos = "C:" + hostPath;
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
// The order is by byte: capitals come before small letters, which is why "players.daX" stands
// before "players.dat" in the expected lists. Names starting with a dot are listed too, so a
// hidden leftover shows.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// gtest builds a new fixture object for each test, so every case starts with its own directory
// holding just Data/players.dat with the one byte "x". Later tests rely on that byte to show that
// the file was not written through a link.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHooks();
    std::filesystem::create_directory(dir.File("Data"));
    WriteFileBytes(dir.File("Data/players.dat"), "x");
  }
  void TearDown() override { ResetTestHooks(); }

  // Eof has to be asked before each ReadLine, because ReadLine past the end gives an empty string
  // and could not stop the loop. The exit code of RunBody is dropped here, so a halt while reading
  // shows up as missing lines.
  std::vector<std::string> ReadAllLines(const std::string& bytes) {
    WriteFileBytes(dir.File("t.txt"), bytes);
    std::vector<std::string> lines;
    RunBody([&] {
      TextReader r(dir.File("t.txt"));
      while (!r.Eof()) lines.push_back(r.ReadLine());
    });
    return lines;
  }

  TempDir dir;
};

// Each part of the path is looked up in turn whatever its case, and takes the spelling found on
// disk. From the first part that is not there, the given spelling stays: "\DATA\NEW.TXT" becomes
// "/Data/NEW.TXT", with Data corrected and NEW.TXT kept. Runs of mixed separators count as one.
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
  // The result must stay relative: "DATA\PLAYERS.DAT" comes back as "Data/players.dat", without
  // the current directory in front.
  ScopedCwd inside(dir.Path());
  EXPECT_EQ(HostPath("DATA\\PLAYERS.DAT"), "Data/players.dat");
  EXPECT_EQ(HostPath("timeleft.3"), "timeleft.3");
  EXPECT_TRUE(DosFileExists("data/PLAYERS.dat"));
}

TEST_F(FilesTest, AnExactNameWinsOverOtherCases) {
  // This needs a case-sensitive file system, where the two names are two files. With both present,
  // each exact spelling must find its own file and not the first one that matches without regard
  // to case.
  WriteFileBytes(dir.File("Data/PLAYERS.DAT"), "upper");
  EXPECT_EQ(HostPath(dir.Path() + "\\Data\\PLAYERS.DAT"), dir.File("Data/PLAYERS.DAT"));
  EXPECT_EQ(HostPath(dir.Path() + "\\Data\\players.dat"), dir.File("Data/players.dat"));
}

// RunBody returns the code a body halted with. A missing last name gives FileNotFound; a missing
// directory before it, or a plain file used as one, gives PathNotFound; a directory where a file
// is wanted gives AccessDenied. Deleting an absent file is no error, but deleting below a plain
// file is.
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
      {"delete under a file", [&] { DosDeleteIfPresent(d + "\\Data\\players.dat\\x"); }, DosError::PathNotFound},
      {"delete directory", [&] { DosDeleteIfPresent(d + "\\Data"); }, DosError::AccessDenied},
  };
  for (const auto& c : cases) EXPECT_EQ(RunBody(c.body), c.code) << c.what;
}

// Each failure also names the file and the reason on stderr, and keeps
// the file for the node log; a file that is not there to open the module
// names itself on the console, every other failure the console shows too.
TEST_F(FilesTest, FailuresNameTheFileOnStderr) {
  struct Case {
    const char* what;
    std::function<void()> body;
    std::string file;
    // Empty means that stderr must stay silent. The number case uses this: it prints nothing, yet
    // its file must still be remembered.
    std::string line;  // on stderr
    bool onConsole;
  };
  const std::string d = dir.Path();
  WriteFileBytes(dir.File("n.txt"), "12x\r\n");
  const Case cases[] = {
      {"missing file", [&] { TextReader r(d + "/nothing.txt"); }, d + "/nothing.txt",
       "Cannot open " + d + "/nothing.txt: No such file or directory", false},
      {"directory as file", [&] { TextReader r(d + "/Data"); }, d + "/Data", "Cannot read " + d + "/Data: Is a directory",
       true},
      {"delete directory", [&] { DosDeleteIfPresent(d + "/Data"); }, d + "/Data",
       "Cannot delete " + d + "/Data: Is a directory", true},
      {"a number that does not read", [&] { TextReader(d + "/n.txt").ReadNumber(); }, d + "/n.txt", "", false},
  };
  for (const auto& c : cases) {
    std::string halted;
    // gtest allows one stderr capture at a time, so each case ends its own before the next begins.
    testing::internal::CaptureStderr();
    RunBody([&] {
      ExitProc = [] {};  // stands for the module's exit procedure
      // A halt travels as an exception. The file path is read while it is on its way, inside the
      // body, and the halt is then thrown on; swallowing it would turn the failure into a normal
      // return.
      try {
        c.body();
      } catch (...) {
        halted = HaltedFilePath();
        throw;
      }
    });
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(halted, c.file) << c.what;
    EXPECT_EQ(said, c.line.empty() ? "" : c.line + "\n") << c.what;
    if (!c.line.empty()) {
      EXPECT_EQ(Shown(c.line), c.onConsole) << c.what << Transcript();
    }
  }
  // A relative path is named from the current directory.
  ScopedCwd in(d);
  // The reader is given the bare name, but the message must carry the full path, so that it can be
  // understood without knowing where the program was started.
  testing::internal::CaptureStderr();
  RunBody([] { TextReader r("nothing.txt"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot open " + OsCurrentDirectory() + "/nothing.txt: No such file or directory\n");
}

TEST_F(FilesTest, ExistsAndExclusiveCreate) {
  const std::string lock = dir.Path() + "\\Data\\players.daX";
  EXPECT_TRUE(DosFileExists(dir.Path() + "\\DATA\\Players.DAT"));
  EXPECT_FALSE(DosFileExists(dir.Path() + "\\Data"));
  EXPECT_FALSE(DosFileExists(lock));
  // The flags and the text start as the opposite of what is expected, so a body that halts early
  // cannot pass by accident. Other tests below start their results the same way.
  bool first = false, second = true, made = false, deleted = false;
  std::string bytes = "x";
  EXPECT_EQ(RunBody([&] {
              first = DosTakeLock(lock);
              // Taking a lock whose file already exists answers false and does not halt, even when
              // this same program made the file.
              second = DosTakeLock(lock);
              made = PathExists(dir.File("Data/players.daX"));
              bytes = ReadFileBytes(dir.File("Data/players.daX"));
              deleted = DosDeleteIfPresent(lock);
            }),
            0);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_TRUE(made);
  EXPECT_EQ(bytes, "");
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(PathExists(dir.File("Data/players.daX")));
}

TEST_F(FilesTest, CurrentDirectoryIsTheHostForm) {
  ScopedCwd inside(dir.File("Data"));
  // The expected path is made canonical because the temporary directory may itself be reached
  // through a link, while the system reports the current directory with links resolved.
  EXPECT_EQ(DosCurrentDirectory(), std::filesystem::canonical(dir.File("Data")).string());
}

// A line end closes a line and does not open another, so "a\r\nb\r\n" is two lines, not three. In
// "a\n\r\nb" the LF closes "a" and the CR LF pair closes an empty line. A line of 300 characters
// keeps its first 255; the other 45 are dropped and do not become a line of their own.
TEST_F(FilesTest, TextLineRules) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // The literal "\x1a" "abc" is split because a hex escape takes in every hex digit that follows,
  // and a, b and c are hex digits. The numeric cases split "\x01\x02" "5" for the same reason.
  std::vector<Case> cases = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb", {"a", "b"}},                     // CR alone ends a line
      {"a\nb\n", {"a", "b"}},                   // so does LF alone
      {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},    // all three in one file
      {"a\r\n\r\nb", {"a", "", "b"}},           // an empty line
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},             // LF, then CR LF
      {"a\r\nb\x1a\r\nc\r\n", {"a", "b"}},      // Ctrl-Z ends the file
      {"\x1a" "abc", {}},
      {"", {}},
      {std::string(300, 'x') + "\r\nnext", {std::string(255, 'x'), "next"}},
      {std::string(300, 'x') + "\nnext", {std::string(255, 'x'), "next"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAllLines(c.bytes), c.lines) << c.bytes;
}

// ReadLine does not halt at the end of the file, so a caller that must tell an empty line from the
// end has to ask Eof.
TEST_F(FilesTest, ReadLinePastTheEndIsEmpty) {
  WriteFileBytes(dir.File("t.txt"), "only\r\n");
  std::vector<std::string> got;
  RunBody([&] {
    TextReader r(dir.File("t.txt"));
    for (int i = 0; i < 3; ++i) got.push_back(r.ReadLine());
  });
  EXPECT_EQ(got, (std::vector<std::string>{"only", "", ""}));
}

// A number is read from the first token found, across lines if need be, and the rest of its line
// is thrown away: "+12 minutes left" gives 12 and the next read gives the 9 below it. Hex tokens
// fill 32 bits as they stand, so $FFFFFFFF is -1. Leading zeros do not count towards overflow.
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
      // The length of the expected list decides how many reads are made, so {5, 0, 0} reads twice
      // beyond the only token.
      for (size_t i = 0; i < c.numbers.size(); ++i) got.push_back(r.ReadNumber());
    });
    EXPECT_EQ(code, 0) << c.bytes;
    EXPECT_EQ(got, c.numbers) << c.bytes;
  }
}

// The whole token must be a number: "12abc" fails, although "+12 minutes" passes, because there a
// blank ends the token. 2147483648 and -2147483649 are one step outside 32 bits, and $100000000
// needs a 33rd bit. A sign or "$" without digits fails, and a sign cannot stand before "$".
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

// Write adds no line end, so the appended "c" carries on the open line: "ab" and "c" become "abc".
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
  // This writer is not closed by hand; its text must reach the file when it goes out of scope.
  // Create empties the file it finds, so none of the older "12" and "abc" lines remain.
  EXPECT_EQ(RunBody([&] {
              TextWriter w(dir.Path() + "\\timeleft.3", TextWriter::Mode::Create);  // found as TIMELEFT.3
              w.WriteLine("x");
            }),
            0);
  EXPECT_EQ(ReadFileBytes(dir.File("TIMELEFT.3")), "x\r\n");
}

// Each list element becomes a line ended by CR LF, so an empty element is a bare CR LF and an
// empty list gives a file of no bytes. The target need not exist, but its directory must. The
// listing also shows that the file kept its spelling zot2.she when named as ZOT2.SHE.
TEST_F(FilesTest, ReplaceTextFileLeavesOnlyTheNewFile) {
  WriteFileBytes(dir.File("Data/zot2.she"), "old\r\n");
  EXPECT_EQ(RunBody([&] { ReplaceTextFile(dir.Path() + "\\DATA\\ZOT2.SHE", {"one", "", "three"}); }), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("Data/zot2.she")), "one\r\n\r\nthree\r\n");
  EXPECT_EQ(Entries(dir.File("Data")), (std::vector<std::string>{"players.dat", "zot2.she"}));
  EXPECT_EQ(RunBody([&] { ReplaceTextFile(dir.Path() + "\\Data\\igm.dat", {}); }), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("Data/igm.dat")), "");
  EXPECT_EQ(RunBody([&] { ReplaceTextFile(dir.Path() + "\\nodir\\igm.dat", {"x"}); }), DosError::PathNotFound);
}

// The file has 14 bytes, which at 4 bytes a record makes 3 records; the last 2 bytes are not
// counted, not returned by ReadNext and not disturbed by writes. Seek counts in records from 0, so
// Seek(1) goes to byte 4. Each Write moves on by one record, which puts "CC" at bytes 8 to 11 with
// two blanks after it.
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

// After one ReadNext the position is record 1, whatever has been read ahead from the file. The
// write must land at byte 4, and the later read of record 1 must return the new bytes and not the
// ones fetched earlier.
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
              // The count is taken while the file is still open, so it has to include records just
              // written: 6 bytes at 3 a record make 2.
              EXPECT_EQ(f.RecordCount(), 2u);
            }),
            0);
  EXPECT_EQ(ReadFileBytes(dir.File("Data/rec.dat")), "abcdef");
}

// ---- lock files ----

namespace fs = std::filesystem;

// Looks at the entry itself and does not follow links, so a link to nowhere counts as present,
// where a plain exists() would deny it. Nothing is thrown; a path that cannot be examined for some
// other reason than being absent also counts as present.
bool EntryExists(const std::string& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

class LockFilesTest : public FilesTest {
 protected:
  std::string Lock() const { return dir.File("Data/players.daX"); }
  // Nothing but players.dat and what the case named may be left: the
  // name a lock is moved to before its delete never stays.
  std::vector<std::string> Left() const { return Entries(dir.File("Data")); }
};

// Holding a lock is tied to the file that was created, not to its name. Once that file is
// replaced, the lock no longer counts as held, and the release must answer NotThatOne and leave
// the newcomer in place. Deleting by name would let two nodes in at once.
TEST_F(LockFilesTest, ReleaseDeletesOnlyTheLockThisProgramMade) {
  bool heldAtFirst = false, heldAfterSwap = true;
  LockRemoval released = LockRemoval::Removed;
  EXPECT_EQ(RunBody([&] {
              // A failed ASSERT leaves just this lambda, so the body would still return normally
              // with code 0. The checks after RunBody catch it through the starting values above.
              ASSERT_TRUE(DosTakeLock(Lock()));
              heldAtFirst = DosLockStillHeld();
              // Broken as stale and taken by another node: the same name, and
              // on ext4 most likely the same inode number.
              fs::remove(Lock());
              WriteFileBytes(Lock(), "");
              heldAfterSwap = DosLockStillHeld();
              released = DosReleaseLock();
            }),
            0);
  EXPECT_TRUE(heldAtFirst);
  EXPECT_FALSE(heldAfterSwap);
  EXPECT_EQ(released, LockRemoval::NotThatOne);
  EXPECT_EQ(Left(), (std::vector<std::string>{"players.daX", "players.dat"}));
}

TEST_F(LockFilesTest, ReleaseOfTheOwnLockRemovesIt) {
  LockRemoval released = LockRemoval::Gone, again = LockRemoval::Removed;
  EXPECT_EQ(RunBody([&] {
              ASSERT_TRUE(DosTakeLock(Lock()));
              released = DosReleaseLock();
              // Releasing twice is allowed: with nothing held the answer is Gone and the program
              // goes on.
              again = DosReleaseLock();  // nothing held any more
            }),
            0);
  EXPECT_EQ(released, LockRemoval::Removed);
  EXPECT_EQ(again, LockRemoval::Gone);
  EXPECT_EQ(Left(), (std::vector<std::string>{"players.dat"}));
}

// What an exit procedure finds at the lock's name.
std::string LockAtExit;
bool LockStoodAtExit = true;
// An exit procedure takes no arguments and returns nothing, so the path comes in and the answer
// goes out through these two globals. They must be set again before each run.
void LookAtTheLock() { LockStoodAtExit = EntryExists(LockAtExit); }

// However the program ends, the lock it holds goes before any exit
// procedure runs (one can wait long: a caller's line draining); one that
// another took meanwhile stays.
TEST_F(LockFilesTest, EveryEndLetsGoOfTheHeldLockFirst) {
  struct Case {
    const char* what;
    int halt;             // -1: the entry returns
    bool takenByAnother;  // broken as stale and taken again while held
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"a return", -1, false, {"players.dat"}},
      {"a halt", DosError::DiskWriteError, false, {"players.dat"}},
      {"another's lock by then", DosError::DiskWriteError, true, {"players.daX", "players.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockAtExit = Lock();
    LockStoodAtExit = true;
    int code = RunBody([&] {
      ExitProc = LookAtTheLock;
      ASSERT_TRUE(DosTakeLock(Lock()));
      if (c.takenByAnother) {
        fs::remove(Lock());
        WriteFileBytes(Lock(), "");
      }
      if (c.halt >= 0) Halt(c.halt);
    });
    EXPECT_EQ(code, c.halt < 0 ? 0 : c.halt);
    // With its own lock the program must have cleared the name before the exit procedure looked.
    // With another's lock there, the name must still be taken at that moment.
    EXPECT_EQ(LockStoodAtExit, c.takenByAnother);
    EXPECT_EQ(Left(), c.left);
    // Clears what a case leaves behind, since a lock still standing would make the next
    // DosTakeLock answer false. Removing an absent file is no error.
    fs::remove(Lock());
  }
}

// DosRemoveLock deletes what stands at the name just when it is still the file whose identity was
// noted earlier. A waiter that judged one lock stale therefore cannot delete a newer one that took
// its place.
TEST_F(LockFilesTest, RemovalByIdentity) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;  // what stands at the name
    bool watchedIsTheOneThere;                       // else another replaced it
    LockRemoval removal;
    std::vector<std::string> left;
  };
  std::vector<Case> cases = {
      {"a file left by a dead node", [](const std::string& p) { WriteFileBytes(p, ""); }, true,
       LockRemoval::Removed, {"players.dat"}},
      {"a link to nowhere: the link itself goes",
       [](const std::string& p) { fs::create_symlink("nowhere", p); }, true, LockRemoval::Removed, {"players.dat"}},
      {"a link to a file: the link goes, the file stays",
       [this](const std::string& p) { fs::create_symlink(dir.File("Data/players.dat"), p); }, true,
       LockRemoval::Removed, {"players.dat"}},
      {"a new lock in place of the one watched", [](const std::string& p) { WriteFileBytes(p, ""); }, false,
       LockRemoval::NotThatOne, {"players.daX", "players.dat"}},
      {"nothing there any more", nullptr, false, LockRemoval::Gone, {"players.dat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DosFileIdentity watched;
    WriteFileBytes(Lock(), "");
    // The identity of a first lock is noted, and that lock is then replaced. Where the case says
    // the watched one is there, the identity is noted again from what was planted; otherwise the
    // old identity is kept and must not match.
    ASSERT_TRUE(DosLockIdentity(Lock(), watched));
    fs::remove(Lock());
    if (c.plant) c.plant(Lock());
    if (c.watchedIsTheOneThere) {
      // For the link to nowhere this succeeds as well, so the identity is that of the link and not
      // of its target.
      ASSERT_TRUE(DosLockIdentity(Lock(), watched));
    }
    LockRemoval removal = LockRemoval::Removed;
    EXPECT_EQ(RunBody([&] { removal = DosRemoveLock(Lock(), watched); }), 0);
    EXPECT_EQ(removal, c.removal);
    EXPECT_EQ(Left(), c.left);
    EXPECT_EQ(ReadFileBytes(dir.File("Data/players.dat")), "x");
    fs::remove(Lock());
  }
}

// Noting the identity of a directory works; it is the delete that halts. The directory must then
// still stand under its own name, not under the one a lock is moved to first.
TEST_F(LockFilesTest, ADirectoryCannotBeDeletedAndEndsTheProgram) {
  fs::create_directory(Lock());
  DosFileIdentity watched;
  ASSERT_TRUE(DosLockIdentity(Lock(), watched));
  EXPECT_EQ(RunBody([&] { DosRemoveLock(Lock(), watched); }), DosError::AccessDenied);
  EXPECT_TRUE(Shown("Cannot delete " + Lock() + ": Is a directory"));
  EXPECT_EQ(Left(), (std::vector<std::string>{"players.daX", "players.dat"}));
}

// A waiter's sleep ends the moment a name goes from the lock's directory,
// and only then: a file made there wakes nothing. The next wait's watch
// wakes as the first did, and nothing of the first wakes it.
TEST_F(LockFilesTest, TheReleaseWatchWakesTheWaitWhenTheLockGoes) {
  WriteFileBytes(Lock(), "");
  bool wokeOnDelete = false, wokeOnRename = false, wokeAgain = true, wokeOnCreate = true;
  bool wokeByTheFirst = true, wokeTheNextTime = false;
  EXPECT_EQ(RunBody([&] {
              DosWatchLockRelease(Lock());
              fs::remove(Lock());  // Bonkara's unlock
              // The large limit is an upper bound that a working watch does not use up. The short
              // wait after the file creation is different: there nothing must happen, so it runs
              // its full time.
              wokeOnDelete = LoopRunOnce(10000);
              wokeAgain = LoopRunOnce(0);  // what woke it was read off
              WriteFileBytes(dir.File("Data/other"), "");
              wokeOnCreate = LoopRunOnce(50);
              WriteFileBytes(Lock(), "");
              fs::rename(Lock(), dir.File("Data/.players.daX.1"));  // a node's: moved aside first
              wokeOnRename = LoopRunOnce(10000);
              DosStopWatchingLock();
              WriteFileBytes(dir.File("Data/.players.daX.1"), "");
              fs::remove(dir.File("Data/.players.daX.1"));  // between the waits: seen by none
              WriteFileBytes(Lock(), "");
              // A deletion happened after the first watch was stopped. If its event were still
              // queued, the new watch would wake at once on a lock that still stands, which the
              // call with 0 checks before the real delete.
              DosWatchLockRelease(Lock());
              wokeByTheFirst = LoopRunOnce(0);
              fs::remove(Lock());
              wokeTheNextTime = LoopRunOnce(10000);
              DosStopWatchingLock();
            }),
            0);
  EXPECT_FALSE(wokeByTheFirst);
  EXPECT_TRUE(wokeTheNextTime);
  EXPECT_TRUE(wokeOnDelete);
  EXPECT_FALSE(wokeAgain);
  EXPECT_FALSE(wokeOnCreate);
  EXPECT_TRUE(wokeOnRename);
}

TEST_F(LockFilesTest, EmergencyReleaseLetsGoOfTheHeldLockOnly) {
  EXPECT_EQ(RunBody([&] {
              ASSERT_TRUE(DosTakeLock(Lock()));
              DosReleaseLockInEmergency();
              EXPECT_FALSE(EntryExists(Lock()));
              // Held no more: a second call touches another node's lock not.
              WriteFileBytes(Lock(), "");
              DosReleaseLockInEmergency();
            }),
            0);
  EXPECT_EQ(Left(), (std::vector<std::string>{"players.daX", "players.dat"}));
}

// The second "link" answers false because the first call already removed it. What goes is the link
// alone, so players.dat must remain.
TEST_F(FilesTest, DeleteIfPresentDeletesLinksThemselves) {
  fs::create_symlink("nowhere", dir.File("Data/dangling"));
  fs::create_symlink(dir.File("Data/players.dat"), dir.File("Data/link"));
  std::vector<bool> deleted;
  EXPECT_EQ(RunBody([&] {
              for (const char* name : {"dangling", "link", "link", "absent"})
                deleted.push_back(DosDeleteIfPresent(dir.File("Data/") + name));
            }),
            0);
  EXPECT_EQ(deleted, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(Entries(dir.File("Data")), (std::vector<std::string>{"players.dat"}));
  fs::create_directory(dir.File("Data/sub"));
  EXPECT_EQ(RunBody([&] { DosDeleteIfPresent(dir.File("Data/sub")); }), DosError::AccessDenied);
  EXPECT_TRUE(Shown("Cannot delete " + dir.File("Data/sub")));
}

// ---- writes that fail ----

struct FailedWriteCase {
  const char* what;
  std::string before;                     // Data/f's bytes before, "" for none
  std::function<void(const std::string&)> write;
  unsigned long sizeLimit;                // RLIMIT_FSIZE in bytes
  std::string after;                      // Data/f's bytes after; "-" gone
  // The system's text for the error, as it must follow the file's path in the message.
  const char* reason;
};

class FailedWriteTest : public FilesTest, public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(FailedWriteTest, HaltsWith101AndLeavesNothingHalfWritten) {
  const FailedWriteCase& c = GetParam();
  std::string path = dir.File("Data/f");
  if (!c.before.empty()) WriteFileBytes(path, c.before);
  // The size limit lives inside the body, so it is lifted when the halt unwinds, before the test
  // touches files again.
  int code = RunBody([&] {
    ScopedFileSizeLimit limit(c.sizeLimit);
    c.write(path);
  });
  EXPECT_EQ(code, DosError::DiskWriteError);
  EXPECT_TRUE(Shown("Cannot write " + path + ": " + c.reason)) << Transcript();
  if (c.after == "-") {
    EXPECT_FALSE(EntryExists(path));
  } else {
    EXPECT_EQ(ReadFileBytes(path), c.after);
  }
  // No temporary file stays beside it.
  std::vector<std::string> left = Entries(dir.File("Data"));
  // The file under test may or may not remain, depending on the case, and was checked above.
  // Taking it out of the list lets one comparison serve every case.
  left.erase(std::remove(left.begin(), left.end(), "f"), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"players.dat"}));
}

// Ten bytes, exactly one record of the size used in the record cases.
const std::string Ten = "0123456789";

// The limits let a write begin and then stop it partway, so something has to be undone. Record 1
// starts at byte 10 and the limit is 15: up to 5 of its bytes may land before the failure. An
// append starts at byte 5 with the limit at 12, leaving room for 7. Create has already emptied the
// old file, so it has no text to go back to and the file is removed; ReplaceTextFile still has the
// old one.
INSTANTIATE_TEST_SUITE_P(
    Writes, FailedWriteTest,
    ::testing::Values(
        FailedWriteCase{"a record across the limit is put back", Ten + Ten,
                        [](const std::string& p) {
                          RecordFile f(p, 10);
                          f.Seek(1);
                          f.Write("abcdefghij");
                        },
                        15, Ten + Ten, "File too large"},
        FailedWriteCase{"a record past the end of the file at the limit", Ten,
                        [](const std::string& p) {
                          RecordFile f(p, 10);
                          f.Seek(1);
                          f.Write("abcdefghij");
                        },
                        15, Ten, "File too large"},
        FailedWriteCase{"an append is cut back to the old end", "old\r\n",
                        [](const std::string& p) {
                          TextWriter w(p, TextWriter::Mode::Append);
                          w.WriteLine("a line too long for the limit");
                        },
                        12, "old\r\n", "File too large"},
        FailedWriteCase{"a created file goes", "old\r\n",
                        [](const std::string& p) {
                          TextWriter w(p, TextWriter::Mode::Create);
                          w.WriteLine("a line too long for the limit");
                        },
                        12, "-", "File too large"},
        FailedWriteCase{"a replaced file keeps its old text", "old\r\n",
                        [](const std::string& p) { ReplaceTextFile(p, {"a line too long for the limit"}); }, 12,
                        "old\r\n", "File too large"}));

// A failed Create normally removes the file it made, as the case above shows. Here that would take
// away a link and perhaps a device that the writer did not make, so both must still be there
// afterwards.
TEST_F(FilesTest, AFullDiskEndsWith101AndNamesTheFile) {
  // /dev/full, through a link as a sysop's node file might be one: the
  // write fails as on a full disk, and neither the link nor the device is
  // touched by the taking back.
  std::string link = dir.File("Data/timeleft.1");
  fs::create_symlink("/dev/full", link);
  EXPECT_EQ(RunBody([&] {
              TextWriter w(link, TextWriter::Mode::Create);
              w.WriteLine("12");
              w.Close();
            }),
            DosError::DiskWriteError);
  EXPECT_TRUE(Shown("Cannot write " + link + ": No space left on device"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// CreateNew demands that the name be free, and a link occupies it even when it leads nowhere.
// Following the dangling link would create Data/nowhere, and following the other would empty
// players.dat; both are checked.
TEST_F(FilesTest, CreateNewNeverGoesThroughALinkOrOverAFile) {
  fs::create_symlink(dir.File("Data/players.dat"), dir.File("Data/link"));
  fs::create_symlink("nowhere", dir.File("Data/dangling"));
  for (const char* name : {"link", "dangling", "players.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RunBody([&] { TextWriter w(dir.File("Data/") + name, TextWriter::Mode::CreateNew); }),
              DosError::FileExists);
  }
  EXPECT_EQ(ReadFileBytes(dir.File("Data/players.dat")), "x");
  EXPECT_FALSE(EntryExists(dir.File("Data/nowhere")));
  EXPECT_EQ(RunBody([&] {
              TextWriter w(dir.File("Data/new"), TextWriter::Mode::CreateNew);
              w.WriteLine("n");
              w.Close();
            }),
            0);
  EXPECT_EQ(ReadFileBytes(dir.File("Data/new")), "n\r\n");
}

TEST_F(FilesTest, ReplaceThroughALinkRewritesItsTargetAndKeepsTheMode) {
  fs::create_directory(dir.File("real"));
  WriteFileBytes(dir.File("real/igm.dat"), "old\r\n");
  // A mode unlike the usual default for new files, so that a replacement which forgot to carry it
  // over would show.
  fs::permissions(dir.File("real/igm.dat"), fs::perms(0640));
  // A relative link is resolved from the directory it stands in, Data, and not from the current
  // one. Replacing the name itself would leave a plain file in Data and the old text in real.
  fs::create_symlink("../real/igm.dat", dir.File("Data/igm.dat"));
  EXPECT_EQ(RunBody([&] { ReplaceTextFile(dir.File("Data/igm.dat"), {"new"}); }), 0);
  EXPECT_TRUE(fs::is_symlink(dir.File("Data/igm.dat")));
  EXPECT_EQ(fs::read_symlink(dir.File("Data/igm.dat")), "../real/igm.dat");
  EXPECT_EQ(ReadFileBytes(dir.File("real/igm.dat")), "new\r\n");
  EXPECT_EQ(fs::status(dir.File("real/igm.dat")).permissions(), fs::perms(0640));
  EXPECT_EQ(Entries(dir.File("real")), (std::vector<std::string>{"igm.dat"}));
}

}  // namespace
