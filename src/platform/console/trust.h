#pragma once
// Who is trusted at either end of a console socket, from what the kernel
// tells of the process at the other end (SO_PEERCRED), and the directory
// that makes a socket's name worth trusting at all.

#include <cstdint>
#include <string>

#include "platform/os/os.h"

// The user no process runs as ((uid_t) -1): what a peer is taken for
// until its credentials have been read.
constexpr uint32_t NoUser = UINT32_MAX;

struct PeerCredentials {
  bool Known{false};
  uint32_t Uid{NoUser};
  int32_t Pid{0};
};

// The peer of a connected Unix-domain socket; not Known (and nobody) when
// the kernel does not say.
PeerCredentials ReadPeerCredentials(int fd);

// A visit lets in its own user and root.
bool VisitAdmits(const PeerCredentials& peer);
// The sysop's tools talk to a visit of their own user, of root, or of the
// owner of the node's directory (NoUser when it could not be read).
bool ToolTrusts(const PeerCredentials& peer, uint32_t directoryOwner);

// "user 1001 (nora)", or "user 1001" where the user database has no name.
std::string UserText(uint32_t uid);

// A directory every user may write, without the sticky bit that keeps
// them from removing each other's files: anyone could put a socket of his
// own at a console's name there.
bool OpenToEveryUser(const OsFileInfo& directory);
