// Pending configuration changes sent to the panel as configuration lines.
#include "config/cfg_keys.h"
#include "config/cfg_record.h"
#include "link/pk7.h"
#include "link/queue_to_dev.h"
#include "util/out.h"
#include "util/utils.h"

namespace quorvane {

bool CfgRecord::cfg_to_dev(bool verify) {
  if (cfg_writes.empty()) return false;
  std::vector<CfgChunk> chunks;
  std::vector<std::string> too_long;
  cfg_write_chunks(cfg_writes, chunks, too_long);
  // Settings the panel never takes are not kept waiting for it.
  std::erase_if(cfg_writes, [](const auto& kv) { return key_no_write_to_dev(kv.first); });

  std::vector<WriteTrack::Setting> settings;
  for (const auto& chunk : chunks)
    for (const auto& key : chunk.keys) settings.push_back({key, cfg_writes.at(key)});
  // Those stay pending: nothing carries them, so nothing can confirm them.
  for (const auto& key : too_long) {
    out::notice("cfg to dev: the line of " + key + " is longer than a packet, not sent");
    settings.push_back({key, cfg_writes.at(key)});
  }
  write.start(std::move(settings), verify);

  size_t next = 0;
  for (const auto& chunk : chunks) {
    Packet packet;
    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.payload.data());
    // The panel unstuffs every body it reads: a raw 0x7D-0x7F (as in "}" or "~") inside a value
    // would cut or corrupt the packet there, so such a chunk goes out stuffed.
    const bool special = chunk.payload.find_first_of("\x7D\x7E\x7F") != std::string::npos;
    const bool built = special ? form_pk7_packet_binary('F', bytes, chunk.payload.size(), packet)
                               : form_pk7_packet_txt('F', bytes, chunk.payload.size(), packet);
    std::vector<size_t> carried;
    for (size_t k = 0; k < chunk.keys.size(); ++k) carried.push_back(next++);
    if (built) write.packet_queued(queue.to_dev_confirmed(packet), std::move(carried));
  }
  const Packet ec(cmd_ec.bytes, cmd_ec.bytes + cmd_ec.size);
  write.packet_queued(queue.to_dev_confirmed(ec), {});
  return true;
}

}  // namespace quorvane
