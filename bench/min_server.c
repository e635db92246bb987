/* Minimal HTTP server for comparison: accepts one connection at a time on 127.0.0.1, reads once,
 * answers a fixed buffer of the given body size and closes.
 *   min_server <port> <body bytes>          prints "listening <port>" when ready */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <port> <body bytes>\n", argv[0]);
    return 2;
  }
  int port = atoi(argv[1]);
  size_t body = (size_t)atol(argv[2]);
  signal(SIGPIPE, SIG_IGN);

  char head[256];
  int hn = snprintf(head, sizeof head,
                    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/javascript; "
                    "charset=utf-8\r\nContent-Length: %zu\r\n\r\n",
                    body);
  size_t total = (size_t)hn + body;
  char* answer = malloc(total);
  if (!answer) return 1;
  memcpy(answer, head, (size_t)hn);
  memset(answer + hn, 'x', body);

  int ls = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((unsigned short)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(ls, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(ls, 1) != 0) {
    perror("bind/listen");
    return 1;
  }
  printf("listening %d\n", port);
  fflush(stdout);
  char buf[1400];
  for (;;) {
    int c = accept(ls, NULL, NULL);
    if (c < 0) continue;
    if (recv(c, buf, sizeof buf, 0) > 0) send(c, answer, total, 0);
    close(c);
  }
}
