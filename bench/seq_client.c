/* Sequential HTTP client for the benchmark: one connection per request, for a given time.
 *   seq_client <port> <seconds> <target>
 * prints "<requests> <seconds> <p50 us> <p99 us> <max us>" */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <port> <seconds> <target>\n", argv[0]);
    return 2;
  }
  int port = atoi(argv[1]);
  double seconds = atof(argv[2]);
  char req[2048];
  int rn =
      snprintf(req, sizeof req, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", argv[3], port);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((unsigned short)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  size_t cap = 1 << 20, n = 0;
  double* lat = malloc(cap * sizeof *lat);
  char buf[65536];
  double start = now(), end = start + seconds;
  while (now() < end && n < cap) {
    double t0 = now();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, (struct sockaddr*)&addr, sizeof addr) != 0) {
      perror("connect");
      return 1;
    }
    if (send(s, req, (size_t)rn, 0) != rn) return 1;
    ssize_t r;
    while ((r = recv(s, buf, sizeof buf, 0)) > 0) {
    }
    close(s);
    lat[n++] = (now() - t0) * 1e6;
  }
  double took = now() - start;
  qsort(lat, n, sizeof *lat, cmp);
  printf("%zu %.3f %.0f %.0f %.0f\n", n, took, lat[n / 2], lat[(size_t)(n * 0.99)], lat[n - 1]);
  return 0;
}
