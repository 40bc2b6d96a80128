// The serial path in process: CommSendChar through the UART driver and the
// emulated 8250 to a socket, and a byte from the socket to CommReadChar.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "comm/comm.h"
#include "platform/lines/hostline.h"
#include "platform/pc/bios.h"
#include "platform/pc/fossil.h"
#include "platform/pc/uart_model.h"

namespace {

struct Line {
  int Peer{-1};
  int Door{-1};
};

Line OpenLine() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  setenv("WARDWHISTLE_COM1", ("fd:" + std::to_string(fds[1])).c_str(), 1);
  ResetHostLines();
  ResetUartModels();  // the bus too
  ResetFossil();
  ResetComm();
  CommDefaults();
  CommUseUart();
  CommOpen(1);
  CommSetSpeed(115200);
  return {fds[0], fds[1]};
}

void CloseLine(const Line& line) {
  CommFlushOutput();
  CommClose(1);
  ResetHostLines();
  close(line.Peer);
  close(line.Door);
}

void BM_SendThroughUartToSocket(benchmark::State& state) {
  Line line = OpenLine();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> received{0};
  std::thread reader([&] {
    char buffer[65536];
    while (!done) {
      pollfd p{line.Peer, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = read(line.Peer, buffer, sizeof buffer);
      if (n > 0) received += uint64_t(n);
    }
  });
  const std::string text =
      "\x1b[1;36mThe nurse looks up from her charts and sighs at you.\x1b[0m\r\n";
  for (auto _ : state)
    for (char c : text) CommSendChar(c);
  CommFlushOutput();
  HostLinesDrain(2000);
  done = true;
  reader.join();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["received"] = double(received.load());
  CloseLine(line);
}
BENCHMARK(BM_SendThroughUartToSocket);

// The door's key wait: carrier and a character asked in a loop that idles
// in the event loop every hundredth pass, which wakes as soon as the byte
// arrives. (A loop that never waits never sees the byte: the lines are
// served by the event loop.)
void BM_SocketByteToReadCharIdling(benchmark::State& state) {
  Line line = OpenLine();
  char c = 0;
  for (auto _ : state) {
    if (write(line.Peer, "k", 1) != 1) std::abort();
    for (int pass = 1; !(CommCarrier() && CommCharReady()); ++pass)
      if (pass % 100 == 0) IdleWait(55);
    CommReadChar(c);
    benchmark::DoNotOptimize(c);
  }
  CloseLine(line);
}
BENCHMARK(BM_SocketByteToReadCharIdling)->UseRealTime();

}  // namespace
