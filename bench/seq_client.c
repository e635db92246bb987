/* Sequential HTTP client for the benchmark: one connection per request, for a given time.
 *   seq_client <port> <seconds> <target> [<port> <target> ...]
 * With several servers, requests go to them in turn, one at a time, so that every change of
 * the machine's load hits all of them alike. Prints a line per server:
 *   "<requests> <seconds spent on its requests> <p50 us> <p99 us> <max us>" */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMaxServers = 8, kMaxRequests = 1 << 20 };

struct server {
  struct sockaddr_in addr;
  char req[2048];
  int req_len;
  double* lat;
  size_t n;
  double busy;
};

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* One request on a fresh connection, read to the server's close; its time in seconds. */
static double one_request(struct server* s, char* buf, size_t size) {
  double t0 = now();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(fd, (struct sockaddr*)&s->addr, sizeof s->addr) != 0) {
    perror("connect");
    exit(1);
  }
  if (send(fd, s->req, (size_t)s->req_len, 0) != s->req_len) exit(1);
  while (recv(fd, buf, size, 0) > 0) {
  }
  close(fd);
  return now() - t0;
}

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    fprintf(stderr, "usage: %s <port> <seconds> <target> [<port> <target> ...]\n", argv[0]);
    return 2;
  }
  double seconds = atof(argv[2]);
  struct server servers[kMaxServers];
  int count = 0;
  /* The first server is "<port> <seconds> <target>", every further one "<port> <target>". */
  for (int i = 0; 4 + 2 * (i - 1) < argc && count < kMaxServers; ++i) {
    const char* port_text = i == 0 ? argv[1] : argv[4 + 2 * (i - 1)];
    const char* target = i == 0 ? argv[3] : argv[5 + 2 * (i - 1)];
    struct server* s = &servers[count++];
    memset(s, 0, sizeof *s);
    int port = atoi(port_text);
    s->addr.sin_family = AF_INET;
    s->addr.sin_port = htons((unsigned short)port);
    s->addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s->req_len = snprintf(s->req, sizeof s->req, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n",
                          target, port);
    s->lat = malloc(kMaxRequests * sizeof *s->lat);
    if (!s->lat) return 1;
  }
  static char buf[65536];
  double end = now() + seconds;
  for (size_t turn = 0; now() < end; ++turn) {
    struct server* s = &servers[turn % (size_t)count];
    if (s->n == kMaxRequests) break;
    double took = one_request(s, buf, sizeof buf);
    s->lat[s->n++] = took * 1e6;
    s->busy += took;
  }
  for (int i = 0; i < count; ++i) {
    struct server* s = &servers[i];
    if (s->n == 0) {
      printf("0 0 0 0 0\n");
      continue;
    }
    qsort(s->lat, s->n, sizeof *s->lat, cmp);
    printf("%zu %.3f %.0f %.0f %.0f\n", s->n, s->busy, s->lat[s->n / 2],
           s->lat[(size_t)((double)s->n * 0.99)], s->lat[s->n - 1]);
  }
  return 0;
}
