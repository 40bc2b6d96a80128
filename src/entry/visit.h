#pragma once
// One visit: start and end, and the per-level values.

#include <cstdint>
#include <string>

extern bool ElevatorAtStart;
extern int32_t ExperienceScale;
extern int32_t MaxHealth;
extern int32_t BuxScale;

[[noreturn]] void StartVisit(const std::string& node, const std::string& hostDir,
                             const std::string& moduleDir);
[[noreturn]] void EndVisit();
// Sets ExperienceScale, MaxHealth and BuxScale for a level (0 outside 1-12).
void SetLevelTable(int32_t level);

void ResetVisit();
