/*
 * Shows a location's section of the display file, and now and then a random line of the disease
 * list. ShowLocation scans the file for the header made from the location's name, and ShowSection
 * reads on from there with the same reader, so the two share one position in the file.
 * ShowLocation also records the place in VisitLocation, which its title line prints.
 */
#include "game/display.h"

#include "door/input.h"
#include "door/node_status.h"
#include "door/output.h"
#include "entry/run_state.h"
#include "platform/console/keyboard.h"
#include "platform/files/text_file.h"
#include "platform/runtime/random.h"
#include "text/colour.h"
#include "text/players.h"
#include "text/prompts.h"

namespace {

bool IsHeaderLine(const std::string& line) { return line.size() >= 2 && line.compare(0, 2, "@#") == 0; }

std::string LowerName(const std::string& name) {
  std::string lower = UpperCaseText(name);
  for (char& c : lower) c = LowerLetter(c);
  return lower;
}

// Shows the lines after a found header up to the next header. The file's
// last line is never shown, and a key at the local keyboard stops the text
// (the key stays for the next prompt).
void ShowSection(TextReader& file) {
  while (true) {
    std::string line = file.ReadLine();
    // The test comes after the read, so the header that ends a section has already been taken from
    // the reader.
    if (IsHeaderLine(line) || file.Eof() || KeyPressed()) return;
    ShowLine(line);
  }
}

}  // namespace

void ShowLocation(const std::string& name) {
  // One call in 100 shows the interjection first; it waits for a key before the location clears
  // the screen.
  if (Random(100) == 42) ShowInterjection();
  ClearScreen();
  // Set before the file check, so the location is recorded even when its text is missing.
  VisitLocation = LowerName(name);
  std::string path = Cut255(ModuleDir + "\\zot2.PHE");
  if (!FileExists(path)) {
    ShowLine(Cut255("`)" + path + " MISSING ERROR!  ALERT SYSOP!"));
    return;
  }
  ShowLine(Cut255("`7W`%ardwhistle `8v`42`7.`45 `8-- `5Location: `$" + VisitLocation));
  std::string upper = UpperCaseText(name);
  std::string header = Cut255("@#" + upper);
  TextReader file(path);
  bool found = false;
  while (!file.Eof()) {
    std::string line = file.ReadLine();
    // Only the wanted name is put in upper case, not the line read: IntroRoom looks for exactly
    // @#INTROROOM, and a header in mixed case does not match.
    if (IsHeaderLine(line) && line == header) {
      found = true;
      ShowSection(file);
    }
  }
  if (!found) ShowLine(Cut255(upper + " display not found in " + path));
  file.Close();
}

void ShowInterjection() {
  ClearScreen();
  std::string path = Cut255(ModuleDir + "\\zot2.she");
  ReportMissingFile(path);
  TextReader file(path);
  uint32_t k = Random(10) + 1;
  std::string diagnosis;
  // Each read overwrites the one before, so the k-th line stays. With k = 3 the first two are read
  // and dropped; k runs from 1 to 10, the length of the list.
  for (uint32_t i = 1; i <= k; ++i) diagnosis = file.ReadLine();
  file.Close();
  ShowLine("`@From out of nowhere comes `5D`#r. `5H`#ammer.  He examines you");
  ShowLine("`@thoroughly from head to toe, nodding to himself all the while.");
  ShowLine("`@Then he writes something on the back of a voided patient release");
  ShowLine("`@form with mascara.  When he leaves, you pick the form up and read");
  ShowLine("`@it, and you agree with his verdict completely:");
  ShowLine("");
  ShowLine(Cut255("`4" + diagnosis));
  PauseForKey();
}
