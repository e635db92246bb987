// The HTTP server loop.
#pragma once
#include <cstdint>
#include <functional>

extern const int32_t TimeoutSelectForAccept;  // seconds
extern const int32_t TimeoutSelectForRecv;    // seconds
inline constexpr int kFirstPort = 8080;
inline constexpr int kLastPort = 8099;
inline constexpr int kReadBufferSize = 1400;
extern uint8_t readBuffer[kReadBufferSize];

// 1 when no server could be set up, 0 when the loop ended; is_exit is set on return.
int http_server();
// The port bound by the running server (0 before binding).
int http_port();
// A listening socket on the first free port from `port` on (updated to the port taken), or -1
// after the last port. `after_bind` runs between a successful bind and its listen.
int listen_on_free_port(int& port, const std::function<void(int)>& after_bind = {});
