#pragma once
// The four paid lobby events.

#include <cstdint>
#include <string>

void Smile();
void NursesStation();
void Jump();
void Fit();
// The player's name as the nurses of the alternate reality say it.
std::string NurseName(const std::string& name);

// The experience gains of the jump's dented cloud and of the fit, for an
// experience scale; each draws its own random numbers.
int64_t JumpGain(int64_t scale);
int64_t FitGain(int64_t scale);
