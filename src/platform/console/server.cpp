// The console socket: peers checked and accepted, their one request line
// read, frames written without ever blocking the visit, and their keys
// decoded into the console's keyboard.

#include "platform/console/server.h"

#include <algorithm>

#include "platform/console/keys.h"
#include "platform/console/render.h"
#include "platform/console/socket_file.h"
#include "platform/console/trust.h"
#include "platform/os/event_loop.h"
#include "platform/os/monotonic.h"
#include "platform/os/os.h"

namespace {

constexpr size_t MostAttached = 8;
constexpr size_t MostWaiting = 8;  // connected peers whose request has not come yet
constexpr size_t RequestLimit = 64;
constexpr int64_t RequestWaitMicros = 5'000'000;
constexpr int64_t FinalFlushMicros = 500'000;

enum class Stage { Request, Attached, Closing };

struct Peer {
  int Fd{-1};
  int Watch{0};  // the event loop's watch of Fd
  Stage At{Stage::Request};
  int64_t Since{0};
  std::string Request;
  std::string Out;  // bytes the peer has not taken yet
  TerminalShadow Shown;  // a model of the peer's terminal, 80x25 until it tells its size
  uint32_t Bells{0};
  TimedKeyDecoder Decoder;
  uint32_t SizesFollowed{0};  // the decoder's size reports the model has taken
};

struct ServerState {
  int ListenFd{-1};
  int ListenWatch{0};
  int LateTimer{0};  // drops a peer whose request has not come in time
  StatusReporter Reporter{nullptr};
  std::vector<Peer> Peers;
  std::string Keys;
  std::string DirectoryWarning;  // said when the console was served; kept for the console
};

ServerState Server;

ConsoleNoteSink Notes = nullptr;  // wiring: set by the console, kept by the reset

// ---- peers ----

void Close(Peer& peer) {
  LoopUnwatch(peer.Watch);
  peer.Watch = 0;
  StopKeyTimer(peer.Decoder);
  OsClose(peer.Fd);
  peer.Fd = -1;
}

// The peer is watched for what it sends, and for room while bytes for it
// wait.
void Watching(const Peer& peer) {
  if (peer.Fd >= 0) LoopSetEvents(peer.Watch, short(POLLIN | (peer.Out.empty() ? 0 : POLLOUT)));
}

void Flush(Peer& peer) {
  while (peer.Fd >= 0 && !peer.Out.empty()) {
    OsResult r = OsWrite(peer.Fd, reinterpret_cast<const uint8_t*>(peer.Out.data()), peer.Out.size(), true);
    if (!r.Ok()) {
      if (!r.WouldBlock()) Close(peer);
      break;
    }
    peer.Out.erase(0, size_t(r.Value));
  }
  if (peer.At == Stage::Closing && peer.Out.empty()) Close(peer);
  Watching(peer);
}

void Reply(Peer& peer, const std::string& text, Stage next) {
  peer.Out += text;
  peer.At = next;
  Flush(peer);
}

size_t CountAt(Stage stage) {
  return size_t(std::count_if(Server.Peers.begin(), Server.Peers.end(),
                              [stage](const Peer& p) { return p.Fd >= 0 && p.At == stage; }));
}

// Control bytes would break the one-line-per-field answer.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (uint8_t(c) < 32 || c == 127) c = ' ';
  }
  return line;
}

std::string StatusAnswer() {
  std::string answer = "ok\n";
  if (Server.Reporter != nullptr) {
    for (const StatusField& field : Server.Reporter()) answer += OneLine(field.first) + "=" + OneLine(field.second) + "\n";
  }
  return answer + "\n";
}

Peer* PeerOf(int fd) {
  for (Peer& peer : Server.Peers) {
    if (peer.Fd == fd) return &peer;
  }
  return nullptr;
}

