#pragma once
// Decimal text to signed 32-bit numbers and back.

#include <cstdint>
#include <string>

int32_t TextToNumber(const std::string& text);
std::string NumberToText(int32_t number);
// A wide game sum held at the ends of the signed 32-bit range.
int32_t ClampToInt32(int64_t value);
