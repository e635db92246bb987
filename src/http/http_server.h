// The HTTP server loop.
#pragma once
#include <cstdint>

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
