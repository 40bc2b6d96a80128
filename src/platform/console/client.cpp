// The sysop's tools' end of the console socket.

#include "platform/console/client.h"

#include "platform/os/halt.h"
#include "platform/os/os.h"

// Connects a tool to a visit's socket, finds out who serves it and drains what it sends. The
// caller owns the descriptor in Fd, passes it to CheckServer with the same directory before
// sending anything, and then calls ReceiveSome each time the socket has input.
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

bool ReceiveSome(int fd, std::string& text) {
  for (;;) {
    uint8_t buffer[16384];
    OsResult r = OsRead(fd, buffer, sizeof buffer);
    // Running dry is the normal end and gives true, so fd must be non-blocking or the loop would
    // wait here. Bytes appended before a close stay in text even when the result is false.
    if (!r.Ok()) return r.WouldBlock();
    if (r.Value == 0) return false;
    text.append(reinterpret_cast<const char*>(buffer), size_t(r.Value));
  }
}

// The directory is read after the connect: its owner then is the one who
// could have put the socket there.
ServerCheck CheckServer(int fd, const std::string& directory) {
  ServerCheck check;
  check.Peer = ReadPeerCredentials(fd);
  OsFileInfo info;
  // If the directory's stat fails, NoUser stands in as owner and the check still runs.
  uint32_t owner = OsStat(directory, info).Ok() ? info.Owner : NoUser;
  check.Trusted = ToolTrusts(check.Peer, owner);
  return check;
}

void Complain(const std::string& text) { WriteStderrLine("zot2: " + text); }

std::string DirectoryOrHere(const std::string& directory) { return directory.empty() ? "." : directory; }

void WarnOfOpenDirectory(const std::string& directory) {
  OsFileInfo info;
  // A directory whose stat fails gets no warning.
  if (OsStat(directory, info).Ok() && OpenToEveryUser(info))
    Complain("warning: " + directory +
             " may be written by every user; another user could serve a console of his own there "
             "(chmod o-w or +t it)");
}
