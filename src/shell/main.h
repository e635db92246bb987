// The entry point: start-up and the two threads.
#pragma once

namespace quorvane {

// Runs the whole program (banner, switches, threads, server); returns the exit status.
int app_main(int argc, char** argv);
void* threadFunc(void*);
// Hands the engine's bodies and line events to parser(); the program, the tests and the fuzz
// targets call it before they use the engine.
void connect_engine();

}  // namespace quorvane
