// Signals, the process and its environment.

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <climits>

#include "platform/os/calls.h"
#include "platform/os/os.h"

// Wraps process identity, environment lookups and signal calls, giving an empty string where a
// name or variable cannot be had. The wake pipe lets a signal handler end a poll: the handler
// writes one byte to the non-blocking write end, and the reader drains it afterwards.
int OsProcessId() { return int(OsCalls().getpid()); }

std::string OsHostName() {
  char name[HOST_NAME_MAX + 2]{};  // room for the longest name and its end, and an end after that
  if (OsCalls().gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string OsUserName(uint32_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (OsCalls().getpwuid_r(uid_t(uid), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return "";
  return found->pw_name;
}

// ---- Signals ---------------------------------------------------------------

void OsSetSignalHandler(int number, void (*handler)(int), OsSignalAction* previous) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  OsCalls().sigaction(number, &action, previous ? &previous->Saved : nullptr);
}

void OsIgnoreSigpipe() {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  OsCalls().sigaction(SIGPIPE, &sa, nullptr);
}

bool OsMakeWakePipe(int fds[2]) {
  if (OsCalls().pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  fds[0] = fds[1] = -1;
  return false;
}

void OsWakePipeSignal(int writeFd) {
  // A handler can interrupt code between a failed call and its look at errno, so the write must
  // not change it.
  int saved = errno;
  if (writeFd >= 0) {
    char byte = 1;
    // A full pipe makes this fail at once, which loses nothing: the bytes already in it keep the
    // read end readable.
    [[maybe_unused]] ssize_t ignored = OsCalls().write(writeFd, &byte, 1);
  }
  errno = saved;
}

void OsWakePipeDrain(int readFd) {
  if (readFd < 0) return;
  char bytes[64];
  while (OsCalls().read(readFd, bytes, sizeof bytes) > 0) {
  }
}

void OsReraise(int number, const OsSignalAction& previous) {
  OsCalls().sigaction(number, &previous.Saved, nullptr);
  // Inside a handler set by OsSetSignalHandler this signal is blocked, so it stays pending until
  // that handler returns and then meets the restored action.
  OsCalls().raise(number);
}

std::string OsGetEnv(const char* name) {
  const char* v = OsCalls().getenv(name);
  return v ? std::string(v) : std::string();
}
