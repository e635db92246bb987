// Process-wide objects and the entry point.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

class DevParser;
class Queue;
class BBQueue;

extern DevParser parser;
extern Queue queue;
extern BBQueue bbqueue;
extern std::string user_name;
extern std::atomic<bool> is_exit;
// Guards the data of `parser`; taken inside the DevParser operations.
extern std::mutex http_mutex;

// The one version number is the project's, set in CMakeLists.txt.
inline constexpr const char* kVersion = QUORVANE_VERSION;

// Runs the whole program (banner, switches, threads, server); returns the exit status.
int app_main(int argc, char** argv);
void* threadFunc(void*);
