#include "game/elevator.h"

#include <vector>

#include "door/input.h"
#include "door/output.h"
#include "entry/run_state.h"
#include "entry/visit.h"
#include "platform/files/replace_file.h"
#include "platform/files/text_file.h"
#include "platform/runtime/random.h"
#include "text/colour.h"
#include "text/players.h"
#include "text/prompts.h"

namespace {

constexpr int ListLines = 10;

}  // namespace

// Read and rewritten under the lock so that two nodes riding at once keep
// each other's line; the rename means a crash never leaves half a list.
void WriteDiseaseList(const std::string& path, int slot, const std::string& entry) {
  if (!LockFile(path)) return;  // the visit is ending: the entry is dropped
  std::vector<std::string> lines;
  {
    TextReader reader(path);
    for (int i = 0; i < ListLines; ++i) lines.push_back(reader.ReadLine());
    reader.Close();
  }
  lines[slot - 1] = entry;
  ReplaceTextFile(path, lines);
  UnlockFile(path);
}

void Elevator() {
  ClearScreen();
  ShowLine("`?As you are`? riding the elevato`?r up and down,`? you notice a`? slip");
  ShowLine("`?of paper han`?ging from the ce`?iling`8: `?the do`?ctor's favou`?rite diseases,");
  ShowLine("`?the on`?es he tells p`?eople they ha`?ve`8.  `?You dec`?ide to scr`?atch one out");
  ShowLine("`?and inv`?ent one of yo`?ur own`8.  `?What dis`?ease will `?the doctor");
  ShowLine("`?diag`?nose ne`?xt`8?");
  ShowText("`8: ");
  std::string entry = ReadLine();
  // A ride the caller left before answering writes nothing.
  EndVisitIfEnding();
  ClearScreen();
  int slot = static_cast<int>(Random(ListLines)) + 1;
  std::string path = ModuleDir + "\\zot2.she";
  if (!FileExists(path)) {
    ShowLine("`zot2.she MISSING ERROR!  ALERT SYSOP!");
    ReadPromptKey();
    EndVisit();
  }
  WriteDiseaseList(path, slot, entry);
}
