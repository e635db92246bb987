// The entry point: start-up and the two threads.
#pragma once

namespace quorvane {

// Runs the whole program (banner, switches, threads, server); returns the exit status.
int app_main(int argc, char** argv);
void* threadFunc(void*);
// SIGTERM, SIGINT, SIGHUP and SIGQUIT end the run as the exit query does; a second one while the
// program ends ends it at once.
void catch_exit_signals();
// Hands the engine's bodies and line events to parser(); the program, the tests and the fuzz
// targets call it before they use the engine.
void connect_engine();

}  // namespace quorvane
