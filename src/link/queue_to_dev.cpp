// STUB
#include "link/queue_to_dev.h"
Queue::Queue() {}
Queue::~Queue() {}
void Queue::to_dev(const std::vector<uint8_t>&) {}
void Queue::cmd_to_dev(const uint8_t*, uint64_t) {}
std::vector<uint8_t> Queue::get(uint64_t& c) { c = 0; return {}; }
bool Queue::pop() { return true; }
bool Queue::add_pass(const std::string&) { return false; }
size_t Queue::size() { return 0; }
BBQueue::BBQueue() {}
bool BBQueue::is_empty() { return true; }
bool BBQueue::add_bb_packet(const uint8_t*, int32_t) { return false; }
void BBQueue::clear() {}
