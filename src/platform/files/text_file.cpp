// Text files with the DOS line rules: read whole up to a Ctrl-Z, lines
// ending at CR LF, CR or LF; written with CR LF, taken back on a failure.

#include "platform/files/text_file.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>

#include "platform/files/dos_path.h"
#include "platform/os/halt.h"
#include "platform/os/os.h"

namespace {

constexpr char CtrlZ = 26;
// ReadLine drops what a line has beyond this, but still steps over it.
constexpr size_t MaxLine = 255;
constexpr size_t MaxToken = 32;

bool IsSeparator(unsigned char c) { return c <= ' '; }

// The token must not be empty, which ReadNumber sees to. A sign with no digit after it is refused,
// and value is left alone on any failure.
bool ParseDecimal(const std::string& token, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (token[0] == '+' || token[0] == '-') {
    negative = token[0] == '-';
    i = 1;
  }
  if (i == token.size()) return false;
  int64_t magnitude = 0;
  for (; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
    magnitude = magnitude * 10 + (token[i] - '0');
    // The limit is 2147483648, one more than the largest int32_t, so that "-2147483648" still
    // reads; the same digits without the minus fail the test after the loop. Checking at each
    // digit also keeps a token of 32 digits from overflowing the 64 bits.
    if (magnitude > int64_t(INT32_MAX) + 1) return false;
  }
  int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT32_MAX) return false;
  value = int32_t(signedValue);
  return true;
}

// Starts after the "$", which alone is no number. "$1F" gives 1 * 16 + 15 = 31. Leading zeros cost
// nothing, since the value is limited and not the count of digits.
bool ParseHex(const std::string& token, int32_t& value) {
  if (token.size() < 2) return false;
  uint64_t bits = 0;
  for (size_t i = 1; i < token.size(); ++i) {
    char c = token[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    bits = bits * 16 + uint64_t(digit);
    if (bits > UINT32_MAX) return false;
  }
  value = int32_t(uint32_t(bits));  // the bits form the value, as DOS reads "$FFFFFFFF" as -1
  return true;
}

}  // namespace

