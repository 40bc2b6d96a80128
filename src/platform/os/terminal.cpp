// Terminals: raw mode, speed, carrier.

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/os/calls.h"
#include "platform/os/os.h"

bool OsIsTty(int fd) { return OsCalls().isatty(fd) == 1; }

bool OsTtyIsForeground(int fd) {
  pid_t group = OsCalls().tcgetpgrp(fd);
  return group > 0 && group == OsCalls().getpgrp();
}

OsResult OsTtyWindowSize(int fd, int& columns, int& rows) {
  winsize size{};
  if (OsCalls().ioctl(fd, TIOCGWINSZ, &size) != 0) return {-1, errno};
  if (size.ws_col == 0 || size.ws_row == 0) return {-1, ENOTTY};
  columns = size.ws_col;
  rows = size.ws_row;
  return {0, 0};
}

OsResult OsOpenTty(const std::string& path) { return OsOpen(path, O_RDWR | O_NOCTTY | O_NONBLOCK); }

OsResult OsMakeRaw(int fd, std::string& saved) {
  termios t{};
  if (OsCalls().tcgetattr(fd, &t) != 0) return {-1, errno};
  saved.assign(reinterpret_cast<const char*>(&t), sizeof t);
  cfmakeraw(&t);
  // Reads and writes go on whatever the modem lines say; carrier is read
  // from them separately.
  t.c_cflag |= CLOCAL | CREAD;
  // VMIN 1 on a non-blocking descriptor: no input reads as EAGAIN, and a
  // read of 0 bytes means the line hung up. (With VMIN 0 an idle line read
  // 0 bytes too and was taken for a hang-up.)
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (OsCalls().tcsetattr(fd, TCSANOW, &t) != 0) return {-1, errno};
  return {0, 0};
}

void OsRestoreTty(int fd, const std::string& saved) {
  if (saved.size() != sizeof(termios)) return;
  termios t{};
  std::memcpy(&t, saved.data(), sizeof t);
  OsCalls().tcsetattr(fd, TCSANOW, &t);
}

OsResult OsSetTtySpeed(int fd, int32_t bitsPerSecond) {
  static const struct {
    int32_t Rate;
    speed_t Code;
  } rates[] = {{300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},
               {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
               {57600, B57600}, {115200, B115200}, {230400, B230400}};
  speed_t code = B115200;
  int32_t best = -1;
  for (const auto& r : rates) {
    int32_t diff = r.Rate > bitsPerSecond ? r.Rate - bitsPerSecond : bitsPerSecond - r.Rate;
    if (best < 0 || diff < best) {
      best = diff;
      code = r.Code;
    }
  }
  termios t{};
  if (OsCalls().tcgetattr(fd, &t) != 0) return {-1, errno};
  cfsetispeed(&t, code);
  cfsetospeed(&t, code);
  if (OsCalls().tcsetattr(fd, TCSANOW, &t) != 0) return {-1, errno};
  return {0, 0};
}

OsResult OsTtyCarrier(int fd) {
  int bits = 0;
  if (OsCalls().ioctl(fd, TIOCMGET, &bits) != 0) return {-1, errno};
  return {(bits & TIOCM_CD) ? 1 : 0, 0};
}

OsResult OsOutputQueued(int fd) {
  // SIOCOUTQ, which sockets answer, is TIOCOUTQ.
  int queued = 0;
  if (OsCalls().ioctl(fd, TIOCOUTQ, &queued) != 0) return {-1, errno};
  return {queued, 0};
}
