#pragma once
// DOS files on the host file system. Paths arrive in DOS form ("\" and "/"
// both separate, an optional drive letter is ignored) and are found
// case-insensitively when the exact name does not exist. Every failure
// halts the program with the DOS error number, as the module expects; a
// failed write, create or delete first tells the sysop on the local console
// which file it was and why, and leaves nothing half written.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/os.h"

namespace DosError {
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int AccessDenied = 5;
constexpr int InvalidNumber = 106;
constexpr int FileExists = 80;
constexpr int DiskReadError = 100;
constexpr int DiskWriteError = 101;  // also a full disk and a file too large
}  // namespace DosError

// The host path for a DOS path: separators mapped, the drive dropped, and
// each component matched case-insensitively where the exact one is absent.
std::string HostPath(const std::string& dosPath);

bool DosFileExists(const std::string& dosPath);
// Deletes what stands at the name, a link itself and never what it points
// to; false when nothing did. Failures (a directory, no right) halt.
bool DosDeleteIfPresent(const std::string& dosPath);
std::string DosCurrentDirectory();  // host form, no trailing "/" except "/"

// ---- lock files ----
// A lock file is an empty file whose mere existence locks something, a
// convention shared with programs that know nothing of ours, which create
// and delete such files themselves. One is told from another by what the
// file system shows of it: device and inode, and the modification and birth
// times to the nanosecond, since an inode number is reused at once (not the
// change time: moving the lock aside changes it). Where the file system
// keeps coarse times, a lock made again at once in the same inode can look
// like the one before. (Its fields: os/os.h.)
using DosFileIdentity = OsFileIdentity;

// Creates the lock file, empty and only when nothing stands at its name
// (the test and the take in one step); true when this program now holds it.
// The program holds one lock at a time. Other failures halt.
bool DosTakeLock(const std::string& dosPath);
// What stands at the name now (a link itself, not its target); false when
// nothing does.
bool DosLockIdentity(const std::string& dosPath, DosFileIdentity& identity);
// True while the lock this program took is still the one at its name: it
// can have been broken as stale and taken by another while we were stopped.
bool DosLockStillHeld();

enum class LockRemoval { Removed, Gone, NotThatOne };
// Deletes the lock at the name only when it is the one identified. It is
// first moved to a name of this process's own, so that what is checked is
// what is deleted; anything else found there is put back. A lock that is
// already gone is no error; one that cannot be deleted (a directory, no
// right to) halts with a console line.
LockRemoval DosRemoveLock(const std::string& dosPath, const DosFileIdentity& identity);
// Lets go of the lock this program took, if it holds one (Gone when not):
// the same removal with the identity it had when it was made. RunProgram
// calls it at every end of the program, before the exit procedures.
LockRemoval DosReleaseLock();
// For a fatal signal's handler: the lock this program holds, if any,
// released with async-signal-safe calls only.
void DosReleaseLockInEmergency();

// A text file opened for reading. A line ends at CR LF, at a CR alone or
// at an LF alone, so files edited on DOS and on Linux read alike. Ctrl-Z
// marks the end of the file.
class TextReader {
 public:
  explicit TextReader(const std::string& dosPath);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  bool Eof();                // no characters left (or at Ctrl-Z)
  std::string ReadLine();    // at most 255 characters kept; "" past the end
  // The numeric-token rule of the node files: skips blanks and control
  // characters (line ends included), takes one token of at most 32
  // characters, skips the rest of its line. Decimal with optional sign or
  // "$" and hex; another token halts with 106. No token left gives 0.
  int32_t ReadNumber();
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A text file opened for writing; lines end with CR LF. A write that fails
// takes back what this writer did: a created file is removed, an append is
// cut back to the old end.
class TextWriter {
 public:
  // CreateNew: only when nothing stands at the name, never through a link.
  enum class Mode { Create, CreateNew, Append };
  TextWriter(const std::string& dosPath, Mode mode);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  void Write(const std::string& text);
  void WriteLine(const std::string& text);
  void Close();  // halts on a write error

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes a whole text file (lines with CR LF) under a temporary name in the
// same directory and renames it over the old one, so a crash never leaves
// half a file. The old file's mode and owner are kept; a name that is a
// link is rewritten at its target and stays a link.
void ReplaceTextFile(const std::string& dosPath, const std::vector<std::string>& lines);

// A file of fixed-size records, opened for reading and writing.
class RecordFile {
 public:
  RecordFile(const std::string& dosPath, size_t recordSize);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  size_t RecordCount();
  // Reads the next record (records counted from 0 by the position); false
  // at the end of the file. A short last record counts as the end.
  bool ReadNext(std::string& record);
  // The same without a copy: the view holds until the next read or write.
  bool ReadNext(std::string_view& record);
  void Seek(size_t recordIndex);
  // At the position, then advances. A write that fails half way puts the
  // old bytes back before the program halts.
  void Write(const std::string& record);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Forgets the held lock without touching it (RunProgram's reset).
void ResetFiles();
