#pragma once
// Settings from the environment.

#include <cstdint>
#include <string>

// A setting of a whole number of seconds (0 to 999999): fallback when it
// is not set; one that does not read is said on stderr and gives fallback
// too.
int32_t SecondsSetting(const char* name, int32_t fallback);

// A decimal number of up to 20 digits that fits 64 bits.
bool ParseDecimal64(const std::string& text, uint64_t& value);
