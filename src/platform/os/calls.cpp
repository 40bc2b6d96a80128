// The table of the operating system's calls, filled with the system's own.

#include "platform/os/calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The calls that take a variable argument list, fixed to what the wrapper
// passes.
int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
// A pointer to a variadic function has a type of its own and does not fit the table's entry, hence
// this fixed form. The argument is an int, so commands that take a pointer, such as F_SETLK,
// cannot go through it.
int RealFcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
// A request that takes a plain integer has to pass it cast to a pointer.
int RealIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

// Designated initialisers must keep the order in which OsCallTable declares its members. A member
// added there but left out here would compile to a null pointer, so each new call needs a line in
// both places. Being constexpr, the table can initialise OsCallEntries at compile time.
constexpr OsCallTable SystemCalls = {
    .read = ::read,
    .write = ::write,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .send = ::send,
    .poll = ::poll,
    .fcntl = RealFcntl,
    .close = ::close,
    .pipe2 = ::pipe2,
    .open = RealOpen,
    .fsync = ::fsync,
    .truncate = ::truncate,
    .ftruncate = ::ftruncate,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .unlink = ::unlink,
    .rename = ::rename,
    .renameat2 = ::renameat2,
    .link = ::link,
    .realpath = ::realpath,
    .mkostemp = ::mkostemp,
    .umask = ::umask,
    .getcwd = ::getcwd,
    .chdir = ::chdir,
    .fchdir = ::fchdir,
    .stat = ::stat,
    .lstat = ::lstat,
    .fstat = ::fstat,
    .statx = ::statx,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .inotify_init1 = ::inotify_init1,
    .inotify_add_watch = ::inotify_add_watch,
    .inotify_rm_watch = ::inotify_rm_watch,
    .socket = ::socket,
    .bind = ::bind,
    .listen = ::listen,
    .accept4 = ::accept4,
    .connect = ::connect,
    .getsockopt = ::getsockopt,
    .setsockopt = ::setsockopt,
    .getsockname = ::getsockname,
    .getaddrinfo = ::getaddrinfo,
    .freeaddrinfo = ::freeaddrinfo,
    .isatty = ::isatty,
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .ioctl = RealIoctl,
    .tcgetpgrp = ::tcgetpgrp,
    .sigaction = ::sigaction,
    .raise = ::raise,
    .getpid = ::getpid,
    .gethostname = ::gethostname,
    .getpgrp = ::getpgrp,
    .geteuid = ::geteuid,
    .getpwuid_r = ::getpwuid_r,
    .getenv = ::getenv,
    .clock_gettime = ::clock_gettime,
};

}  // namespace

// Constant-initialised, so that it is filled before any code runs, a
// static constructor's or a signal handler's.
constinit OsCallTable OsCallEntries = SystemCalls;

// Answers the constant table, not OsCallEntries: a replacement that went through OsCalls() for its
// own call would reach itself again and recurse without end.
const OsCallTable& OsRealCalls() { return SystemCalls; }

// Copies the whole table, so all replaced entries go back together, whichever were changed.
void ResetOsCalls() { OsCallEntries = SystemCalls; }
