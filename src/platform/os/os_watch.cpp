// The OS wrapper's directory watch (inotify).

#include <sys/inotify.h>

#include <cerrno>

#include "platform/os/calls.h"
#include "platform/os/os.h"

OsResult OsWatchNamesGoing(const std::string& directory) {
  int fd = OsCalls().inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return {-1, errno};
  if (OsCalls().inotify_add_watch(fd, directory.c_str(), IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
    int error = errno;
    OsCalls().close(fd);
    return {-1, error};
  }
  return {fd, 0};
}
