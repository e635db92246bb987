// The record's writes as the history keeps them (store/history.h): what a write concerns is
// taken from the record, masked as traces show it, before the write's first packet.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "config/cfg_write_track.h"
#include "device/dev_parser.h"
#include "store/history.h"

namespace quorvane {

// Who wrote and through which port: the layer that takes the request knows.
struct WriteContext {
  std::string login, port;
};

// The port the record's panel is on; the connect command sets it.
void set_history_port(const std::string& path);
const std::string& history_port();

// What the pending settings came from ("configuration", "template", "import", "package"): a
// whole loaded configuration names the write until it has been written.
void note_staged(const std::string& kind);

// Who starts the next configuration write; the write itself is recorded as it starts.
void set_write_context(const WriteContext& ctx);
// What the record's write tracking tells the history (config/cfg_write_track.h); the record holds
// http_mutex when it calls, and the history's own lock is taken inside it.
WriteEvents& history_events();
// The states changed by one step of the write, in one transaction; under http_mutex.
void flush_write_states() REQUIRES(http_mutex);

// A write without configuration settings (firmware, a command), each setting with its state.
int64_t record_plain_write(const std::string& kind, const WriteContext& ctx,
                           const std::vector<WriteSetting>& settings) EXCLUDES(http_mutex);

// The write a bridge that ended left cut becomes the record's last write, so the write's state
// query answers it as it was left.
void show_cut_write(int64_t id) EXCLUDES(http_mutex);

// The configuration write under way, 0 when none; and the firmware transfer's.
int64_t write_record();
int64_t firmware_record();

void record_firmware_outcome(const std::string& outcome, const std::string& reason);
// The panel's own report on the last firmware it took: it failed after all.
void record_firmware_report(const std::string& failure);

// The settings of a write the panel did not confirm, staged again as pending (a password, kept
// masked, cannot be: the user types it again); returns how many were staged.
size_t stage_unconfirmed(const WriteEntry& entry) EXCLUDES(http_mutex);

// A value as traces show it.
std::string masked_value(const std::string& key, const std::string& value);

}  // namespace quorvane
