// Baseline for the key echo: a plain echo server on 127.0.0.1 (port in
// argv[1], 0 for any; the port bound is printed), one caller, what it reads
// written straight back. With a byte count in argv[2] it answers each read
// with that many bytes instead, the baseline of a key that shows a text.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int WriteAll(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) return 0;
    done += (size_t)n;
  }
  return 1;
}

int main(int argc, char** argv) {
  int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(argc > 1 ? atoi(argv[1]) : 0)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  size_t answer = argc > 2 ? (size_t)atol(argv[2]) : 0;
  char* text = answer ? malloc(answer) : NULL;
  if (answer && !text) return 1;
  if (text) memset(text, 'A', answer);
  if (bind(s, (struct sockaddr*)&a, sizeof a) || listen(s, 1) || getsockname(s, (struct sockaddr*)&a, &len)) return 1;
  printf("%d\n", ntohs(a.sin_port));
  fflush(stdout);
  int c = accept(s, NULL, NULL);
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buffer[4096];
  ssize_t n;
  while ((n = read(c, buffer, sizeof buffer)) > 0)
    if (!(text ? WriteAll(c, text, answer) : WriteAll(c, buffer, (size_t)n))) return 1;
  free(text);
  return 0;
}
