// The attach is a pipe between this terminal, in raw mode, and a visit's
// console socket: it draws nothing itself (the visit sends frames made for
// a terminal like this one) and keeps only Ctrl-] for itself. The node
// list asks every console socket it finds for the visit's status. Every
// wait is a pass of the event loop.

#include "platform/console/attach.h"

#include <cerrno>
#include <map>
#include <vector>

#include "platform/charset/cp437.h"
#include "platform/console/server.h"
#include "platform/console/terminal.h"
#include "platform/os/event_loop.h"
#include "platform/os/halt.h"
#include "platform/os/os.h"
#include "platform/os/signals.h"

namespace {

constexpr char DetachKey = 0x1D;  // Ctrl-]
constexpr int AnswerWaitMs = 5000;
constexpr int KeySendWaitMs = 2000;

struct Connection {
  int Fd{-1};
  bool InDirectory{false};  // false: the directory did not open
  int Error{0};             // errno of the directory change or the connect
};

void Complain(const std::string& text) { WriteStderrLine("zot2: " + text); }

std::string DirectoryOrHere(const std::string& directory) { return directory.empty() ? "." : directory; }

// The connect is made from inside the directory, by the socket's bare
// name, so that a long directory never meets the 108-byte address limit.
Connection ConnectIn(const std::string& directory, const std::string& name) {
  Connection c;
  OsResult in = OsInDirectory(directory, [&] {
    OsResult r = OsUnixConnect(name);
    c.Fd = int(r.Value);
    c.Error = r.Error;
  });
  c.InDirectory = in.Ok();
  if (!in.Ok()) c.Error = in.Error;
  return c;
}

bool IsA(const std::string& path, OsFileKind kind) {
  OsFileInfo info;
  return OsLstat(path, info).Ok() && info.Kind == kind;
}

// The bytes waiting on the socket onto the end of text; false once the
// peer has closed (or the socket failed).
bool ReceiveSome(int fd, std::string& text) {
  for (;;) {
    uint8_t buffer[16384];
    OsResult r = OsRead(fd, buffer, sizeof buffer);
    if (!r.Ok()) return r.WouldBlock();
    if (r.Value == 0) return false;
    text.append(reinterpret_cast<const char*>(buffer), size_t(r.Value));
  }
}

// Reads until the answer holds end (or the peer closes, or time is up);
// false when nothing that ends so came.
bool ReadUntil(int fd, const std::string& end, std::string& answer, int waitMs) {
  bool open = true;
  int watch = LoopWatch(fd, POLLIN, [&](short) { open = ReceiveSome(fd, answer) && open; });
  LoopRunUntil([&] { return !open || answer.find(end) != std::string::npos; }, waitMs);
  LoopUnwatch(watch);
  return answer.find(end) != std::string::npos;
}

// Sends the request and reads the first answer line; rest gets what came
// after it. A refusal can come before the request is taken, so the answer
// is read even when the send fails.
std::string Ask(int fd, const std::string& request, std::string& rest) {
  std::string answer;
  LoopWriteAll(fd, request, true, AnswerWaitMs);
  if (!ReadUntil(fd, "\n", answer, AnswerWaitMs)) return "";
  size_t end = answer.find('\n');
  rest = answer.substr(end + 1);
  return answer.substr(0, end);
}

std::string Where(const std::string& node, const std::string& directory) {
  return "node " + node + " in " + directory;
}

// ---- attach ----

enum class Outcome { Detached, Ended };

// Passes bytes both ways until Ctrl-], the end of the visit, or the end
// of this terminal. The event loop reads both sides (and wakes for a
// signal); the keys are sent between its passes.
Outcome Pipe(int fd) {
  std::string typed;
  bool keysAlive = true;
  bool visitAlive = true;
  int keys = LoopWatch(TerminalFd(), POLLIN, [&](short revents) {
    keysAlive = TerminalReadInput(revents, typed) && keysAlive;
  });
  int frames = LoopWatch(fd, POLLIN, [&](short) {
    std::string bytes;
    visitAlive = ReceiveSome(fd, bytes) && visitAlive;
    TerminalWriteRaw(bytes);
  });
  Outcome outcome = Outcome::Detached;
  for (;;) {
    LoopRunOnce(-1);
    if (HangupSignalled()) break;
    if (!typed.empty() || !keysAlive) {
      size_t detach = typed.find(DetachKey);
      LoopWriteAll(fd, typed.substr(0, detach), true, KeySendWaitMs);
      typed.clear();
      if (detach != std::string::npos || !keysAlive) break;
    }
    if (!visitAlive) {
      outcome = Outcome::Ended;
      break;
    }
  }
  LoopUnwatch(keys);
  LoopUnwatch(frames);
  return outcome;
}

int RefusedAttach(const std::string& answer, const std::string& where) {
  if (answer == "refused") {
    Complain("the visit on " + where + " refused this user");
  } else if (answer == "busy") {
    Complain("too many consoles are attached to " + where + "; try again later");
  } else {
    Complain("no answer from the visit on " + where);
  }
  return 1;
}

int ConnectFailed(const Connection& c, const std::string& node, const std::string& directory) {
  if (!c.InDirectory) {
    Complain(directory + ": " + OsErrorText(c.Error));
  } else if (c.Error == ENOENT || c.Error == ECONNREFUSED) {
    Complain("no visit is running on " + Where(node, directory));
  } else if (c.Error == EACCES || c.Error == EPERM) {
    Complain("the console of " + Where(node, directory) + " is not this user's (" + OsErrorText(c.Error) + ")");
  } else if (c.Error == EAGAIN) {
    Complain("the visit on " + Where(node, directory) + " does not answer; try again later");
  } else {
    Complain(directory + ": " + OsErrorText(c.Error));
  }
  return 1;
}

// ---- the node list ----

using Fields = std::map<std::string, std::string>;

struct NodeRow {
  Fields Status;
  std::string Directory;
};

// One visit's status, or false when the socket is left from a visit that
// ended (or does not answer).
bool QueryStatus(const std::string& directory, const std::string& name, Fields& fields, std::string& problem) {
  Connection c = ConnectIn(directory, name);
  if (c.Fd < 0) {
    if (c.Error != ECONNREFUSED && c.Error != ENOENT) problem = OsErrorText(c.Error);
    return false;
  }
  std::string rest;
  std::string first = Ask(c.Fd, StatusRequest, rest);
  if (first == "ok") ReadUntil(c.Fd, "\n\n", rest, AnswerWaitMs);
  OsClose(c.Fd);
  if (first != "ok") {
    problem = first.empty() ? "no answer" : first;
    return false;
  }
  size_t at = 0;
  for (size_t end; (end = rest.find('\n', at)) != std::string::npos && end > at; at = end + 1) {
    std::string line = rest.substr(at, end - at);
    size_t equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return true;
}

// The visits whose sockets are among names, the directory's listing.
void CollectIn(const std::string& directory, const std::string& shownAs, const std::vector<std::string>& names,
               std::vector<NodeRow>& rows) {
  const std::string prefix = ConsoleSocketPrefix;
  for (const std::string& name : names) {
    if (name.rfind(prefix, 0) != 0) continue;
    if (!IsA(directory + "/" + name, OsFileKind::Socket)) continue;
    NodeRow row{{}, shownAs};
    std::string problem;
    if (QueryStatus(directory, name, row.Status, problem)) {
      rows.push_back(row);
    } else if (!problem.empty()) {
      Complain(directory + "/" + name + ": " + problem);
    }
  }
}

// Code page 437 texts shown on this (UTF-8) terminal.
std::string Glyphs(const std::string& text) {
  std::string shown;
  for (char c : text) shown += uint8_t(c) < 0x80 ? std::string(1, c) : Cp437Utf8(uint8_t(c));
  return shown;
}

void PrintTable(const std::vector<std::vector<std::string>>& table) {
  std::vector<size_t> widths(table[0].size(), 0);
  for (const auto& row : table) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  for (const auto& row : table) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += Glyphs(row[i]) + std::string(widths[i] - row[i].size() + 2, ' ');
    out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  OsWriteStdout(out);
}

}  // namespace

int AttachConsole(const std::string& node, const std::string& directory) {
  std::string dir = DirectoryOrHere(directory);
  std::string name = ConsoleSocketName(node);
  if (name.empty()) {
    Complain("\"" + node + "\" cannot be a node's name");
    return 1;
  }
  Connection c = ConnectIn(dir, name);
  if (c.Fd < 0) return ConnectFailed(c, node, dir);
  std::string frames;
  std::string answer = Ask(c.Fd, AttachRequest, frames);
  if (answer != "ok") {
    OsClose(c.Fd);
    return RefusedAttach(answer, Where(node, dir));
  }
  OsWriteStdout("Attached to " + Where(node, dir) + "; Ctrl-] detaches.\n");
  if (!TerminalOpen()) {
    OsClose(c.Fd);
    Complain("--attach needs a terminal");
    return 1;
  }
  TerminalWriteRaw(frames);
  Outcome outcome = Pipe(c.Fd);
  TerminalClose();
  OsClose(c.Fd);
  OsWriteStdout(outcome == Outcome::Detached ? "Detached from " + Where(node, dir) + "; the visit goes on.\n"
                                             : "The visit on " + Where(node, dir) + " has ended.\n");
  return 0;
}

int ListNodes(const std::string& directory) {
  std::string dir = DirectoryOrHere(directory);
  std::vector<std::string> names;
  OsResult listed = OsListDirectory(dir, names);
  if (!listed.Ok()) {
    Complain(dir + ": " + OsErrorText(listed.Error));
    return 1;
  }
  std::vector<NodeRow> rows;
  CollectIn(dir, ".", names, rows);
  for (const std::string& name : names) {
    std::string sub = dir + "/" + name;
    std::vector<std::string> inside;
    if (IsA(sub, OsFileKind::Directory) && OsListDirectory(sub, inside).Ok()) CollectIn(sub, name, inside, rows);
  }
  if (rows.empty()) {
    OsWriteStdout("No visits are running under " + dir + ".\n");
    return 0;
  }
  std::vector<std::vector<std::string>> table = {
      {"Node", "Caller", "Game", "Location", "Time left", "Line", "Directory"}};
  for (NodeRow& row : rows) {
    Fields& f = row.Status;
    std::string left = f["left"].empty() ? "" : f["left"] + " min";
    table.push_back({f["node"], f["caller"], f["game"], f["location"], left, f["line"], row.Directory});
  }
  PrintTable(table);
  return 0;
}
