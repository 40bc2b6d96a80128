// Connecting host lines: listen, tcp, tty, and the descriptors handed over.
// Why a line did not connect goes to SayOnStderr: the visit then ends
// without a caller, and the sysop must still read it once the program has
// left its screen.

#include "platform/lines/connect.h"

#include <cerrno>

#include "platform/lines/setting.h"
#include "platform/os/event_loop.h"
#include "platform/os/halt.h"
#include "platform/os/os.h"
#include "platform/os/signals.h"

namespace {

constexpr int ConnectTimeoutMs = 10000;

// Waits for a caller on the loopback port; SIGHUP or SIGTERM ends the wait.
int AcceptCaller(const std::string& name, int port) {
  int bound = 0;
  OsResult listener = OsListenLoopback(port, bound);
  if (!listener.Ok()) {
    SayOnStderr(name + ": cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
        OsErrorText(listener.Error));
    return -1;
  }
  OsWriteStderr("waiting for a caller on 127.0.0.1:" + std::to_string(bound) + "\n");
  int listenFd = int(listener.Value);
  int fd = -1;
  bool failed = false;
  int watch = LoopWatch(listenFd, POLLIN, [&](short) {
    OsResult caller = OsAccept(listenFd);
    if (caller.Ok()) {
      fd = int(caller.Value);
    } else if (!caller.WouldBlock() && caller.Error != ECONNABORTED) {
      SayOnStderr(name + ": accept failed: " + OsErrorText(caller.Error));
      failed = true;
    }
  });
  // The signal pipe wakes the wait; the limit covers a process without one.
  while (fd < 0 && !failed && !HangupSignalled()) LoopRunOnce(200);
  LoopUnwatch(watch);
  OsClose(listenFd);
  return fd;
}

int ConnectTo(const std::string& name, const std::string& host, int port) {
  std::string where = host + ":" + std::to_string(port);
  OsResult c = OsConnectStart(host, port);
  if (!c.Ok()) {
    SayOnStderr(name + ": cannot connect to " + where + ": " + OsErrorText(c.Error));
    return -1;
  }
  int fd = int(c.Value);
  OsResult done{0, 0};  // Value 0 while the connect is going
  // The loop calls only once poll() reported the socket: the connect ended.
  int watch = LoopWatch(fd, POLLOUT, [&](short) { done = OsConnectDone(fd); });
  LoopRunUntil([&] { return done.Value != 0 || HangupSignalled(); }, ConnectTimeoutMs);
  LoopUnwatch(watch);
  if (done.Value == 1) return fd;
  if (done.Value < 0)
    SayOnStderr(name + ": cannot connect to " + where + ": " + OsErrorText(done.Error));
  else
    SayOnStderr(name + ": no answer from " + where);
  OsClose(fd);
  return -1;
}

}  // namespace

LineEnds ConnectLine(const std::string& name, const LineSetting& s) {
  switch (s.Kind) {
    case LineKind::Stdio:
      return {0, 1, false};
    case LineKind::Fd:
      if (!OsFdOpen(s.Fd)) {
        SayOnStderr(name + ": descriptor " + std::to_string(s.Fd) + " is not open");
        return {};
      }
      return {s.Fd, s.Fd, false};
    case LineKind::Listen: {
      int fd = AcceptCaller(name, s.Port);
      return {fd, fd, true};
    }
    case LineKind::Tcp: {
      int fd = ConnectTo(name, s.Host, s.Port);
      return {fd, fd, true};
    }
    case LineKind::Tty: {
      OsResult t = OsOpenTty(s.Device);
      if (!t.Ok()) {
        SayOnStderr(name + ": cannot open " + s.Device + ": " + OsErrorText(t.Error));
        return {};
      }
      return {int(t.Value), int(t.Value), true};
    }
    case LineKind::None:
      break;
  }
  return {};
}
