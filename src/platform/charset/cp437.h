#pragma once
// Code page 437 glyphs as Unicode: our own table of the PC's 256 glyphs
// (0x01-0x1F and 0x7F are pictures, not controls; 0x00 shows as a blank),
// and the way back for keys typed on a UTF-8 terminal.

#include <cstdint>
#include <string>

char32_t Cp437ToUnicode(uint8_t byte);
// The glyph of a byte as UTF-8.
const std::string& Cp437Utf8(uint8_t byte);
// The byte whose glyph is this code point; false when code page 437 has
// no such glyph. The blank of 0x00 maps to 0x20.
bool UnicodeToCp437(char32_t codePoint, uint8_t& byte);