// A size the peer's terminal reported: the next frame clears it and draws
// it whole, for that size.
void FollowPeerSize(Peer& peer) {
  const KeyDecoder& decoder = peer.Decoder.Decoder;
  if (decoder.SizeReports == peer.SizesFollowed) return;
  peer.SizesFollowed = decoder.SizeReports;
  ResizeShadow(peer.Shown, decoder.ReportedColumns, decoder.ReportedRows);
}

// The peers move in their vector: the timer finds its peer by descriptor
// (closing a peer stops its timer, so the descriptor is still its own).
void TakeKeyBytes(Peer& peer, const std::string& bytes) {
  if (peer.At != Stage::Attached) return;
  int fd = peer.Fd;
  Server.Keys += FeedKeys(peer.Decoder, bytes, [fd] {
    if (Peer* p = PeerOf(fd)) Server.Keys += EndKeySequence(p->Decoder);
  });
  FollowPeerSize(peer);
}

void Answer(Peer& peer) {
  size_t end = peer.Request.find('\n');
  std::string request = peer.Request.substr(0, end + 1);
  std::string rest = peer.Request.substr(end + 1);
  peer.Request.clear();
  if (request == StatusRequest) {
    Reply(peer, StatusAnswer(), Stage::Closing);
  } else if (request != AttachRequest) {
    Reply(peer, "unknown\n", Stage::Closing);
  } else if (CountAt(Stage::Attached) >= MostAttached) {
    Reply(peer, "busy\n", Stage::Closing);
  } else {
    // The first frame, drawn whole, follows at the console's next flush.
    Reply(peer, "ok\n", Stage::Attached);
    TakeKeyBytes(peer, rest);
  }
}

void Receive(Peer& peer) {
  uint8_t buffer[4096];
  OsResult r = OsRead(peer.Fd, buffer, sizeof buffer);
  if (!r.Ok()) {
    if (!r.WouldBlock()) Close(peer);
    return;
  }
  if (r.Value == 0) {
    Close(peer);
    return;
  }
  std::string bytes(reinterpret_cast<const char*>(buffer), size_t(r.Value));
  if (peer.At == Stage::Attached) {
    TakeKeyBytes(peer, bytes);
  } else if (peer.At == Stage::Request) {
    peer.Request += bytes;
    if (peer.Request.find('\n') != std::string::npos) {
      Answer(peer);
    } else if (peer.Request.size() > RequestLimit) {
      Reply(peer, "unknown\n", Stage::Closing);
    }
  }
}

// ---- accepting ----

// What the peer sent is read first: a socket closed with unread input
// resets the connection, and the peer might never read the answer.
void Refuse(int fd, const std::string& answer) {
  uint8_t unread[256];
  OsRead(fd, unread, sizeof unread);
  OsWrite(fd, reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), true);
  OsClose(fd);
}

// Shown where the sysop looks, as the door's other messages about the
// node are, and on stderr for a BBS that keeps its doors' output.
void ReportRefusal(const PeerCredentials& peer) {
  std::string who = peer.Known ? "user " + std::to_string(peer.Uid) + " (process " + std::to_string(peer.Pid) + ")"
                               : "a peer whose user could not be read";
  std::string text = "Console attach refused: " + who + " is not this visit's user.";
  if (Notes != nullptr) Notes(text);
  SayAboutConsole(text);
}

void Serve(int fd, short revents);
void DropLate();

void Admit(int fd) {
  PeerCredentials peer = ReadPeerCredentials(fd);
  if (!VisitAdmits(peer)) {
    Refuse(fd, "refused\n");
    ReportRefusal(peer);
    return;
  }
  if (CountAt(Stage::Request) >= MostWaiting) {
    Refuse(fd, "busy\n");
    return;
  }
  Peer waiting;
  waiting.Fd = fd;
  waiting.Since = OsMonotonicMicros();
  waiting.Watch = LoopWatch(fd, POLLIN, [fd](short revents) { Serve(fd, revents); });
  Server.Peers.push_back(std::move(waiting));
  // The request is awaited for a while; a timer ends the wait.
  if (Server.LateTimer == 0)
    Server.LateTimer = LoopTimerAt(OsMonotonicMicros() + RequestWaitMicros + 1000, DropLate);
}

