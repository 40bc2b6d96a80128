#pragma once
// The platform's one wrapper of the operating system: every POSIX call the
// emulated PC makes (host lines, the console's terminal and socket, the
// event loop, signals, the DOS file layer, the environment) is wrapped here
// once, and every call that can fail answers with one result type carrying
// the errno it saw. EINTR is retried or reported as "nothing happened",
// never as a failure. The wrappers call the system through one table of
// calls (calls.h), where a test replaces a single call to make it fail;
// their time is the clock of monotonic.h, which a test drives.

#include <poll.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct OsResult {
  long Value{-1};  // bytes, a descriptor, a count, flags, or 0
  int Error{0};    // errno when Value < 0
  bool Ok() const { return Value >= 0; }
  bool WouldBlock() const;
};

std::string OsErrorText(int error);

// Non-blocking read and write; a write never raises SIGPIPE.
OsResult OsRead(int fd, uint8_t* buffer, size_t size);
OsResult OsWrite(int fd, const uint8_t* buffer, size_t size, bool socket);
bool OsIsSocket(int fd);
// poll(); an interrupted poll reports 0 descriptors ready.
OsResult OsPoll(pollfd* fds, size_t count, int timeoutMs);

bool OsFdOpen(int fd);
// Sets O_NONBLOCK; Value is the flags found.
OsResult OsSetNonBlocking(int fd);
void OsRestoreFlags(int fd, int flags);
// A close that a signal interrupted has still closed the descriptor on
// Linux: it counts as done and is not retried.
OsResult OsClose(int fd);

// Binds 127.0.0.1:port (0 picks a free port) and listens; boundPort gets
// the port actually bound.
OsResult OsListenLoopback(int port, int& boundPort);
OsResult OsAccept(int listenFd);
// Starts a non-blocking connect to host:port; finished by OsConnectDone.
OsResult OsConnectStart(const std::string& host, int port);
// Once poll() has reported the socket (writable, or failed): Value 1 when
// connected, else the errno of the failed connect.
OsResult OsConnectDone(int fd);

// Terminals.
bool OsIsTty(int fd);
OsResult OsOpenTty(const std::string& path);
// Saves the terminal settings into an opaque buffer and makes the line raw.
OsResult OsMakeRaw(int fd, std::string& saved);
// Async-signal-safe: a fatal signal's handler restores the terminal with it.
void OsRestoreTty(int fd, const std::string& saved);
OsResult OsSetTtySpeed(int fd, int32_t bitsPerSecond);
// Value 1 carrier detect on, 0 off; an error when the device has no modem
// lines (a pty).
OsResult OsTtyCarrier(int fd);
// Bytes written to a socket or a terminal that the kernel still holds
// for the far end; an error where the descriptor cannot say (a pipe).
OsResult OsOutputQueued(int fd);
// True when the terminal's foreground process group is this process's
// group: only then is the terminal the program's own to draw on and read.
bool OsTtyIsForeground(int fd);
// The terminal's window size in character cells; an error where the
// terminal reports none (or a size of 0).
OsResult OsTtyWindowSize(int fd, int& columns, int& rows);

// Files and directories. Opens, reads and writes retry EINTR; the rest
// answer what the call answered. The calls that take a const char* are
// async-signal-safe, for a fatal signal's handler.
OsResult OsOpen(const char* path, int flags, uint32_t mode = 0666);  // close-on-exec
OsResult OsOpen(const std::string& path, int flags, uint32_t mode = 0666);
OsResult OsFsync(int fd);
// Up to size bytes at offset (or at the file position when offset is
// negative), going on after short reads; Value is the bytes read.
OsResult OsReadFully(int fd, char* buffer, size_t size, int64_t offset);
// Every byte (at offset, or at the file position when negative); a write
// that takes nothing fails with EIO.
OsResult OsWriteFully(int fd, const char* data, size_t size, int64_t offset);
OsResult OsTruncate(const std::string& path, int64_t size);
OsResult OsFtruncate(int fd, int64_t size);
OsResult OsChmod(int fd, uint32_t mode);
OsResult OsChown(int fd, uint32_t owner, uint32_t group);
OsResult OsUnlink(const char* path);
OsResult OsUnlink(const std::string& path);
OsResult OsRename(const char* from, const char* to);
OsResult OsRename(const std::string& from, const std::string& to);
// A rename that fails with EEXIST instead of replacing what is at to; by a
// hard link where the file system cannot do that in one call, and ENOTSUP
// where it cannot link either (nothing is renamed then).
OsResult OsRenameNoReplace(const char* from, const char* to);
// The file a chain of links ends at.
OsResult OsResolve(const std::string& path, std::string& resolved);
// mkostemp: the pattern's XXXXXX replaced, the file made with mode 0600.
OsResult OsMakeTemp(std::string& pattern);
// The mode a file created with 0666 gets under this process's umask.
uint32_t OsCreationMode();
std::string OsCurrentDirectory();  // "." when it cannot be named
int OsProcessId();
// The machine's name (gethostname), "" when it cannot be read.
std::string OsHostName();

