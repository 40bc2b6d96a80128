#pragma once
// The one strict UTF-8 decoder of the platform, shared by the host lines
// (a ,utf8 caller's keys) and the console's key decoder: shortest forms
// only (an overlong C0 9B is no ESC), no surrogates, nothing past U+10FFFF.

#include <cstddef>
#include <string_view>

enum class Utf8Status {
  Complete,    // code and length hold one character
  Incomplete,  // the bytes are the valid start of a longer character
  Invalid,     // the first byte starts no character: drop it and go on
};

// Decodes the character at the start of bytes (not empty).
Utf8Status DecodeUtf8(std::string_view bytes, char32_t& code, size_t& length);
