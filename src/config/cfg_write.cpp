// Pending configuration changes sent to the panel as configuration lines.
#include "config/cfg_keys.h"
#include "config/cfg_record.h"
#include "link/pk7.h"
#include "link/queue_to_dev.h"
#include "util/out.h"
#include "util/utils.h"

namespace quorvane {

void CfgRecord::cfg_to_dev() {
  if (cfg_writes.empty()) return;
  std::vector<std::string> chunks, too_long;
  cfg_write_chunks(cfg_writes, chunks, too_long);
  for (const auto& key : too_long)
    out::notice("cfg to dev: the line of " + key + " is longer than a packet, not sent");
  for (const auto& chunk : chunks) {
    Packet packet;
    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.data());
    // The panel unstuffs every body it reads: a raw 0x7D-0x7F (as in "}" or "~") inside a value
    // would cut or corrupt the packet there, so such a chunk goes out stuffed.
    const bool special = chunk.find_first_of("\x7D\x7E\x7F") != std::string::npos;
    const bool built = special ? form_pk7_packet_binary('F', bytes, chunk.size(), packet)
                               : form_pk7_packet_txt('F', bytes, chunk.size(), packet);
    if (built) queue.to_dev(packet);
  }
  queue.cmd_to_dev(cmd_ec.bytes, cmd_ec.size);
  cfg_writes.clear();
}

}  // namespace quorvane