void AcceptPeers() {
  for (;;) {
    OsResult r = OsUnixAccept(Server.ListenFd);
    if (!r.Ok()) return;
    Admit(int(r.Value));
  }
}

void DropClosedAndLate() {
  int64_t now = OsMonotonicMicros();
  for (Peer& peer : Server.Peers) {
    if (peer.Fd >= 0 && peer.At == Stage::Request && now - peer.Since > RequestWaitMicros) Close(peer);
  }
  std::erase_if(Server.Peers, [](const Peer& p) { return p.Fd < 0; });
}

void DropLate() {
  Server.LateTimer = 0;
  DropClosedAndLate();
  if (CountAt(Stage::Request) > 0)
    Server.LateTimer = LoopTimerAt(OsMonotonicMicros() + RequestWaitMicros / 5, DropLate);
}

// The event loop found the peer's socket ready.
void Serve(int fd, short revents) {
  Peer* peer = PeerOf(fd);
  if (peer == nullptr) return;
  if (revents & POLLOUT) Flush(*peer);
  if (peer->Fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) Receive(*peer);
  DropClosedAndLate();
}

}  // namespace

bool ConsoleServerStart(const std::string& node, StatusReporter reporter) {
  ResetConsoleServer();
  std::string name = ConsoleSocketName(node);
  if (name.empty()) {
    SayAboutConsole("node name \"" + node + "\" cannot name a socket; the console is not served");
    return false;
  }
  int listening = ListenAtSocketFile(name);
  if (listening < 0) return false;
  Server.ListenFd = listening;
  Server.ListenWatch = LoopWatch(Server.ListenFd, POLLIN, [](short) {
    AcceptPeers();
    DropClosedAndLate();
  });
  Server.Reporter = reporter;
  Server.DirectoryWarning = SocketDirectoryWarning();
  if (!Server.DirectoryWarning.empty()) SayAboutConsole(Server.DirectoryWarning);
  return true;
}

void ConsoleServerStop(const ScreenCells& cells, int column, int row, bool cursorVisible) {
  if (!ConsoleServerRunning()) return;
  // A peer that was behind gets the last screen once it has caught up.
  LoopRunUntil(
      [&] {
        ConsoleServerDraw(cells, column, row, cursorVisible, 0);
        return std::none_of(Server.Peers.begin(), Server.Peers.end(),
                            [](const Peer& p) { return p.Fd >= 0 && !p.Out.empty(); });
      },
      int(FinalFlushMicros / 1000));
  ResetConsoleServer();
}

void ConsoleServerEmergencyRemove() { RemoveSocketFileInEmergency(); }

bool ConsoleServerRunning() { return Server.ListenFd >= 0; }

void ConsoleServerDraw(const ScreenCells& cells, int column, int row, bool cursorVisible, uint32_t bells) {
  for (Peer& peer : Server.Peers) {
    if (peer.Fd < 0 || peer.At != Stage::Attached) continue;
    peer.Bells += bells;
    if (!peer.Out.empty()) continue;
    RenderFrame(peer.Shown, cells, column, row, cursorVisible, peer.Bells, peer.Out);
    peer.Bells = 0;
    Flush(peer);
  }
}

std::string ConsoleServerTakeKeys() {
  std::string keys;
  keys.swap(Server.Keys);
  return keys;
}

size_t ConsoleServerAttachedCount() { return CountAt(Stage::Attached); }

const std::string& ConsoleServerDirectoryWarning() { return Server.DirectoryWarning; }

void SetConsoleNoteSink(ConsoleNoteSink sink) { Notes = sink; }

void ResetConsoleServer() {
  for (Peer& peer : Server.Peers) Close(peer);
  LoopUnwatch(Server.ListenWatch);
  LoopCancelTimer(Server.LateTimer);
  OsClose(Server.ListenFd);
  RemoveSocketFile();
  Server = ServerState{};
}
