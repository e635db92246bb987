// STUB
#include "device/event_descr.h"
const EventDescr e[kEventDescrs] = {};
// The returned pointer is never null and must not be freed.
const char* event_descr(const char*) { return ""; }
