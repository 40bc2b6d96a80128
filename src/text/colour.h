#pragma once
// The colour-code writer: game text with backtick colour codes to ANSI, and
// the two writers every message goes through.

#include <cstdint>
#include <initializer_list>
#include <string>

std::string AttributeToAnsi(int attribute);
std::string ExpandColourCodes(const std::string& text);
void ShowText(const std::string& text);
void ShowLine(const std::string& text);
// ShowLine of each line in turn.
void ShowLines(std::initializer_list<const char*> lines);
char LowerLetter(char c);

// Cuts a text to the 255 characters every text of the system holds.
std::string Cut255(std::string text);
