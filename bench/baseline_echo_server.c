// Baseline for the key echo: a plain echo server on 127.0.0.1 (port in
// argv[1], 0 for any; the port bound is printed), one caller, what it reads
// written straight back.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(argc > 1 ? atoi(argv[1]) : 0)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, (struct sockaddr*)&a, sizeof a) || listen(s, 1) || getsockname(s, (struct sockaddr*)&a, &len)) return 1;
  printf("%d\n", ntohs(a.sin_port));
  fflush(stdout);
  int c = accept(s, NULL, NULL);
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buffer[4096];
  ssize_t n;
  while ((n = read(c, buffer, sizeof buffer)) > 0)
    if (write(c, buffer, (size_t)n) != n) return 1;
  return 0;
}