std::string TextWithLineEnds(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// ---- TextReader ----

struct TextReader::Impl {
  std::string Path;
  std::string Data;  // the whole file up to its first Ctrl-Z
  size_t Pos{0};

  bool AtEnd() const { return Pos >= Data.size(); }
  // Reads the character at Pos, so AtEnd has to be asked first.
  bool AtLineEnd() const { return Data[Pos] == '\r' || Data[Pos] == '\n'; }
  // CR LF is stepped over as one line end; two CRs, or LF CR, are two.
  void SkipLineEnd() {
    if (AtEnd()) return;
    bool cr = Data[Pos] == '\r';
    ++Pos;
    if (cr && !AtEnd() && Data[Pos] == '\n') ++Pos;
  }
  void SkipRestOfLine() {
    while (!AtEnd() && !AtLineEnd()) ++Pos;
    SkipLineEnd();
  }
};

// The whole file is taken into memory and its descriptor closed here, also before a halt; the
// reading methods then only move Pos through Data.
TextReader::TextReader(const std::string& dosPath) : impl_(std::make_unique<Impl>()) {
  std::string host = HostPath(dosPath);
  impl_->Path = host;
  int fd = OpenOrHalt(host, O_RDONLY);
  off_t size = 0;
  int error = FstatSize(fd, size);
  if (error == 0) {
    impl_->Data.resize(size_t(size));
    OsResult got = OsReadFully(fd, impl_->Data.data(), impl_->Data.size(), -1);
    if (!got.Ok()) error = got.Error;
    // The file can have shrunk since its size was asked, so only what was really read is kept.
    if (got.Ok()) impl_->Data.resize(size_t(got.Value));
  }
  OsClose(fd);
  if (error == EISDIR) HaltForFile("read", error, host);
  if (error != 0) HaltForRead(error, host);
  size_t end = impl_->Data.find(CtrlZ);
  if (end != std::string::npos) impl_->Data.resize(end);
}

TextReader::~TextReader() = default;

bool TextReader::Eof() { return impl_->AtEnd(); }

// An empty line and the end of the file both give "", so a caller tells them apart with Eof. Of a
// line of 300 characters the first 255 are returned, and the next call begins at the following
// line.
std::string TextReader::ReadLine() {
  Impl& r = *impl_;
  std::string line;
  while (!r.AtEnd() && !r.AtLineEnd()) {
    if (line.size() < MaxLine) line += r.Data[r.Pos];
    ++r.Pos;
  }
  r.SkipLineEnd();
  return line;
}

// For "12 abc", CR LF, "7" the first call gives 12 and the second 7.
int32_t TextReader::ReadNumber() {
  Impl& r = *impl_;
  while (!r.AtEnd() && IsSeparator(uint8_t(r.Data[r.Pos]))) ++r.Pos;
  if (r.AtEnd()) return 0;
  std::string token;
  while (!r.AtEnd() && !IsSeparator(uint8_t(r.Data[r.Pos])) && token.size() < MaxToken) token += r.Data[r.Pos++];
  r.SkipRestOfLine();
  int32_t value = 0;
  // The token has at least one character here: the skipping stopped at one that is no separator.
  bool ok = token[0] == '$' ? ParseHex(token, value) : ParseDecimal(token, value);
  if (!ok) HaltNamingFile(DosError::InvalidNumber, r.Path);
  return value;
}

// Leaves the reader at its end: Eof is true, ReadLine gives "" and ReadNumber 0.
void TextReader::Close() {
  impl_->Data.clear();
  impl_->Pos = 0;
}

// ---- TextWriter ----

struct TextWriter::Impl {
  int Fd{-1};
  std::string Path;
  Mode How{Mode::Create};
  bool Regular{false};  // a device or a pipe has nothing to take back
  bool ThroughLink{false};
  off_t OldSize{0};     // where an append began

  // What this writer did is taken back: a file it made goes (through a
  // link, it is emptied), an append is cut back to the old end.
  void TakeBack() const {
    if (!Regular) return;
    off_t keep = How == Mode::Append ? OldSize : 0;
    // Through a link, unlinking the name would remove the link and leave the file behind it, so
    // that file is cut to nothing instead.
    if (How != Mode::Append && !ThroughLink) {
      OsUnlink(Path);
    } else if (Fd >= 0) {
      OsFtruncate(Fd, keep);
    } else {
      // Close gives up the descriptor before it learns of a close error, so the file can then only
      // be reached by its name.
      OsTruncate(Path, keep);
    }
  }
  [[noreturn]] void Fail(int error) {
    // Comes before the close, since an append is cut back through the open descriptor.
    TakeBack();
    if (Fd >= 0) OsClose(Fd);
    Fd = -1;
    HaltForFile("write", error, Path);
  }
};

TextWriter::TextWriter(const std::string& dosPath, Mode mode) : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  int flags = mode == Mode::Append      ? O_WRONLY | O_APPEND
              : mode == Mode::CreateNew ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW
                                        : O_WRONLY | O_CREAT | O_TRUNC;
  w.Path = HostPath(dosPath);
  w.How = mode;
  w.ThroughLink = IsLink(w.Path);
  OsResult r = OsOpen(w.Path, flags);
  if (!r.Ok()) HaltForFile(mode == Mode::Append ? "open" : "create", r.Error, w.Path);
  w.Fd = int(r.Value);
  OsFileInfo info;
  if (int error = OsFstat(w.Fd, info).Error; error != 0) {
    OsClose(w.Fd);
    w.Fd = -1;
    HaltForFile("open", error, w.Path);
  }
  w.Regular = info.Kind == OsFileKind::File;
  // Opening for append leaves the length as it was, so this is the old end. The other modes do not
  // use it.
  w.OldSize = off_t(info.Size);
}

TextWriter::~TextWriter() {
  if (impl_->Fd >= 0) OsClose(impl_->Fd);
}

void TextWriter::Write(const std::string& text) {
  if (impl_->Fd < 0) Halt(DosError::DiskWriteError);
  int error = OsWriteFully(impl_->Fd, text.data(), text.size(), -1).Error;
  if (error != 0) impl_->Fail(error);
}

void TextWriter::WriteLine(const std::string& text) { Write(text + "\r\n"); }

void TextWriter::Close() {
  Impl& w = *impl_;
  if (w.Fd < 0) return;
  int syncError = OsFsync(w.Fd).Error;
  // A descriptor that cannot sync (a pipe, /dev/null) has still written
  // everything.
  if (syncError != 0 && syncError != EINVAL && syncError != EROFS) w.Fail(syncError);
  int fd = w.Fd;
  // Cleared first, so that neither Fail nor the destructor closes the same descriptor again.
  w.Fd = -1;
  int closeError = OsClose(fd).Error;
  if (closeError != 0) w.Fail(closeError);
}
