/*
 * Asks for a location's command and hands back one accepted key. LocationTurn shows the place,
 * stores its commands and default in CommandMenu, then lets LocationMenu prompt until a key fits.
 * CommandList and LocationMenu both read the default from that shared record, so SetCommandMenu
 * must run before LocationMenu is called.
 */
#include "game/menu.h"

#include "door/output.h"
#include "entry/visit.h"
#include "game/display.h"
#include "text/colour.h"
#include "text/players.h"
#include "text/prompts.h"

CommandMenuRecord CommandMenu;

namespace {

constexpr char Enter = 13;

// "`$" marks the default, "`#" the others; "V" and "?" always close the list.
std::string CommandList(const CharSet& allowed) {
  std::string list;
  // Commands are listed in ASCII order, whatever their order in the caller's string; one outside
  // '*' to 'Z' would be accepted but not listed. "DRU" with default R reads D,R,U,V,? with R in
  // the default's colour.
  for (int code = '*'; code <= 'Z'; ++code) {
    if (!allowed.test(size_t(code))) continue;
    list += code == CommandMenu.DefaultCommand ? "`$" : "`#";
    list += char(code);
    list += "`4,";
  }
  return list + "`#V`4,`#?";
}

bool Accepted(const CharSet& allowed, char key) {
  // The cast matters where char is signed: a key above 127 would become a huge index and make test
  // throw.
  return allowed.test(uint8_t(key)) || key == 'V' || key == '?' || key == Enter;
}

}  // namespace

CharSet MakeCharSet(const std::string& characters) {
  CharSet set;
  for (char c : characters) set.set(uint8_t(c));
  return set;
}

void SetCommandMenu(const std::string& allowed, char defaultCommand) {
  CommandMenu.Allowed = MakeCharSet(allowed);
  CommandMenu.DefaultCommand = defaultCommand;
}

char LocationMenu(CharSet allowed) {
  bool first = true;
  char key = 0;
  do {
    // Nobody left to answer ends the visit as surely as a request does.
    EndVisitIfEnding();
    ShowLine("");
    ShowText("`%Your command?");
    ShowText(Cut255("`$  [`2" + CommandList(allowed) + "`$] "));
    key = UpperLetter(ReadPromptKey());
    // A key read once the visit is to end (after an eject, say) is not
    // carried out.
    EndVisitIfEnding();
    if (!first) ShowText("\x1b[1D");
    ShowText(std::string("`2") + key);
    first = false;
  } while (!Accepted(allowed, key));
  // Enter is swapped for the default only after the loop, so callers never see it.
  if (key == Enter) key = UpperLetter(CommandMenu.DefaultCommand);
  // V is still returned after the screen, as ? is without one; callers without a case for them
  // simply take another turn.
  if (key == 'V') ShowStatusScreen();
  return key;
}

char LocationTurn(const char* section, const char* allowed, char defaultCommand) {
  EndVisitIfEnding();
  ShowLocation(section);
  SetCommandMenu(allowed, defaultCommand);
  return LocationMenu(CommandMenu.Allowed);
}

void ShowStatusScreen() {
  ClearScreen();
  ShowLine(Cut255("`8N`7ame........`%: `6" + PlayerRecord[Field::Name]));
  ShowLine(Cut255("`5H`4ealth......`%: `3" + PlayerRecord[Field::Health]));
  ShowText("`2S`1ex.........`%: ");
  ShowLine(PlayerRecord[Field::Sex] == "F" ? "`@Female" : "`4Male");
  ShowLine(Cut255("`0C`$razee `#B`@ux`%: `!" + PlayerRecord[Field::Bux]));
  ShowLine(Cut255("`9You have `8" + PlayerRecord[Field::ShadowFights] +
                  "`7 S`6h`5adow `4F`3ights left."));
  if (FieldNumber(Field::UserBattles) > 0) {
    ShowLine("");
    ShowLine(Cut255("`2Y`1ou have `0" + PlayerRecord[Field::UserBattles] +
                    "`$ U`#ser `@B`!attles left."));
  }
  PauseForKey();
}

void ResetMenu() { CommandMenu = CommandMenuRecord{}; }
