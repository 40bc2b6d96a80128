#pragma once
// The elevator ride at the start of some visits, where the caller writes a
// disease of their own into the doctor's list, zot2.she.

#include <string>

void Elevator();
// Puts entry into line slot (1 to 10) of the ten-line list at path, under
// the list's lock file.
void WriteDiseaseList(const std::string& path, int slot, const std::string& entry);
