// The sysop console's key decoder under arbitrary terminal bytes: the keys
// do not depend on how the bytes were cut into reads, an extended key is
// always 0 and a scan code of the table, and what waits for more bytes
// stays small.

#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "platform/console/keys.h"

namespace {

const std::set<uint8_t> ScanCodes = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, ScanCode::Home, ScanCode::Up,
                                     ScanCode::PageUp, ScanCode::Left, ScanCode::Right, ScanCode::End,
                                     ScanCode::Down, ScanCode::PageDown, ScanCode::Insert, ScanCode::Delete};

// No sequence of the table or of the forms the decoder skips is longer.
constexpr size_t MostPending = 64;

std::string DecodeInPieces(const std::string& bytes, const std::string& cuts) {
  KeyDecoder decoder;
  std::string keys;
  size_t at = 0;
  for (size_t i = 0; at < bytes.size(); ++i) {
    size_t piece = i < cuts.size() ? uint8_t(cuts[i]) % 8 + 1 : bytes.size();
    keys += DecodeKeys(decoder, bytes.substr(at, piece));
    fuzz::Check(decoder.Pending.size() <= MostPending, "the pending bytes grow without end",
                std::to_string(decoder.Pending.size()));
    at += piece;
  }
  return keys + FlushKeyDecoder(decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t cutCount = std::min<size_t>(data[0] % 16, size - 1);
  std::string cuts = fuzz::Bytes(data + 1, cutCount);
  std::string bytes = fuzz::Bytes(data + 1 + cutCount, size - 1 - cutCount);
  std::string whole = DecodeInPieces(bytes, "");
  std::string pieces = DecodeInPieces(bytes, cuts);
  fuzz::Note(whole);
  fuzz::Check(whole == pieces, "the keys depend on how the bytes were read", fuzz::Shown(pieces));
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] != 0) continue;
    fuzz::Check(i + 1 < whole.size() && ScanCodes.count(uint8_t(whole[i + 1])) == 1, "an extended key",
                fuzz::Shown(whole));
    ++i;
  }
  return 0;
}
