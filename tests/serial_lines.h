#pragma once
// Test support for the serial pieces: a socketpair as a caller's line on a
// port, the serial layer reset between tests, and waits that pump the host
// lines until something has happened.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "comm/comm.h"
#include "platform/lines/hostline.h"
#include "platform/os/signals.h"
#include "platform/pc/bios.h"
#include "platform/pc/bus.h"
#include "platform/pc/fossil.h"
#include "platform/pc/uart_model.h"
#include "platform/runtime/runtime.h"

inline void ClearLineSettings() {
  for (int n = 1; n <= 4; ++n) unsetenv(("WARDWHISTLE_COM" + std::to_string(n)).c_str());
  unsetenv("WARDWHISTLE_FOSSIL_ID");
}

// Every piece of the serial layer back to its start values.
inline void ResetSerial() {
  ResetSignals();  // forgets a hang-up signal of an earlier test
  ResetHostLines();
  ResetUartModels();  // the bus too
  ResetFossil();
  ResetComm();
  ClearLineSettings();
}

// Pumps the lines until done() or about two seconds have passed; true when
// done() came true. Only a test that is failing waits that long.
inline bool PumpUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    IdleWait(0);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Telnet's command bytes, and what a telnet line sends first: echo (1)
// and suppress go-ahead (3) offered, the window size (NAWS) asked for.
constexpr char IAC = char(0xFF), WILL = char(0xFB), WONT = char(0xFC), DO = char(0xFD), DONT = char(0xFE),
               SB = char(0xFA), SE = char(0xF0);
constexpr char NAWS = char(31);
inline std::string TelnetOffer() { return {IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 3, IAC, DO, NAWS}; }

// Everything the port's line has received, taken.
inline std::string TakeAll(int index) {
  std::string got;
  for (uint8_t b; HostLineTakeByte(index, b);) got += char(b);
  return got;
}

// Bytes to the caller, every one of them taken by the line.
inline void Put(int index, const std::string& bytes) {
  for (char c : bytes) ASSERT_TRUE(HostLineSend(index, uint8_t(c)));
}

// A caller on the far end of a socketpair whose near end is a port's line.
class SocketCaller {
 public:
  // setting: the options after fd:N, e.g. ",telnet".
  SocketCaller(int port, const std::string& options = "") {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    peer_ = fds[0];
    door_ = fds[1];
    std::string name = "WARDWHISTLE_COM" + std::to_string(port);
    setenv(name.c_str(), ("fd:" + std::to_string(door_) + options).c_str(), 1);
  }
  ~SocketCaller() {
    ResetHostLines();  // gives the descriptor back before it is closed
    Hangup();
    if (door_ >= 0) close(door_);
  }
  SocketCaller(const SocketCaller&) = delete;
  SocketCaller& operator=(const SocketCaller&) = delete;

  int Peer() const { return peer_; }
  int DoorFd() const { return door_; }

  void Type(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(peer_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) std::abort();
      done += size_t(n);
    }
  }

  // Everything that has arrived so far, without waiting.
  std::string ReadNow() const {
    std::string got;
    char buffer[4096];
    for (;;) {
      pollfd p{peer_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
      ssize_t n = read(peer_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    return got;
  }

  // Pumps the lines until at least count bytes have arrived.
  std::string Read(size_t count) const {
    std::string got;
    PumpUntil([&] {
      got += ReadNow();
      return got.size() >= count;
    });
    return got;
  }

  // Small socket buffers both ways, so that a line fills after a few
  // kilobytes.
  void ShrinkBuffers() const {
    int small = 4096;
    setsockopt(door_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }

  void Hangup() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }

 private:
  int peer_{-1};
  int door_{-1};
};
