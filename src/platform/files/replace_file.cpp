// Whole-file replacement: a temporary file, fsync, rename, fsync of the
// directory, the mode and owner kept, so a crash never leaves half a file.

#include "platform/files/replace_file.h"

#include <fcntl.h>

#include "platform/files/dos_path.h"
#include "platform/files/text_file.h"
#include "platform/os/os.h"

void ReplaceTextFile(const std::string& dosPath, const std::vector<std::string>& lines) {
  std::string host = HostPath(dosPath);
  // A link stays a link: the file it leads to is the one replaced.
  if (IsLink(host)) {
    int error = OsResolve(host, host).Error;
    if (error != 0) HaltForFile("write", error, host);
  }
  std::string dir = ParentOf(host);
  size_t slash = host.rfind('/');
  std::string base = slash == std::string::npos ? host : host.substr(slash + 1);
  std::string temp = (dir == "/" ? "/" : dir + "/") + "." + base + ".XXXXXX";
  OsResult made = OsMakeTemp(temp);
  if (!made.Ok()) HaltForFile("create", made.Error, temp);
  int fd = int(made.Value);
  OsFileInfo old;
  if (OsStat(host, old).Ok()) {
    OsChmod(fd, old.Mode);
    // As the owner's file it was; only the superuser can give it back.
    OsChown(fd, old.Owner, old.Group);
  } else {
    OsChmod(fd, OsCreationMode());
  }
  std::string text = TextWithLineEnds(lines);
  int error = OsWriteFully(fd, text.data(), text.size(), -1).Error;
  if (error == 0) error = OsFsync(fd).Error;
  int closeError = OsClose(fd).Error;
  if (error == 0) error = closeError;
  if (error == 0) error = OsRename(temp, host).Error;
  if (error != 0) {
    OsUnlink(temp);
    HaltForFile("write", error, host);
  }
  OsResult dirFd = OsOpen(dir, O_RDONLY | O_DIRECTORY);
  if (dirFd.Ok()) {
    OsFsync(int(dirFd.Value));  // the rename itself survives a crash too
    OsClose(int(dirFd.Value));
  }
}
