#pragma once
// The sysop's tools' end of a console socket (attach.h, nodes.h):
// connecting from inside the node's directory, reading what the visit
// sends, and the check that the visit is one to trust before anything is
// drawn or sent.

#include <string>

#include "platform/console/trust.h"

struct Connection {
  int Fd{-1};
  bool InDirectory{false};  // false: the directory did not open
  int Error{0};             // errno of the directory change or the connect
};

// The connect is made from inside the directory, by the socket's bare
// name, so that a long directory never meets the 108-byte address limit.
Connection ConnectIn(const std::string& directory, const std::string& name);

// The bytes waiting on the socket onto the end of text; false once the
// peer has closed (or the socket failed).
bool ReceiveSome(int fd, std::string& text);

// Who serves the socket at fd, and whether the tools may trust him: the
// tool's own user, root, or the owner of directory.
struct ServerCheck {
  PeerCredentials Peer;
  bool Trusted{false};
};
ServerCheck CheckServer(int fd, const std::string& directory);

// "zot2: text" on stderr.
void Complain(const std::string& text);
std::string DirectoryOrHere(const std::string& directory);
// A warning on stderr when directory may be written by every user.
void WarnOfOpenDirectory(const std::string& directory);
