// STUB
#include "link/dev_port.h"
std::atomic<int32_t> USB{0};
std::atomic<bool> send_re{false};
bool dev_init() { return true; }
bool open_dev(const std::string&) { return false; }
void close_dev() {}
bool is_open() { return USB != 0; }
bool dev_no_valid() { return USB == 0; }
bool write_dev(const uint8_t*, uint64_t) { return false; }
bool read_dev(uint8_t*, uint64_t& c) { c = 0; return false; }
void SetReadCount() {}
uint64_t GetReadCount() { return 0; }
void dev_thread() {}
void read_step() {}
void write_step() {}
void write_ok() {}
