#pragma once
// Text files with the DOS line rules.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// The lines, each ended with CR LF.
std::string TextWithLineEnds(const std::vector<std::string>& lines);
