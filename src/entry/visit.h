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
// The end of a visit that is to end (VisitEnding): EndVisit; otherwise it
// returns. A key or an answer read once the visit is ending goes here
// instead of being carried out.
void EndVisitIfEnding();
// AskYesNo for a question that has no default answer: a visit that ends
// before the caller answers ends here, and the question decides nothing.
bool AskYesNoOrEnd(const std::string& question);
// Sets ExperienceScale, MaxHealth and BuxScale for a level (0 outside 1-12).
void SetLevelTable(int32_t level);

void ResetVisit();
