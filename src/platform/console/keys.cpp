// The terminal key decoder: escape-sequence table, partial matches, UTF-8;
// the timer that ends a sequence nothing more follows.

#include "platform/console/keys.h"

#include "platform/charset/cp437.h"
#include "platform/charset/utf8.h"
#include "platform/os/monotonic.h"

namespace {

struct Sequence {
  const char* Bytes;
  uint8_t Scan;
};

// xterm, rxvt and the Linux console; no entry is a prefix of another.
constexpr Sequence Sequences[] = {
    {"\x1bOP", 59},   {"\x1bOQ", 60},   {"\x1bOR", 61},   {"\x1bOS", 62},                       // xterm F1-F4
    {"\x1b[11~", 59}, {"\x1b[12~", 60}, {"\x1b[13~", 61}, {"\x1b[14~", 62}, {"\x1b[15~", 63},  // rxvt, xterm F5
    {"\x1b[17~", 64}, {"\x1b[18~", 65}, {"\x1b[19~", 66}, {"\x1b[20~", 67}, {"\x1b[21~", 68},
    {"\x1b[[A", 59},  {"\x1b[[B", 60},  {"\x1b[[C", 61},  {"\x1b[[D", 62},  {"\x1b[[E", 63},   // Linux console
    {"\x1b[A", ScanCode::Up},     {"\x1b[B", ScanCode::Down},   {"\x1b[C", ScanCode::Right},
    {"\x1b[D", ScanCode::Left},   {"\x1bOA", ScanCode::Up},     {"\x1bOB", ScanCode::Down},
    {"\x1bOC", ScanCode::Right},  {"\x1bOD", ScanCode::Left},   {"\x1b[H", ScanCode::Home},
    {"\x1b[F", ScanCode::End},    {"\x1bOH", ScanCode::Home},   {"\x1bOF", ScanCode::End},
    {"\x1b[1~", ScanCode::Home},  {"\x1b[7~", ScanCode::Home},  {"\x1b[4~", ScanCode::End},
    {"\x1b[8~", ScanCode::End},   {"\x1b[2~", ScanCode::Insert}, {"\x1b[3~", ScanCode::Delete},
    {"\x1b[5~", ScanCode::PageUp}, {"\x1b[6~", ScanCode::PageDown},
};

constexpr char Esc = 27;

enum class Step { Decoded, NeedMore };

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// No terminal sends a longer sequence; past this a CSI that has not ended
// is junk, dropped, so that what waits for more bytes stays small.
constexpr size_t LongestSequence = 32;

// Length of a complete sequence we do not know (a CSI with parameters, an
// SS3 form, a Linux "[[x"), 0 while it may still complete, or -1 when the
// bytes after ESC start no sequence at all.
int UnknownSequenceLength(const std::string& p) {
  if (p.size() < 2) return 0;
  if (p[1] == 'O') return p.size() >= 3 ? 3 : 0;
  if (p[1] != '[') return -1;
  if (p.size() >= 3 && p[2] == '[') return p.size() >= 4 ? 4 : 0;
  size_t end = p.size() < LongestSequence ? p.size() : LongestSequence;
  size_t i = 2;
  while (i < end && p[i] >= 0x30 && p[i] <= 0x3F) ++i;
  while (i < end && p[i] >= 0x20 && p[i] <= 0x2F) ++i;
  if (i == LongestSequence) return int(LongestSequence);
  if (i == p.size()) return 0;
  if (p[i] >= 0x40 && p[i] <= 0x7E) return int(i + 1);
  return 2;  // malformed: the ESC [ goes, the rest is read afresh
}

constexpr int LargestReportedSize = 9999;

// A whole CSI sequence that reports a window's size: "ESC [ 8 ; R ; C t".
bool ReadSizeReport(const std::string& sequence, KeyDecoder& decoder) {
  int rows = 0, columns = 0;
  size_t i = 2;
  auto number = [&](int& value) {
    size_t start = i;
    while (i < sequence.size() && sequence[i] >= '0' && sequence[i] <= '9' && value <= LargestReportedSize)
      value = value * 10 + (sequence[i++] - '0');
    return i > start && value <= LargestReportedSize;
  };
  if (sequence.compare(0, 4, "\x1b[8;") != 0) return false;
  i = 4;
  if (!number(rows) || i >= sequence.size() || sequence[i++] != ';' || !number(columns)) return false;
  if (i + 1 != sequence.size() || sequence[i] != 't' || rows < 1 || columns < 1) return false;
  ++decoder.SizeReports;
  decoder.ReportedColumns = columns;
  decoder.ReportedRows = rows;
  return true;
}

Step DecodeEscape(KeyDecoder& decoder, std::string& keys, bool final) {
  std::string& p = decoder.Pending;
  for (const auto& s : Sequences) {
    std::string bytes = s.Bytes;
    if (StartsWith(p, bytes)) {
      keys += '\0';
      keys += char(s.Scan);
      p.erase(0, bytes.size());
      return Step::Decoded;
    }
    if (!final && StartsWith(bytes, p)) return Step::NeedMore;
  }
  int length = UnknownSequenceLength(p);
  if (length < 0 || (final && p.size() == 1)) {
    keys += Esc;  // ESC on its own, or ESC and an ordinary key
    p.erase(0, 1);
  } else if (length > 0) {
    ReadSizeReport(p.substr(0, size_t(length)), decoder);  // a size, or a sequence we do not know
    p.erase(0, size_t(length));
  } else if (final) {
    p.clear();
  } else {
    return Step::NeedMore;
  }
  return Step::Decoded;
}

Step DecodeUtf8Key(std::string& p, std::string& keys, bool final) {
  char32_t code = 0;
  size_t length = 0;
  switch (DecodeUtf8(p, code, length)) {
    case Utf8Status::Incomplete:
      if (!final) return Step::NeedMore;
      [[fallthrough]];
    case Utf8Status::Invalid:
      p.erase(0, 1);  // the rest is read afresh
      return Step::Decoded;
    case Utf8Status::Complete:
      break;
  }
  p.erase(0, length);
  uint8_t byte = 0;
  if (UnicodeToCp437(code, byte)) keys += char(byte);
  return Step::Decoded;
}

void DecodePlain(std::string& p, std::string& keys) {
  uint8_t b = uint8_t(p[0]);
  p.erase(0, 1);
  if (b == 0) return;  // a NUL would read as the start of an extended key
  if (b == 127) b = 8;
  if (b == 10) b = 13;
  keys += char(b);
}

std::string Decode(KeyDecoder& decoder, bool final) {
  std::string keys;
  std::string& p = decoder.Pending;
  while (!p.empty()) {
    Step step = Step::Decoded;
    if (p[0] == Esc) {
      step = DecodeEscape(decoder, keys, final);
    } else if (uint8_t(p[0]) >= 0x80) {
      step = DecodeUtf8Key(p, keys, final);
    } else {
      DecodePlain(p, keys);
    }
    if (step == Step::NeedMore) break;
  }
  return keys;
}

}  // namespace

std::string SizeReport(int columns, int rows) {
  return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
}

std::string DecodeKeys(KeyDecoder& decoder, const std::string& bytes) {
  decoder.Pending += bytes;
  return Decode(decoder, false);
}

std::string FlushKeyDecoder(KeyDecoder& decoder) { return Decode(decoder, true); }

std::string FeedKeys(TimedKeyDecoder& decoder, const std::string& bytes, const LoopTimerCallback& onQuiet) {
  if (bytes.empty()) return "";
  std::string keys = DecodeKeys(decoder.Decoder, bytes);
  StopKeyTimer(decoder);
  if (!decoder.Decoder.Pending.empty())
    decoder.Timer = LoopTimerAt(OsMonotonicMicros() + int64_t(KeySequenceTimeoutMs) * 1000, onQuiet);
  return keys;
}

std::string EndKeySequence(TimedKeyDecoder& decoder) {
  decoder.Timer = 0;
  return FlushKeyDecoder(decoder.Decoder);
}

void StopKeyTimer(TimedKeyDecoder& decoder) {
  LoopCancelTimer(decoder.Timer);
  decoder.Timer = 0;
}
