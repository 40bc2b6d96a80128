// Baseline for the start to the caller's first byte: a trivial C++ program,
// linked as zot2 is (the same library and shared libraries), that does
// only what the door must before its first byte: read WARDWHISTLE_COM1
// (listen:PORT), listen on 127.0.0.1, take the caller and write one byte.

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main() {
  const char* setting = std::getenv("WARDWHISTLE_COM1");
  std::string text = setting ? setting : "";
  if (text.rfind("listen:", 0) != 0) return 2;
  int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(std::stoi(text.substr(7))));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) return 1;
  int c = accept(s, nullptr, nullptr);
  if (c < 0 || write(c, "\x1b", 1) != 1) return 1;
  close(c);
  return 0;
}
