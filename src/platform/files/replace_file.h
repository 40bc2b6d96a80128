#pragma once
// Whole-file replacement.

#include <string>
#include <vector>

// Writes a whole text file (lines with CR LF) under a temporary name in the
// same directory and renames it over the old one, so a crash never leaves
// half a file. The old file's mode and owner are kept; a name that is a
// link is rewritten at its target and stays a link.
void ReplaceTextFile(const std::string& dosPath, const std::vector<std::string>& lines);
