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
// Every module's state as at start-up: the engine connected to the record with its port closed,
// the record fresh (an uploaded package with it), both queues empty, no exit asked. What a caller
// chooses rather than accumulates (output sink, trace switches, data directories, the test
// seams) is left as set. The program calls it before its threads start; tests and fuzz targets
// before each case, so that none sees the last one's.
void reset_state();

}  // namespace quorvane
