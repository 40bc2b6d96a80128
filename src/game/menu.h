#pragma once
// The location menu every location asks its command with, and the status
// screen behind "V".

#include <bitset>
#include <string>

using CharSet = std::bitset<256>;

CharSet MakeCharSet(const std::string& characters);

struct CommandMenuRecord {
  CharSet Allowed;
  char DefaultCommand{0};
};
extern CommandMenuRecord CommandMenu;

// Fills CommandMenu with the set and the default.
void SetCommandMenu(const std::string& allowed, char defaultCommand);
char LocationMenu(CharSet allowed);
void ShowStatusScreen();

void ResetMenu();
