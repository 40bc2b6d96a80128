// Bonkara's player files under arbitrary bytes: namelist.dat and
// players.dat written to a scratch directory, then FindGameName and
// LoadPlayer, checked against a reading of the files done here; and the
// record round trip: a record with its marker parses and builds back to
// the same 240 bytes.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "entry/run_state.h"
#include "fuzz_support.h"
#include "platform/pc/clock.h"
#include "text/players.h"

namespace {

const std::string& ScratchDir() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string& dir = *new std::string([] {
    std::string pattern = (std::filesystem::temp_directory_path() / "wwfuzz-players.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDir(), ignored);
    });
    return pattern;
  }());
  return dir;
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The game name namelist.dat gives the caller, or "" when no line does.
// Lines end at CR, CR LF or LF; Ctrl-Z ends the file; a line keeps 255.
std::string ReferenceGameName(const std::string& bytes, const std::string& caller) {
  std::string content = bytes.substr(0, bytes.find('\x1a'));
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos).substr(0, 255);
    pos = end;
    if (pos < content.size()) pos += content.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
    size_t tilde = line.find('~');
    if (tilde == std::string::npos) continue;
    std::string key = tilde == 0 ? "" : line.substr(0, tilde - 1);
    if (key == caller) return line.substr(tilde + 1);
  }
  return "";
}

enum class Outcome { Found, NotFound, Corrupted };

Outcome ReferenceLoad(const std::string& bytes, const std::string& gameName, size_t& number) {
  number = 0;
  for (size_t at = 0; at + RecordWidth <= bytes.size(); at += RecordWidth) {
    ++number;
    if (bytes[at + 55] != '|') return Outcome::Corrupted;
    if (Upper(TrimRight(bytes.substr(at, 15))) == Upper(gameName)) return Outcome::Found;
  }
  return Outcome::NotFound;
}

void CheckRoundTrip(std::string raw) {
  raw.resize(RecordWidth, ' ');
  bool marked = raw[55] == '|';
  std::string built;
  int code = fuzz::Run([&] {
    // The corrupted file's pause reads the local keyboard, which a run
    // without a terminal answers at once.
    LocalMode = InstallerMode = true;
    ParseRecord(raw);
    for (int f = 0; f < Field::Count; ++f) {
      const FieldLayout& layout = FieldLayouts[f];
      fuzz::Check(PlayerRecord[f] == TrimRight(raw.substr(size_t(layout.First - 1), size_t(layout.Width))),
                  "a field reads as its columns without trailing blanks", std::to_string(f));
    }
    built = BuildRecord();
  });
  if (!marked) {
    fuzz::Check(code == 0 && built.empty(), "a record without its marker ends the program with 0");
    return;
  }
  fuzz::Check(code == 0, "ParseRecord of a marked record halted", std::to_string(code));
  fuzz::Check(built == raw, "an unchanged record does not come back byte for byte", fuzz::Shown(built));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::string rest = fuzz::Bytes(data + 4, size - 4);
  // The pause after "Player.dat is corrupted!" and the lock wait run on
  // ticks: the fake clock makes them instant.
  UseFakeClock(12, 0, 0);
  // The first 240 bytes are also a record for the round trip.
  CheckRoundTrip(rest.substr(0, RecordWidth));

  size_t callerLength = std::min<size_t>(data[0] % 32, rest.size());
  std::string caller = rest.substr(0, callerLength);
  rest = rest.substr(callerLength);
  size_t namelistLength = std::min<size_t>(size_t(data[1]) | size_t(data[2]) << 8, rest.size());
  std::string namelist = rest.substr(0, namelistLength);
  std::string players = rest.substr(namelistLength);
  // The low bits of data[3] put the caller's record somewhere in the file.
  if ((data[3] & 3) == 3 && players.size() >= RecordWidth) {
    std::string name = ReferenceGameName(namelist, caller).substr(0, 15);
    size_t at = (data[3] >> 2) % (players.size() / RecordWidth) * RecordWidth;
    players.replace(at, name.size(), name);
  }

  std::string dir = ScratchDir() + "/";
  Put(dir + "namelist.dat", namelist);
  Put(dir + "players.dat", players);
  std::filesystem::remove(dir + "players.daX");

  std::string gameName;
  bool found = false;
  uint32_t number = 0;
  bool searched = false;
  int code = fuzz::Run([&] {
    // Now and then a serial node, whose pause meets a line without carrier.
    LocalMode = (data[3] & 0x1C) != 0x1C;
    InstallerMode = LocalMode;
    FindGameName(dir, caller);
    gameName = GameName;
    LoadPlayer(GameName, dir);
    searched = true;
    found = PlayerFound;
    number = PlayerRecordNumber;
    if (found) {
      fuzz::Check(Upper(PlayerRecord[Field::Name]) == Upper(GameName), "the record found has another name");
      fuzz::Check(PlayerRecord[Field::Marker] == "|", "the record found has no marker");
    }
  });
  ResetTestHooks();
  fuzz::Note(gameName);
  fuzz::Note(std::to_string(found) + " " + std::to_string(number));
  std::string expectedName = ReferenceGameName(namelist, caller);
  fuzz::Check(gameName == expectedName, "FindGameName", fuzz::Shown(gameName) + " instead of " + fuzz::Shown(expectedName));
  size_t expectedNumber = 0;
  Outcome outcome = ReferenceLoad(players, expectedName, expectedNumber);
  fuzz::Check(code == 0, "the load ended with an unexpected code", std::to_string(code));
  fuzz::Check(!std::filesystem::exists(dir + "players.daX"), "the lock file stayed");
  if (outcome == Outcome::Corrupted) {
    fuzz::Check(!searched, "a record without its marker did not end the program");
    return 0;
  }
  fuzz::Check(searched, "the load ended the program");
  fuzz::Check(found == (outcome == Outcome::Found), "PlayerFound");
  fuzz::Check(number == expectedNumber, "PlayerRecordNumber", std::to_string(number));
  return 0;
}
