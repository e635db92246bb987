// Process-wide objects and the entry point.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

class DevParser;

extern DevParser parser;
extern std::string user_name;
extern std::atomic<bool> is_exit;
// Guards the data of `parser`; taken inside the DevParser operations.
extern std::mutex http_mutex;

// The one version number is the project's, set in CMakeLists.txt.
inline constexpr const char* kVersion = QUORVANE_VERSION;

// Runs the whole program (banner, switches, threads, server); returns the exit status.
int app_main(int argc, char** argv);
void* threadFunc(void*);
// Hands the engine's bodies and line events to `parser`; the program, the tests and the fuzz
// targets call it before they use the engine.
void connect_engine();
