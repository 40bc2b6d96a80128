#pragma once
// Location display files: a location's section of zot2.PHE, and Dr.
// Hammer's rare interjection from zot2.she.

#include <string>

void ShowLocation(const std::string& name);
void ShowInterjection();
