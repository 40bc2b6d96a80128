// The attach is a pipe between this terminal, in raw mode, and a visit's
// console socket: it draws nothing itself (the visit sends frames made for
// a terminal like this one) and keeps only Ctrl-] for itself. Nothing is
// drawn or sent before the visit's user is known to be one to trust.
// Every wait is a pass of the event loop.

#include "platform/console/attach.h"

#include <cerrno>

#include "platform/console/client.h"
#include "platform/console/keys.h"
#include "platform/console/socket_file.h"
#include "platform/console/terminal.h"
#include "platform/os/event_loop.h"
#include "platform/os/os.h"
#include "platform/os/signals.h"

namespace {

constexpr char DetachKey = 0x1D;  // Ctrl-]
constexpr int AnswerWaitMs = 5000;
constexpr int KeySendWaitMs = 2000;

// Reads until the answer holds a line end (or the peer closes, or time is
// up); false when no line came.
bool ReadLine(int fd, std::string& answer, int waitMs) {
  bool open = true;
  int watch = LoopWatch(fd, POLLIN, [&](short) { open = ReceiveSome(fd, answer) && open; });
  LoopRunUntil([&] { return !open || answer.find('\n') != std::string::npos; }, waitMs);
  LoopUnwatch(watch);
  return answer.find('\n') != std::string::npos;
}

// Sends the request and reads the first answer line; rest gets what came
// after it. A refusal can come before the request is taken, so the answer
// is read even when the send fails.
std::string Ask(int fd, const std::string& request, std::string& rest) {
  std::string answer;
  LoopWriteAll(fd, request, true, AnswerWaitMs);
  if (!ReadLine(fd, answer, AnswerWaitMs)) return "";
  size_t end = answer.find('\n');
  rest = answer.substr(end + 1);
  return answer.substr(0, end);
}

std::string Where(const std::string& node, const std::string& directory) {
  return "node " + node + " in " + directory;
}

enum class Outcome { Detached, Ended };

// The terminal's size, told to the visit as the frames' size after every
// resize, between the keys.
void TellNewSize(std::string& typed, uint32_t& followed) {
  if (WindowChanges() == followed) return;
  followed = WindowChanges();
  int columns = 0, rows = 0;
  if (OsTtyWindowSize(TerminalFd(), columns, rows).Ok()) typed += SizeReport(columns, rows);
}

// Passes bytes both ways until Ctrl-], the end of the visit, or the end
// of this terminal. The event loop reads both sides (and wakes for a
// signal); the keys are sent between its passes.
Outcome Pipe(int fd, uint32_t windowChanges) {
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
    // Put in the background, the attach lets the terminal go: detached.
    if (HangupSignalled() || TerminalLost()) break;
    size_t detach = typed.find(DetachKey);
    if (detach == std::string::npos) TellNewSize(typed, windowChanges);
    if (!typed.empty() || !keysAlive) {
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

int WithoutTerminal(int fd) {
  OsClose(fd);
  Complain("--attach needs a terminal");
  return 1;
}

int UntrustedServer(const PeerCredentials& peer, const std::string& where) {
  std::string who = peer.Known ? "served by " + UserText(peer.Uid) : "served by a user that cannot be read";
  Complain("the console of " + where + " is " + who +
           ", neither this user, root nor the directory's owner: not attached, nothing sent");
  return 1;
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
  ServerCheck server = CheckServer(c.Fd, dir);
  if (!server.Trusted) {
    OsClose(c.Fd);
    return UntrustedServer(server.Peer, Where(node, dir));
  }
  WarnOfOpenDirectory(dir);
  // Without a terminal of its own there is nothing to attach: the visit is
  // not asked. Its size goes with the request, so that the first frame
  // already fits it.
  uint32_t windowChanges = WindowChanges();
  int columns = 0, rows = 0;
  if (!ProbeTerminal(columns, rows)) return WithoutTerminal(c.Fd);
  std::string frames;
  std::string answer = Ask(c.Fd, AttachRequest + SizeReport(columns, rows), frames);
  if (answer != "ok") {
    OsClose(c.Fd);
    return RefusedAttach(answer, Where(node, dir));
  }
  OsWriteStdout("Attached to " + Where(node, dir) + "; Ctrl-] detaches.\n");
  if (!TerminalOpen()) return WithoutTerminal(c.Fd);  // lost since the look
  TerminalWriteRaw(frames);
  Outcome outcome = Pipe(c.Fd, windowChanges);
  TerminalClose();
  OsClose(c.Fd);
  OsWriteStdout(outcome == Outcome::Detached ? "Detached from " + Where(node, dir) + "; the visit goes on.\n"
                                             : "The visit on " + Where(node, dir) + " has ended.\n");
  return 0;
}
