#pragma once
// A fixture host in a scratch directory: Bonkara's player files, the node
// files of one node and a module directory with small location texts, laid
// out as the host game leaves them for a visit.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

// Field values of one players.dat record, by field number (0 to 32). The
// marker (field 20) is "|" unless given.
using FieldValues = std::map<int, std::string>;

// The 240 bytes of a record with these values at their columns, blank
// elsewhere; values longer than their field are cut.
std::string RecordBytes(const FieldValues& values);
// A typical level-1 player by that game name.
FieldValues SamplePlayer(const std::string& gameName);

struct NodeFiles {
  std::string CallerName{"Joe Caller"};
  std::string TimeLeftText{"30"};  // the first line of timeleft.<node>
  std::string Port{"0"};           // line 2 of modem.<node>
  std::string Irq{"0"};            // line 3
  std::string Speed{"38400"};      // line 7
  std::string Driver{"0"};         // line 9
};

class HostFixture {
 public:
  HostFixture();
  const std::string& Root() const { return dir_.Path(); }
  std::string HostDir() const { return Root() + "/host"; }      // no trailing "/"
  std::string ModuleDir() const { return Root() + "/module"; }
  std::string NodeDir() const { return Root() + "/node"; }
  std::string HostFile(const std::string& name) const { return HostDir() + "/" + name; }
  std::string NodeFile(const std::string& name) const { return NodeDir() + "/" + name; }

  void WritePlayers(const std::vector<std::string>& records) const;
  void WriteNamelist(const std::vector<std::pair<std::string, std::string>>& names) const;
  // timeleft.<node>, bonkara.<node or cfg> and modem.<node or cfg>.
  void WriteNodeFiles(const std::string& node, const NodeFiles& files) const;
  void WriteDisplayFile(const std::string& text) const;  // zot2.PHE as given
  void WriteDiseaseFile(const std::vector<std::string>& lines) const;

  // One player "Joe Caller" ~ "Joe" plus another after him, the node
  // files of node 1 as a local node, and the standard location texts.
  void WriteStandardHost(const FieldValues& joe) const;

  // A whole visit of the program's entry, from the node directory.
  int Visit(const std::string& node) const;

 private:
  TempDir dir_;
};

// A small zot2.PHE with every section the game asks for, one line each.
std::string StandardDisplayText();
// The ten lines of the standard host's zot2.she.
std::vector<std::string> StandardDiseases();
// The lines, each ended by CR LF.
std::string CrLfLines(const std::vector<std::string>& lines);
