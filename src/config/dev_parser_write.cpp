// Pending configuration changes sent to the panel as configuration lines.
#include <mutex>

#include "config/cfg_keys.h"
#include "device/dev_parser.h"
#include "link/pk7.h"
#include "link/queue_to_dev.h"
#include "shell/main.h"
#include "util/utils.h"

void DevParser::cfg_to_dev() {
  // Covers the whole pass, so no change can slip in between cutting the chunks and the clear at
  // the end.
  std::lock_guard<std::mutex> lock(http_mutex);
  if (cfg_writes.empty()) return;
  std::vector<std::string> chunks, too_long;
  cfg_write_chunks(cfg_writes, chunks, too_long);
  for (const auto& key : too_long)
    put_notice("cfg to dev: the line of " + key + " is longer than a packet, not sent");
  for (const auto& chunk : chunks) {
    Packet packet;
    if (form_pk7_packet_txt('F', reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), packet))
      queue.to_dev(packet);
  }
  // Queued after the last chunk, once per pass.
  queue.cmd_to_dev(cmd_ec.bytes, cmd_ec.size);
  // Drops the lines reported as too long as well, so they are not tried again.
  cfg_writes.clear();
}
