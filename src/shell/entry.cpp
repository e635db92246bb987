/*
 * Passes the command line to app_main and returns its status.
 */
#include "shell/main.h"

int main(int argc, char** argv) { return quorvane::app_main(argc, argv); }
