// The OS wrapper's directory watch (inotify), beside the rest of os.cpp.

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/os.h"

OsResult OsWatchNamesGoing(const std::string& directory) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return {-1, errno};
  if (inotify_add_watch(fd, directory.c_str(), IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
    int error = errno;
    close(fd);
    return {-1, error};
  }
  return {fd, 0};
}
