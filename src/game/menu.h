#pragma once
// The location menu every location asks its command with, one turn of a
// location, and the status screen behind "V".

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
// One turn of a location: its section, then its command through
// CommandMenu and LocationMenu. A visit that is to end goes straight to
// EndVisit instead of showing the place again.
char LocationTurn(const char* section, const char* allowed, char defaultCommand);
void ShowStatusScreen();

void ResetMenu();