// What stands at a name, through links (OsStat) or the link itself
// (OsLstat), or what an open descriptor is.
enum class OsFileKind { File, Directory, Socket, Link, Other };
struct OsFileInfo {
  OsFileKind Kind{OsFileKind::Other};
  uint32_t Mode{0};  // permission bits
  uint32_t Owner{0};
  uint32_t Group{0};
  int64_t Size{0};
  uint64_t Device{0};
  uint64_t Inode{0};
};
OsResult OsStat(const std::string& path, OsFileInfo& info);
OsResult OsLstat(const std::string& path, OsFileInfo& info);
OsResult OsFstat(int fd, OsFileInfo& info);

// What makes a file this one and no other, of a link itself: device,
// inode, modification and birth time (0 where the file system keeps none).
struct OsFileIdentity {
  uint64_t Device{0};
  uint64_t Inode{0};
  int64_t ModifiedSeconds{0};
  int64_t ModifiedNanoseconds{0};
  int64_t BornSeconds{0};
  int64_t BornNanoseconds{0};
  bool operator==(const OsFileIdentity&) const = default;
};
OsResult OsIdentityOf(const char* path, OsFileIdentity& identity, bool& isDirectory);
OsResult OsIdentityOf(int fd, OsFileIdentity& identity, bool& isDirectory);

// Directory watches (inotify): a descriptor (non-blocking, close-on-exec)
// that turns readable when a name goes from a watched directory, deleted
// or moved away; its events are read off with OsRead. Closing it costs the
// kernel a grace period (10-20 ms), so one is opened and kept while
// watches come and go. Errors where the system or the file system cannot
// watch.
OsResult OsOpenNameWatches();
// Adds the directory to the descriptor's watches: the watch's number.
OsResult OsWatchNamesGoing(int watches, const std::string& directory);
void OsStopWatchingNames(int watches, int watch);

// The names in a directory, "." and ".." left out, sorted.
OsResult OsListDirectory(const std::string& directory, std::vector<std::string>& names);
// Runs body with directory as the current directory and gives the old one
// back afterwards; the errno when directory does not open (body not run).
OsResult OsInDirectory(const std::string& directory, const std::function<void()>& body);

// Unix-domain sockets (the console's socket and its two tools), named
// relative to the current directory, so that the 108-byte limit of an
// address applies to the name only, never to the directory.
// A non-blocking listening socket, created with mode 0600 (the umask is
// narrowed around the bind).
OsResult OsUnixListen(const std::string& name, int backlog);
// A non-blocking connect: the descriptor, or the errno (EAGAIN: a listener
// whose queue is full).
OsResult OsUnixConnect(const std::string& name);
// accept4, non-blocking and close-on-exec.
OsResult OsUnixAccept(int listenFd);
// The connecting process's user and process id (SO_PEERCRED).
OsResult OsPeerCredentials(int fd, uint32_t& uid, int32_t& pid);
uint32_t OsEffectiveUid();
// The login name of a user; empty when the user database has none.
std::string OsUserName(uint32_t uid);

// Signals: a handler without flags, the previous action saved when asked;
// a pipe whose read end wakes a poll from a handler.
struct OsSignalAction {
  struct sigaction Saved {};
};
void OsSetSignalHandler(int number, void (*handler)(int), OsSignalAction* previous);
void OsIgnoreSigpipe();
// Both ends non-blocking and close-on-exec; false when there is none.
bool OsMakeWakePipe(int fds[2]);
// Async-signal-safe: one byte into the pipe, errno kept.
void OsWakePipeSignal(int writeFd);
void OsWakePipeDrain(int readFd);
// Puts back the action saved by OsSetSignalHandler and raises the signal.
void OsReraise(int number, const OsSignalAction& previous);

void OsWriteStderr(const std::string& text);
void OsWriteStdout(const std::string& text);
std::string OsGetEnv(const char* name);
