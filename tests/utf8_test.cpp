// The strict UTF-8 decoder shared by the host lines and the console's keys.

#include <gtest/gtest.h>

#include <string>

#include "platform/charset/utf8.h"

namespace {

struct Utf8Case {
  std::string Bytes;
  Utf8Status Status;
  char32_t Code;  // when complete
  size_t Length;  // when complete
};

TEST(Utf8Test, DecodesShortestFormsOnlyAfterTheStandardsTable) {
  const Utf8Case cases[] = {
      {"A", Utf8Status::Complete, U'A', 1},
      {"\x7f", Utf8Status::Complete, 0x7F, 1},
      {"\xc2\x80", Utf8Status::Complete, 0x80, 2},
      {"\xdf\xbf", Utf8Status::Complete, 0x7FF, 2},
      {"\xe0\xa0\x80", Utf8Status::Complete, 0x800, 3},
      {"\xe2\x95\x94x", Utf8Status::Complete, 0x2554, 3},  // what follows is not taken
      {"\xed\x9f\xbf", Utf8Status::Complete, 0xD7FF, 3},
      {"\xee\x80\x80", Utf8Status::Complete, 0xE000, 3},
      {"\xf0\x90\x80\x80", Utf8Status::Complete, 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", Utf8Status::Complete, 0x10FFFF, 4},
      // Overlong forms, never ESC: C0 and C1 lead nothing, E0 and F0 need a high second byte.
      {"\xc0\x9b", Utf8Status::Invalid, 0, 0},
      {"\xc1\xbf", Utf8Status::Invalid, 0, 0},
      {"\xe0\x80\x9b", Utf8Status::Invalid, 0, 0},
      {"\xe0\x9f\xbf", Utf8Status::Invalid, 0, 0},
      {"\xf0\x8f\xbf\xbf", Utf8Status::Invalid, 0, 0},
      // Surrogates, past U+10FFFF, bytes that lead nothing, a stray continuation.
      {"\xed\xa0\x80", Utf8Status::Invalid, 0, 0},
      {"\xf4\x90\x80\x80", Utf8Status::Invalid, 0, 0},
      {"\xf5\x80\x80\x80", Utf8Status::Invalid, 0, 0},
      {"\xff", Utf8Status::Invalid, 0, 0},
      {"\x9b", Utf8Status::Invalid, 0, 0},
      // A lead followed by what cannot continue it.
      {"\xc3" "a", Utf8Status::Invalid, 0, 0},
      {"\xe2\x95" "a", Utf8Status::Invalid, 0, 0},
      // Valid starts of longer characters.
      {"\xc3", Utf8Status::Incomplete, 0, 0},
      {"\xe2\x95", Utf8Status::Incomplete, 0, 0},
      {"\xf0\x9f\x98", Utf8Status::Incomplete, 0, 0},
      {"\xe0", Utf8Status::Incomplete, 0, 0},
  };
  for (const Utf8Case& c : cases) {
    char32_t code = 0;
    size_t length = 0;
    Utf8Status status = DecodeUtf8(c.Bytes, code, length);
    EXPECT_EQ(status, c.Status) << testing::PrintToString(c.Bytes);
    if (c.Status != Utf8Status::Complete) continue;
    EXPECT_EQ(uint32_t(code), uint32_t(c.Code)) << testing::PrintToString(c.Bytes);
    EXPECT_EQ(length, c.Length) << testing::PrintToString(c.Bytes);
  }
}

}  // namespace
