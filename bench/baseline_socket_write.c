// Baseline for the display-text rows: the same number of bytes as the
// lobby's section written with write() in a plain loop to one end of a Unix
// socket pair, a second thread reading the other end, as the in-process
// benchmarks send the section to theirs.
// Usage: baseline_socket_write [bytes per write] [runs]; prints the median
// bytes per second of runs of 0.3 s each.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int Reader = -1;

static void* Drain(void* unused) {
  (void)unused;
  char buffer[65536];
  while (read(Reader, buffer, sizeof buffer) > 0) {
  }
  return NULL;
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static int Compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  size_t size = argc > 1 ? (size_t)atol(argv[1]) : 1397;
  int runs = argc > 2 ? atoi(argv[2]) : 9;
  if (size == 0 || runs <= 0 || runs > 99) return 2;
  char* text = malloc(size);
  for (size_t i = 0; i < size; ++i) text[i] = (char)('A' + i % 26);
  double rates[99];
  for (int r = 0; r < runs; ++r) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 1;
    Reader = fds[1];
    pthread_t thread;
    pthread_create(&thread, NULL, Drain, NULL);
    double start = Now(), elapsed = 0;
    size_t sent = 0;
    while ((elapsed = Now() - start) < 0.3) {
      for (size_t done = 0; done < size;) {
        ssize_t n = write(fds[0], text + done, size - done);
        if (n <= 0) return 1;
        done += (size_t)n;
      }
      sent += size;
    }
    close(fds[0]);
    pthread_join(thread, NULL);
    close(fds[1]);
    rates[r] = sent / elapsed;
  }
  qsort(rates, (size_t)runs, sizeof rates[0], Compare);
  printf("%.0f\n", rates[runs / 2]);
  free(text);
  return 0;
}
