#pragma once
// Interaction primitives: the tick-timed delay, the animated key prompt,
// the yes/no question and upper-casing.

#include <cstdint>
#include <string>

// Once the visit is to end, delays and pauses end at once, and AskYesNo
// answers no without asking.
void DelayMs(uint32_t milliseconds);
void PauseForKey();
// ShowLine, then PauseForKey: how most game texts end.
void ShowLineAndPause(const std::string& line);
bool AskYesNo(const std::string& question);
std::string UpperCaseText(const std::string& text);
// One character as UpperCaseText changes it: ASCII letters only.
char UpperLetter(char c);
void UpperCaseInPlace(std::string& text);
// One key for a prompt: the local keyboard in LocalMode, else GetKey;
// Enter without waiting once the visit is to end.
char ReadPromptKey();
