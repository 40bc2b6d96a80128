// The strict UTF-8 decoder, after the table of well-formed byte sequences
// in the Unicode standard (chapter 3, table 3-7).

#include "platform/charset/utf8.h"

#include <cstdint>

namespace {

struct LeadRange {
  uint8_t Length;  // 0: not a lead byte
  uint8_t SecondLow, SecondHigh;  // the second byte's range for this lead
};

LeadRange RangeOf(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};  // below A0 would be overlong
  if (lead == 0xED) return {3, 0x80, 0x9F};  // above 9F would be a surrogate
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};  // below 90 would be overlong
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // above 8F would pass U+10FFFF
  return {0, 0, 0};
}

}  // namespace

Utf8Status DecodeUtf8(std::string_view bytes, char32_t& code, size_t& length) {
  uint8_t lead = uint8_t(bytes[0]);
  if (lead < 0x80) {
    code = lead;
    length = 1;
    return Utf8Status::Complete;
  }
  LeadRange range = RangeOf(lead);
  if (range.Length == 0) return Utf8Status::Invalid;
  char32_t value = lead & (0x7F >> range.Length);
  for (size_t i = 1; i < range.Length; ++i) {
    if (i >= bytes.size()) return Utf8Status::Incomplete;
    uint8_t next = uint8_t(bytes[i]);
    uint8_t low = i == 1 ? range.SecondLow : 0x80;
    uint8_t high = i == 1 ? range.SecondHigh : 0xBF;
    if (next < low || next > high) return Utf8Status::Invalid;
    value = (value << 6) | (next & 0x3F);
  }
  code = value;
  length = range.Length;
  return Utf8Status::Complete;
}
