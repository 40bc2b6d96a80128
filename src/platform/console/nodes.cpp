// The node list: every console socket found is connected and its server
// checked, all are asked for their status at once, and the answers come
// in on the event loop within one short bound.

#include "platform/console/nodes.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "platform/charset/cp437.h"
#include "platform/console/client.h"
#include "platform/console/socket_file.h"
#include "platform/os/event_loop.h"
#include "platform/os/os.h"

namespace {

// A visit answers its status at once; one that is silent (stopped, or
// stuck) must not hold the list up for long.
constexpr int AnswerBoundMs = 750;
constexpr size_t AnswerLimit = 65536;
constexpr size_t MostOtherFields = 8;

struct Query {
  std::string Directory;  // where the socket is, as reached from here
  std::string ShownAs;    // the Directory column
  std::string Name;
  int Fd{-1};
  int Watch{0};
  bool Asked{false};
  bool Open{true};
  std::string Answer;
};

struct NodeRow {
  std::map<std::string, std::string> Status;
  std::vector<std::string> Order;  // the fields in the order reported
  std::string Directory;
};

bool IsA(const std::string& path, OsFileKind kind) {
  OsFileInfo info;
  return OsLstat(path, info).Ok() && info.Kind == kind;
}

std::string PathOf(const Query& q) { return q.Directory + "/" + q.Name; }

void FindIn(const std::string& directory, const std::string& shownAs, const std::vector<std::string>& names,
            std::vector<Query>& queries) {
  const std::string prefix = ConsoleSocketPrefix;
  for (const std::string& name : names) {
    if (name.rfind(prefix, 0) != 0 || !IsA(directory + "/" + name, OsFileKind::Socket)) continue;
    Query q;
    q.Directory = directory;
    q.ShownAs = shownAs;
    q.Name = name;
    queries.push_back(q);
  }
}

bool Answered(const Query& q) { return !q.Open || q.Answer.find("\n\n") != std::string::npos; }

// Connects, checks who serves the socket, and asks; a socket left by a
// visit that ended is passed over in silence.
void Ask(Query& q, std::vector<std::string>& leftOut) {
  Connection c = ConnectIn(q.Directory, q.Name);
  if (c.Fd < 0) {
    if (c.Error != ECONNREFUSED && c.Error != ENOENT) Complain(PathOf(q) + ": " + OsErrorText(c.Error));
    return;
  }
  ServerCheck server = CheckServer(c.Fd, q.Directory);
  if (!server.Trusted) {
    OsClose(c.Fd);
    leftOut.push_back(PathOf(q) + " by " + (server.Peer.Known ? UserText(server.Peer.Uid) : "a user unknown"));
    return;
  }
  q.Fd = c.Fd;
  q.Asked = true;
  // Seven bytes into a socket nobody has written to yet: taken whole, or
  // the visit has closed (its answer, if any, is read all the same).
  OsWrite(q.Fd, reinterpret_cast<const uint8_t*>(StatusRequest), sizeof StatusRequest - 1, true);
  q.Watch = LoopWatch(q.Fd, POLLIN, [&q](short) {
    q.Open = ReceiveSome(q.Fd, q.Answer) && q.Open && q.Answer.size() < AnswerLimit;
    if (Answered(q)) LoopSetEvents(q.Watch, 0);
  });
}

void AskAll(std::vector<Query>& queries, std::vector<std::string>& leftOut) {
  for (Query& q : queries) Ask(q, leftOut);
  LoopRunUntil([&] { return std::all_of(queries.begin(), queries.end(), [](const Query& q) {
                   return !q.Asked || Answered(q);
                 }); },
               AnswerBoundMs);
  for (Query& q : queries) {
    LoopUnwatch(q.Watch);
    OsClose(q.Fd);
    q.Fd = -1;
  }
}

// "ok", then key=value lines up to an empty one.
bool ReadStatus(const Query& q, NodeRow& row) {
  size_t end = q.Answer.find('\n');
  std::string first = q.Answer.substr(0, end);
  if (first != "ok" || !Answered(q)) {
    Complain(PathOf(q) + ": " + (first.empty() || end == std::string::npos ? "no answer" : first));
    return false;
  }
  row.Directory = q.ShownAs;
  for (size_t at = end + 1; (end = q.Answer.find('\n', at)) != std::string::npos && end > at; at = end + 1) {
    std::string line = q.Answer.substr(at, end - at);
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    if (!row.Status.count(key)) row.Order.push_back(key);
    row.Status[key] = line.substr(equals + 1);
  }
  return true;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Node numbers in numeric order (of any length), then other names.
bool NodeBefore(const NodeRow& a, const NodeRow& b) {
  std::string x = a.Status.count("node") ? a.Status.at("node") : "";
  std::string y = b.Status.count("node") ? b.Status.at("node") : "";
  bool xNumber = AllDigits(x), yNumber = AllDigits(y);
  if (xNumber != yNumber) return xNumber;
  if (xNumber) {
    x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
    y.erase(0, std::min(y.find_first_not_of('0'), y.size() - 1));
    if (x.size() != y.size()) return x.size() < y.size();
  }
  if (x != y) return x < y;
  return a.Directory < b.Directory;
}

// A field as this (UTF-8) terminal shows it: code page 437 letters as
// their glyphs, control characters in caret notation (^[ for ESC, ^? for
// DEL), so that no byte the visit sent can move the cursor or set a colour.
struct Shown {
  std::string Text;
  size_t Columns{0};
};

Shown Visible(const std::string& text) {
  Shown shown;
  for (char ch : text) {
    uint8_t c = uint8_t(ch);
    if (c < 32 || c == 127) {
      shown.Text += '^';
      shown.Text += char(c == 127 ? '?' : c + 64);
      shown.Columns += 2;
    } else {
      shown.Text += c < 0x80 ? std::string(1, ch) : Cp437Utf8(c);
      shown.Columns += 1;
    }
  }
  return shown;
}

void PrintTable(const std::vector<std::vector<std::string>>& table) {
  std::vector<std::vector<Shown>> cells;
  std::vector<size_t> widths(table[0].size(), 0);
  for (const auto& row : table) {
    cells.emplace_back();
    for (size_t i = 0; i < row.size(); ++i) {
      cells.back().push_back(Visible(row[i]));
      widths[i] = std::max(widths[i], cells.back().back().Columns);
    }
  }
  std::string out;
  for (const auto& row : cells) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += row[i].Text + std::string(widths[i] - row[i].Columns + 2, ' ');
    out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  OsWriteStdout(out);
}

const std::vector<std::string> KnownFields = {"node", "caller", "game", "location", "left", "line"};

// Fields a visit reports beyond the known ones get columns of their own,
// after Line, named after their keys.
std::vector<std::string> OtherFields(const std::vector<NodeRow>& rows) {
  std::vector<std::string> keys;
  for (const NodeRow& row : rows) {
    for (const std::string& key : row.Order) {
      bool known = std::find(KnownFields.begin(), KnownFields.end(), key) != KnownFields.end();
      if (!known && std::find(keys.begin(), keys.end(), key) == keys.end() && keys.size() < MostOtherFields)
        keys.push_back(key);
    }
  }
  return keys;
}

std::string Heading(std::string key) {
  if (!key.empty() && key[0] >= 'a' && key[0] <= 'z') key[0] = char(key[0] - 'a' + 'A');
  return key;
}

void PrintRows(std::vector<NodeRow>& rows) {
  std::sort(rows.begin(), rows.end(), NodeBefore);
  std::vector<std::string> others = OtherFields(rows);
  std::vector<std::string> header = {"Node", "Caller", "Game", "Location", "Time left", "Line"};
  for (const std::string& key : others) header.push_back(Heading(key));
  header.push_back("Directory");
  std::vector<std::vector<std::string>> table = {header};
  for (NodeRow& row : rows) {
    auto& f = row.Status;
    // A visit still at its version screen has been nowhere yet.
    std::string location = f["location"].empty() ? "starting" : f["location"];
    std::string left = f["left"].empty() ? "" : f["left"] + " min";
    std::vector<std::string> cells = {f["node"], f["caller"], f["game"], location, left, f["line"]};
    for (const std::string& key : others) cells.push_back(f[key]);
    cells.push_back(row.Directory);
    table.push_back(cells);
  }
  PrintTable(table);
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : "; ") + item;
  return text;
}

}  // namespace

int ListNodes(const std::string& directory) {
  std::string dir = DirectoryOrHere(directory);
  std::vector<std::string> names;
  OsResult listed = OsListDirectory(dir, names);
  if (!listed.Ok()) {
    Complain(dir + ": " + OsErrorText(listed.Error));
    return 1;
  }
  std::vector<Query> queries;
  FindIn(dir, ".", names, queries);
  for (const std::string& name : names) {
    std::string sub = dir + "/" + name;
    std::vector<std::string> inside;
    if (IsA(sub, OsFileKind::Directory) && OsListDirectory(sub, inside).Ok()) FindIn(sub, name, inside, queries);
  }
  std::vector<std::string> leftOut;
  AskAll(queries, leftOut);
  std::vector<NodeRow> rows;
  for (const Query& q : queries) {
    NodeRow row;
    if (q.Asked && ReadStatus(q, row)) rows.push_back(row);
  }
  if (rows.empty()) {
    OsWriteStdout("No visits are running under " + dir + ".\n");
  } else {
    PrintRows(rows);
  }
  if (!leftOut.empty())
    Complain("left out, served by a user who is neither this one, root nor the directory's owner: " +
             Joined(leftOut));
  return 0;
}
