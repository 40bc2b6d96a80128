#include "text/numbers.h"

#include <limits>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digits from first to the end of the text in this base, or -1 when a
// character is no digit, there is none, or the value passes limit.
int64_t DigitsValue(const std::string& text, size_t first, int base, int64_t limit) {
  if (first >= text.size()) return -1;
  int64_t value = 0;
  for (size_t i = first; i < text.size(); ++i) {
    int digit = HexDigit(text[i]);
    if (digit < 0 || digit >= base) return -1;
    value = value * base + digit;
    if (value > limit) return -1;
  }
  return value;
}

}  // namespace

int32_t TextToNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i < text.size() && text[i] == '$') {
    // Hexadecimal gives the 32 bits as they are: $FFFFFFFF is -1.
    int64_t bits = DigitsValue(text, i + 1, 16, 0xFFFFFFFFLL);
    if (bits < 0) return 0;
    uint32_t value = static_cast<uint32_t>(bits);
    return static_cast<int32_t>(negative ? 0u - value : value);
  }
  int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t value = DigitsValue(text, i, 10, limit);
  if (value < 0) return 0;
  return static_cast<int32_t>(negative ? -value : value);
}

std::string NumberToText(int32_t number) { return std::to_string(number); }

int32_t ClampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}
