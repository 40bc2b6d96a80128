// The trust rules of the console socket.

#include "platform/console/trust.h"

namespace {

constexpr uint32_t Root = 0;
constexpr uint32_t WritableByOthers = 0002;
constexpr uint32_t Sticky = 01000;

}  // namespace

PeerCredentials ReadPeerCredentials(int fd) {
  PeerCredentials peer;
  uint32_t uid = NoUser;
  int32_t pid = 0;
  // A failed read returns the default peer, not Known and NoUser, which both VisitAdmits and
  // ToolTrusts refuse.
  if (!OsPeerCredentials(fd, uid, pid).Ok()) return peer;
  peer.Known = true;
  peer.Uid = uid;
  peer.Pid = pid;
  return peer;
}

bool VisitAdmits(const PeerCredentials& peer) {
  return peer.Known && peer.Uid != NoUser && (peer.Uid == OsEffectiveUid() || peer.Uid == Root);
}

bool ToolTrusts(const PeerCredentials& peer, uint32_t directoryOwner) {
  // Has to come before the comparisons: directoryOwner may itself be NoUser, and an unknown peer
  // would then match it.
  if (!peer.Known || peer.Uid == NoUser) return false;
  return peer.Uid == OsEffectiveUid() || peer.Uid == Root || peer.Uid == directoryOwner;
}

std::string UserText(uint32_t uid) {
  std::string name = OsUserName(uid);
  std::string text = "user " + std::to_string(uid);
  return name.empty() ? text : text + " (" + name + ")";
}

bool OpenToEveryUser(const OsFileInfo& directory) {
  // Mode 0777 gives true, 01777 false for its sticky bit, and 0775 false because group write is
  // not counted.
  return (directory.Mode & WritableByOthers) != 0 && (directory.Mode & Sticky) == 0;
}
