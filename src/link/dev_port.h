// Serial port access and the exchange engine.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Descriptor of the open port; 0 means no port.
extern std::atomic<int32_t> USB;
extern std::atomic<bool> send_re;

bool dev_init();
bool open_dev(const std::string& path);
void close_dev();
bool is_open();
bool dev_no_valid();
bool write_dev(const uint8_t* bytes, uint64_t n);
bool read_dev(uint8_t* buf, uint64_t& count);
void SetReadCount();
uint64_t GetReadCount();

void dev_thread();
void read_step();
void write_step();
void write_ok();
