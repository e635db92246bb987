// The HTTP server loop.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvane {

extern const int32_t TimeoutSelectForAccept;  // seconds
extern const int32_t TimeoutSelectForRecv;    // seconds
inline constexpr int kFirstPort = 8080;
inline constexpr int kLastPort = 8099;

// Set to end the program (the quit query, a failed server): the server loop stops on it, and
// the program hands it to the exchange engine, which stops on it too.
extern std::atomic<bool> is_exit;
// The login the browser is started for: the bridge's own user, or, run as root, sudo's or
// pkexec's caller; empty when unknown. Set at start-up, before the server runs.
extern std::string user_name;

// 1 when no server could be set up, 0 when the loop ended; is_exit is set on return.
int http_server();
// The port bound by the running server (0 before binding).
int http_port();
// A listening socket on the first free port from `port` on (updated to the port taken), or -1
// after the last port. `after_bind` runs between a successful bind and its listen.
int listen_on_free_port(int& port, const std::function<void(int)>& after_bind = {});

}  // namespace quorvane
