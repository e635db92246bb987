// The configuration part of the device record and the operations over it: lines from the panel,
// the JSON documents, CONFIG.INI, writing changes to the panel.
//
// The record (device/) owns the data; it hands these references over with http_mutex held, so
// nothing here takes a lock. What the configuration means for the panel's status (the end of a
// reading, the progress figure) is the record's to decide.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/cfg_json_doc.h"
#include "config/cfg_store.h"
#include "config/cfg_write_track.h"

namespace quorvane {

struct CfgRecord {
  CfgStore& cfg_map;                               // sort key -> (key, value)
  std::set<std::string>& cfg_upd_keys;             // keys changed since the page last asked
  std::map<std::string, std::string>& cfg_writes;  // key -> value still to be sent to the panel
  std::atomic<int32_t>& cfg_lines_total;           // lines the panel announced ("bc")
  std::atomic<int32_t>& cfg_lines_done;            // lines read since
  std::string& modem;    // the panel's version: its "SV" line, or the CONFIG.INI header's
  std::string& xcpu;     // the value of "cs1"
  std::string& devtype;  // the model, when it is worked out from the settings
  WriteTrack& write;     // the last write to the panel; it hears the lines of a read-back

  // ---- lines from the panel (config/cfg_lines.cpp)
  // The lines of a configuration packet from `offset` on; true when one was "ec", the end of the
  // configuration.
  bool parse_cfg(const std::vector<uint8_t>& packet, size_t offset);
  bool parse_cfg_str(const std::string& line);

  // ---- to JSON (config/cfg_json.cpp)
  // The settings whose key contains `mask` ("" for all); the keys changed since the last call.
  void mask_to_json(const std::string& mask, std::string& out);
  void update_cfg_to_json(std::string& out);

  // ---- from JSON (config/cfg_json_in.cpp)
  // The settings taken from a document of json_cfg_doc; their number.
  size_t json_to_cfg(const std::string& text, const JsonParse& doc);

  // ---- CONFIG.INI (config/cfg_file.cpp, config/cfg_file_in.cpp)
  void cfg_to_file(std::string& out, bool tmpl);
  void file_to_cfg(const std::string& text, bool tmpl);
  bool reconstruct_td();

  // ---- writing to the panel (config/cfg_write.cpp)
  // Queues the pending settings and the closing "EC", each packet to be acknowledged, and starts
  // tracking the write; the settings stay pending until their packet is. `verify`: read them back
  // once all are acknowledged. False when nothing was pending (nothing queued).
  bool cfg_to_dev(bool verify);
};

// A JSON document from the interface, parsed without the lock; nothing when it is not valid JSON
// or not an object (config/cfg_json_in.cpp).
std::optional<JsonParse> json_cfg_doc(const std::string& text);

}  // namespace quorvane
