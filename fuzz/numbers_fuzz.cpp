// Number texts: TextToNumber against a reference written from the rules
// (leading blanks, a sign, decimal digits or "$" and hex, nothing after),
// and NumberToText read back.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "text/numbers.h"

namespace {

// Blanks, sign and "$" are taken in that order, each optional, so "-$1F" reads but "$-1F" gives 0.
// A text that does not read gives 0, just as "0" does.
int32_t ReferenceTextToNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return 0;
  // Big enough for any run of digits: stop counting once past the range.
  unsigned __int128 value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + unsigned(digit);
    // The cap lies above both range limits and any further digit brings the value back to it, so
    // an overlong number is still refused below.
    if (value > (unsigned __int128)(1) << 40) value = (unsigned __int128)(1) << 40;
  }
  if (hex) {
    if (value > 0xFFFFFFFFu) return 0;
    uint32_t bits = uint32_t(value);
    // Hex fills all 32 bits: "$FFFFFFFF" is -1 and "-$FFFFFFFF" is 1. Negating unsigned wraps
    // where a signed negation could overflow.
    return int32_t(negative ? 0u - bits : bits);
  }
  // The negative side reaches one further: "-2147483648" reads, "2147483648" gives 0.
  if (negative) return value > 2147483648u ? 0 : int32_t(-int64_t(value));
  return value > 2147483647u ? 0 : int32_t(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = fuzz::Bytes(data, size);
  int32_t got = TextToNumber(text);
  int32_t expected = ReferenceTextToNumber(text);
  fuzz::Note(std::to_string(got));
  fuzz::Check(got == expected, "TextToNumber", fuzz::Shown(text) + " gave " + std::to_string(got) +
                                                   ", the reference " + std::to_string(expected));

  if (size >= 4) {
    // The same input's first four bytes, lowest first, also make a number: 0, 0, 0, 128 give
    // -2147483648.
    int32_t number = int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                             uint32_t(data[3]) << 24);
    std::string written = NumberToText(number);
    fuzz::Note(written);
    fuzz::Check(TextToNumber(written) == number, "NumberToText does not read back", written);
    // The longest text, "-2147483648", has 11 characters.
    fuzz::Check(!written.empty() && written.size() <= 11, "NumberToText length", written);
    size_t digits = written[0] == '-' ? 1 : 0;
    fuzz::Check((number < 0) == (digits == 1), "NumberToText sign", written);
    fuzz::Check(written.find_first_not_of("0123456789", digits) == std::string::npos, "NumberToText digits", written);
    // A single digit may be 0; "-0" already fails the sign check.
    fuzz::Check(written.size() == digits + 1 || written[digits] != '0', "NumberToText leading zero", written);
  }
  return 0;
}
