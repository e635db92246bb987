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

// Engine state; used on the exchange thread (and by the dispatch, which runs there).
extern std::vector<uint8_t> current_packet;
extern std::atomic<bool> form_enable, next_inv, need_sf, write_sf_error, dev_busy,
    wait_receipt_OK;
extern std::atomic<int32_t> send_sf_cnt, dev_busy_cnt;

// ---- Seam for tests and tools.
// The silence timer reads this clock (monotonic milliseconds). Tests point it at their own
// clock to step through the 30 s rules without waiting; nullptr restores the system clock.
using dev_clock_fn = int64_t (*)();
void set_dev_clock(dev_clock_fn clock);
// Pause after the line is set raw before the port is used (2 s); tests may shorten it.
extern std::atomic<uint32_t> stty_wait_us;
// Longest a write may wait for the line to take its bytes before the line counts as lost (2 s).
extern std::atomic<uint32_t> write_wait_ms;
// Makes an already open descriptor (e.g. a pseudo-terminal the caller set raw) the port,
// skipping the checks, the line settings, their wait and the exclusive lock; close_dev closes
// it. The descriptor is made non-blocking.
bool attach_dev(int fd);
// Back to the engine's initial state: no partial packet, nothing pending, counters 0.
void dev_engine_reset();
