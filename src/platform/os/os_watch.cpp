// The OS wrapper's directory watch (inotify).

#include <sys/inotify.h>

#include <cerrno>

#include "platform/os/calls.h"
#include "platform/os/os.h"

// Hands out a non-blocking inotify descriptor on which directories are then watched for names
// deleted or moved away; a failed open or add comes back as -1 with its errno.
OsResult OsOpenNameWatches() {
  int fd = OsCalls().inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return {fd, fd < 0 ? errno : 0};
}

OsResult OsWatchNamesGoing(int watches, const std::string& directory) {
  int watch = OsCalls().inotify_add_watch(watches, directory.c_str(), IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
  return {watch, watch < 0 ? errno : 0};
}

void OsStopWatchingNames(int watches, int watch) { OsCalls().inotify_rm_watch(watches, watch); }
