// STUB
#include "http/http_server.h"
const int32_t TimeoutSelectForAccept = 15;
const int32_t TimeoutSelectForRecv = 5;
uint8_t readBuffer[kReadBufferSize];
int http_server() { return 1; }
int http_port() { return 0; }
