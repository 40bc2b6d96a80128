#pragma once
// DOS files on the host file system. Paths arrive in DOS form ("\" and "/"
// both separate, an optional drive letter is ignored) and are found
// case-insensitively when the exact name does not exist. Every failure
// halts the program with the DOS error number, as the module expects.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DosError {
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int AccessDenied = 5;
constexpr int InvalidNumber = 106;
constexpr int DiskReadError = 100;
constexpr int DiskWriteError = 101;
}  // namespace DosError

// The host path for a DOS path: separators mapped, the drive dropped, and
// each component matched case-insensitively where the exact one is absent.
std::string HostPath(const std::string& dosPath);

bool DosFileExists(const std::string& dosPath);
void DosDeleteFile(const std::string& dosPath);  // halts when it fails
// Creates an empty file only when it does not exist yet (O_EXCL); false
// when it already exists. Other failures halt.
bool DosCreateExclusive(const std::string& dosPath);
std::string DosCurrentDirectory();  // host form, no trailing "/" except "/"

// A text file opened for reading. Lines end at CR (an LF after it is part
// of the line end); an LF alone ends a line too unless the reader was made
// with lfEndsLine false. Ctrl-Z marks the end of the file.
class TextReader {
 public:
  explicit TextReader(const std::string& dosPath, bool lfEndsLine = true);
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

// A text file opened for writing; lines end with CR LF.
class TextWriter {
 public:
  enum class Mode { Create, Append };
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
// half a file.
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
  void Seek(size_t recordIndex);
  void Write(const std::string& record);  // at the position, then advances
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
