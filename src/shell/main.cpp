// STUB: replaced by the shell implementation.
#include "shell/main.h"

#include "device/dev_parser.h"
#include "link/queue_to_dev.h"
#include "util/utils.h"

bool debug_mode, dm_s1, dm_s2, dm_s3, dm_r1, dm_r2, dm_r3, dm_r4, dm_h1, dm_h2;
DevParser parser;
Queue queue;
BBQueue bbqueue;
std::string user_name;
std::atomic<bool> is_exit{false};
std::mutex http_mutex;

void* threadFunc(void*) { return nullptr; }
int app_main(int, char**) { return 0; }
