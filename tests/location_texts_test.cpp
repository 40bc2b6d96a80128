// The shipped location texts and disease list: every section the game asks
// for, each a screenful that fits, in the file form the reader expects.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "entry/run_state.h"
#include "game/display.h"
#include "platform/pc/clock.h"
#include "platform/runtime/random.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"

namespace {

const std::vector<std::string> Sections = {"IntroRoom", "lobby",     "bye",     "lucy",    "critters",
                                           "bottomslide", "topslide", "downslide", "upslide", "funslide"};

// Rows of the 24-row window left for a section: the header line above it,
// and the empty line and command prompt of the location menu below it.
constexpr size_t MaxSectionLines = 24 - 3;
constexpr size_t MaxColumns = 79;  // a full 80th column would wrap the line end

std::string ModuleFile(const std::string& name) {
  const char* source = std::getenv("WW_SOURCE_DIR");
  return std::string(source ? source : ".") + "/module/" + name;
}

// Splits at CR LF; a line end of any other kind fails the test.
std::vector<std::string> DosLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t cr = bytes.find("\r\n", start);
    EXPECT_NE(cr, std::string::npos) << "last line without CR LF";
    if (cr == std::string::npos) cr = bytes.size();
    std::string line = bytes.substr(start, cr - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "stray line end in: " << line;
    lines.push_back(line);
    start = cr + 2;
  }
  return lines;
}

size_t VisibleWidth(const std::string& line) {
  size_t width = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '`') {
      ++i;  // a colour code shows nothing
      continue;
    }
    ++width;
  }
  return width;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

TEST(LocationTexts, EverySectionIsAScreenfulThatFits) {
  std::vector<std::string> lines = DosLines(ReadFileBytes(ModuleFile("zot2.PHE")));
  ASSERT_FALSE(lines.empty());
  // The reader never shows the last line: it must carry no text.
  EXPECT_EQ(lines.back().rfind("@#", 0), 0u) << lines.back();

  std::map<std::string, size_t> sectionLines;
  std::string current;
  for (const std::string& line : lines) {
    if (line.rfind("@#", 0) == 0) {
      current = line.substr(2);
      EXPECT_EQ(sectionLines.count(current), 0u) << "section twice: " << current;
      sectionLines[current] = 0;
      continue;
    }
    ASSERT_FALSE(current.empty()) << "text before the first header: " << line;
    ++sectionLines[current];
    EXPECT_LE(VisibleWidth(line), MaxColumns) << line;
    if (!line.empty()) {
      EXPECT_NE(line.back(), '`') << "lone backtick: " << line;
    }
  }
  for (const std::string& name : Sections) {
    SCOPED_TRACE(name);
    ASSERT_EQ(sectionLines.count(Upper(name)), 1u);
    EXPECT_GE(sectionLines[Upper(name)], 12u);
    EXPECT_LE(sectionLines[Upper(name)], MaxSectionLines);
  }
}

TEST(LocationTexts, DiseaseListHasTenLines) {
  std::vector<std::string> lines = DosLines(ReadFileBytes(ModuleFile("zot2.she")));
  ASSERT_EQ(lines.size(), 10u);
  for (const std::string& line : lines) {
    EXPECT_GT(VisibleWidth(line), 0u);
    EXPECT_LE(VisibleWidth(line), MaxColumns);
  }
}

TEST(LocationTexts, TheGameFindsEverySection) {
  ResetTestHooks();
  UseFakeClock(12, 0, 0);
  std::string source = ModuleFile("");
  source.pop_back();  // the module directory has no trailing separator
  for (const std::string& name : Sections) {
    SCOPED_TRACE(name);
    // A draw of 42 would bring Dr. Hammer first; anything else shows the place.
    ScriptDraws({0});
    int code = RunBody([&] {
      InstallerMode = true;  // no door layer: the text goes to the local screen
      LocalMode = true;
      ModuleDir = source;
      ShowLocation(name);
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(Shown("display not found in"));
    EXPECT_FALSE(Shown("MISSING ERROR"));
    EXPECT_TRUE(Shown("Location: "));
  }
  ResetTestHooks();
}

}  // namespace
