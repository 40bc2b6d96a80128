/*
 * Lays out a small host on disk and starts visits to it. Field values become fixed-width records
 * through RecordBytes, and the Write methods put these and the text files in the host, node and
 * module directories. WriteStandardHost combines them into a complete setup for node 1, after
 * which Visit runs the program's entry from the node directory. The directories vanish with the
 * fixture's TempDir.
 */
#include "support/host_fixture.h"

#include <algorithm>
#include <filesystem>

namespace {

// First counts from 1, so a field starts at byte First - 1. The last one, 111 with width 130, ends
// exactly at byte 240.
struct Columns {
  int First;
  int Width;
};

// Bonkara's record layout, written out here on its own so the fixture does
// not lean on the code under test.
constexpr Columns RecordColumns[33] = {
    {1, 15},  {16, 8},  {24, 8},  {32, 1},  {33, 4},  {37, 1},  {38, 1},
    {39, 1},  {40, 1},  {41, 1},  {42, 1},  {43, 3},  {46, 1},  {47, 1},
    {48, 1},  {49, 1},  {50, 1},  {51, 1},  {52, 3},  {55, 1},  {56, 1},
    {57, 1},  {58, 1},  {59, 8},  {67, 8},  {75, 2},  {77, 10}, {87, 2},
    {89, 1},  {90, 3},  {93, 10}, {103, 8}, {111, 130},
};

}  // namespace

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

std::string RecordBytes(const FieldValues& values) {
  std::string raw(240, ' ');
  // Byte 55 is field 20, at column 56. It is set before the loop so that a given value replaces
  // it.
  raw[55] = '|';
  for (const auto& [field, value] : values) {
    const Columns& c = RecordColumns[field];
    // Both lengths are cut alike, so the record stays 240 bytes. Field 1 as "500" fills bytes 15
    // to 17, and the other five of its eight stay blank.
    raw.replace(size_t(c.First - 1), std::min(value.size(), size_t(c.Width)),
                value.substr(0, size_t(c.Width)));
  }
  return raw;
}

FieldValues SamplePlayer(const std::string& gameName) {
  return {{0, gameName}, {1, "500"},  {2, "77"},  {3, "M"},   {4, "12"},  {6, "Y"},
          {10, "A"},     {21, "B"},   {22, "C"},  {23, "20"}, {24, "150"}, {25, "1"},
          {26, "HOSTDATA"}, {27, "10"}, {28, "3"}, {32, "tail of the host's data"}};
}

HostFixture::HostFixture() {
  std::filesystem::create_directories(HostDir());
  std::filesystem::create_directories(ModuleDir());
  std::filesystem::create_directories(NodeDir());
}

void HostFixture::WritePlayers(const std::vector<std::string>& records) const {
  std::string all;
  // Records follow each other without a separator, so with RecordBytes the second starts at byte
  // 240.
  for (const auto& record : records) all += record;
  WriteFileBytes(HostFile("players.dat"), all);
}

void HostFixture::WriteNamelist(const std::vector<std::pair<std::string, std::string>>& names) const {
  std::vector<std::string> lines;
  for (const auto& [caller, game] : names) lines.push_back(caller + " ~" + game);
  WriteFileBytes(HostFile("namelist.dat"), CrLfLines(lines));
}

void HostFixture::WriteNodeFiles(const std::string& node, const NodeFiles& files) const {
  // Node "0" gets bonkara.cfg and modem.cfg, yet its time file is still timeleft.0.
  std::string other = node == "0" ? "cfg" : node;
  WriteFileBytes(NodeFile("timeleft." + node), files.TimeLeftText + "\r\n 0\r\n");
  WriteFileBytes(NodeFile("bonkara." + other), CrLfLines({"Host", "Info", "Five", "Lines", "Here"}));
  WriteFileBytes(NodeFile("modem." + other),
                 CrLfLines({files.CallerName, files.Port, files.Irq, "x", "x", "x", files.Speed, "x",
                            files.Driver}));
}

void HostFixture::WriteDisplayFile(const std::string& text) const {
  WriteFileBytes(ModuleDir() + "/zot2.PHE", text);
}

void HostFixture::WriteDiseaseFile(const std::vector<std::string>& lines) const {
  WriteFileBytes(ModuleDir() + "/zot2.she", CrLfLines(lines));
}

std::string StandardDisplayText() {
  std::vector<std::string> lines;
  for (const char* name : {"INTROROOM", "LOBBY", "BYE", "LUCY", "CRITTERS", "BOTTOMSLIDE", "TOPSLIDE",
                           "DOWNSLIDE", "UPSLIDE", "FUNSLIDE"}) {
    lines.push_back(std::string("@#") + name);
    lines.push_back(std::string("Text of ") + name);
  }
  lines.push_back("@#END");
  return CrLfLines(lines);
}

void HostFixture::WriteStandardHost(const FieldValues& joe) const {
  // Joe stands between two others, so a write that strays from his record can show in a
  // neighbour's.
  WritePlayers({RecordBytes(SamplePlayer("Ann")), RecordBytes(joe), RecordBytes(SamplePlayer("Zed"))});
  WriteNamelist({{"Ann Other", "Ann"}, {"Joe Caller", "Joe"}, {"Zed Last", "Zed"}});
  WriteNodeFiles("1", NodeFiles{});
  WriteDisplayFile(StandardDisplayText());
  WriteDiseaseFile(StandardDiseases());
}

std::vector<std::string> StandardDiseases() {
  return {"gout", "the vapours", "a cold", "boils", "spots", "hiccups", "mumps", "gloom", "itch", "yawns"};
}

int HostFixture::Visit(const std::string& node) const {
  // The node files are found from the current directory, which is put back on return. Nodes other
  // than "1" need their own WriteNodeFiles first.
  ScopedCwd cwd(NodeDir());
  return RunMain({node, HostDir() + "/", ModuleDir()});
}
