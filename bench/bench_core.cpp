// Cost of the renderers, parsers and the receive step on large inputs. Every benchmark reports
// items per second, so equal rates at 1,000 and 100,000 items mean linear growth.
//   build-bench/bench/quorvane_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/cfg_keys.h"
#include "crypto/CryptoKey.h"
#include "device/dev_parser.h"
#include "http/http_conn.h"
#include "link/engine.h"
#include "shell/main.h"
#include "store/history.h"

using namespace quorvane;

namespace {

// Empties the settings together with the update and write bookkeeping. The benchmarks share the
// one record behind parser(), so without this a larger run would leave its entries in the next,
// smaller one.
void reset_store() {
  MutexLock g(http_mutex);
  parser().cfg_map.clear();
  parser().cfg_upd_keys.clear();
  parser().cfg_writes.clear();
}

// A store of n settings spread over the key families, values in Windows-1251 where the panel
// keeps names.
void fill_store(int n) {
  reset_store();
  MutexLock g(http_mutex);
  static const char* const kinds[][2] = {
      {"ua", "!1234.5"},
      {"rl", "3.10"},
      {"ss", "\"\xC7\xEE\xED\xE0\".4"},
      {"sr", "\xCE\xE1\xFA\xE5\xEA\xF2 1"},
      {"wa", "\"Gate\",1,0"},
      {"zn", "1"},
      {"ph", "+79001234567"},
      {"xxad", "1.2.3.4"},
  };
  for (int i = 0; i < n; ++i) {
    const auto& k = kinds[i % 8];
    std::string key = std::string(k[0]) + std::to_string(i / 8 + 1);
    parser().cfg_map[sort_fit(key)] = {key, k[1]};
  }
}

// Sets every value to a constant, so each pass renders the same document. The text in power_ext is
// already UTF-8, unlike the Windows-1251 names that fill_store uses.
void fill_status() {
  MutexLock g(http_mutex);
  StatusDevice& s = parser().device_status;
  s.devtype = "sim5";
  s.com = "\"/dev/ttyUSB0\",\"/dev/ttyACM0\"";
  s.sim = "1", s.gsm = "75%", s.server = "1", s.power_mode = "1", s.power_value = "125";
  s.power_ext = "\xD1\x81\xD0\xB5\xD1\x82\xD1\x8C", s.tamper = "OFF", s.t_value = "-15";
  s.balance = "150", s.modem = "3.15", s.xcpu = "2.7", s.learnkey = "0";
  // The numbered groups are filled from index 1, not 0.
  for (int i = 1; i <= 8; ++i) s.part[i] = "1";
  for (int i = 1; i <= 32; ++i) s.ext[i] = {"1", "OFF"};
  for (int i = 1; i <= 16; ++i) s.ok[i] = "0";
  for (int i = 1; i <= 128; ++i) s.lm[i] = {"2", "5.1"};
  s.ident = "sim0001", s.date = "13.09.2020", s.time = "12:26:40";
  s.temp_server_ip = "10.0.0.1", s.temp_server_port = "5000";
}

void BM_status_to_json(benchmark::State& state) {
  fill_status();
  std::string doc;
  for (auto _ : state) {
    parser().status_to_json(doc);
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetItemsProcessed(state.iterations());
  // Size of the last document rendered, to put the time per document in proportion.
  state.counters["bytes"] = double(doc.size());
}
BENCHMARK(BM_status_to_json);

// The bridge's own work for one status query, from the request bytes to the answer's bytes:
// what the HTTP benchmark adds to the connection cost.
void BM_status_query(benchmark::State& state) {
  fill_status();
  parser().set_status(Status::idle);  // connected: no port scan
  const std::string req =
      "GET /tuning/device?id=-1&statusdevice HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nAccept: */*\r\n"
      "Sec-Fetch-Site: same-origin\r\nReferer: http://127.0.0.1:8080/\r\n\r\n";
  std::ostringstream response;
  parsing_result record;
  std::string spare;
  for (auto _ : state) {
    record.clear();
    response.str(std::move(spare));
    response.clear();
    take_request(reinterpret_cast<const uint8_t*>(req.data()), int32_t(req.size()), response,
                 record);
    spare = std::move(response).str();
    benchmark::DoNotOptimize(spare.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = double(spare.size());
}
BENCHMARK(BM_status_query);

void BM_cfg_to_json(benchmark::State& state) {
  fill_store(int(state.range(0)));
  std::string doc;
  for (auto _ : state) {
    parser().cfg_to_json(doc);
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_cfg_to_json)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Only one setting in eight is a ua one, but the rate counts the whole store: at n = 1000, 125
// entries match and 1000 items are reported. The figure therefore includes the cost of passing
// over the rest.
void BM_mask_to_json(benchmark::State& state) {
  fill_store(int(state.range(0)));
  std::string doc;
  for (auto _ : state) {
    parser().mask_to_json("ua", doc);
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_mask_to_json)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_update_cfg_to_json(benchmark::State& state) {
  fill_store(int(state.range(0)));
  std::vector<std::string> keys;
  {
    MutexLock g(http_mutex);
    // Takes the key as written, not the sort form that the map is ordered by.
    for (auto& [sk, kv] : parser().cfg_map) keys.push_back(kv.first);
  }
  std::string doc;
  for (auto _ : state) {
    // Every pass must start with all n keys marked as changed, whatever the previous render left
    // in the set. Refilling it is not part of the measured work, so the clock stands still
    // meanwhile.
    state.PauseTiming();
    {
      MutexLock g(http_mutex);
      // The inner block releases http_mutex before the renderer is called.
      parser().cfg_upd_keys.insert(keys.begin(), keys.end());
    }
    state.ResumeTiming();
    parser().update_cfg_to_json(doc);
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_update_cfg_to_json)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The document is made once from the filled store and then applied again and again. Nothing is
// emptied between passes, so this measures settings arriving over existing ones, not the filling
// of an empty store.
void BM_json_to_cfg(benchmark::State& state) {
  fill_store(int(state.range(0)));
  std::string doc;
  parser().cfg_to_json(doc);
  for (auto _ : state) parser().json_to_cfg(doc);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["doc_bytes"] = double(doc.size());
}
BENCHMARK(BM_json_to_cfg)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_cfg_to_file(benchmark::State& state) {
  fill_store(int(state.range(0)));
  std::string file;
  for (auto _ : state) {
    parser().cfg_to_file(file, false);
    benchmark::DoNotOptimize(file.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_cfg_to_file)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// As with the JSON import, the file is read back over a store that already has its settings.
// Export and import must be given the same mode flag.
void BM_file_to_cfg(benchmark::State& state) {
  fill_store(int(state.range(0)));
  std::string file;
  parser().cfg_to_file(file, false);
  for (auto _ : state) parser().file_to_cfg(file, false);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_file_to_cfg)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Full configuration packets: 507 payload bytes of setting lines each.
void BM_parse_cfg(benchmark::State& state) {
  reset_store();
  parser().set_status(Status::idle);
  std::vector<std::vector<uint8_t>> packets;
  for (int p = 0; p < 64; ++p) {
    std::string payload;
    for (int i = 0; payload.size() < 480; ++i)
      payload += "zn" + std::to_string(p * 64 + i) + "-1.2.3\r\n";
    payload += "zz-";
    payload.resize(507, '0');
    std::string body = "0512F" + payload;
    packets.emplace_back(body.begin(), body.end());
  }
  size_t i = 0;
  for (auto _ : state) parser().parse_cfg(packets[i++ % packets.size()], 5);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 507);
}
BENCHMARK(BM_parse_cfg);

void fill_events(int n) {
  MutexLock g(http_mutex);
  parser().events.clear();
  for (int i = 0; i < n; ++i) {
    dev_event e;
    // Events are a minute apart. Even the last of 65,535 gets 1,603,932,040, well within 32 bits.
    e.stamp = 1600000000u + uint32_t(i) * 60;
    e.id = i + 1;
    e.code = (i % 3 == 0) ? 130 : (i % 3 == 1) ? 401 : 999;
    e.part = uint8_t(i % 8), e.zone = uint8_t(i % 64), e.user = uint8_t(i % 16),
    e.ext = uint8_t(i % 32);
    // Keeps bits 0 and 5 of the counter, so the flags vary between events: i = 1 gives 0x01, i = 2
    // gives 0, i = 33 gives 0x21.
    e.flags = uint8_t(i & 0x21);
    parser().events.push_back(e);
  }
}

void BM_dev_events_to_json(benchmark::State& state) {
  fill_events(int(state.range(0)));
  std::string doc;
  for (auto _ : state) {
    parser().dev_events_to_json(doc);
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_dev_events_to_json)->Arg(1000)->Arg(65535)->Unit(benchmark::kMillisecond);

void BM_dev_events_to_file(benchmark::State& state) {
  fill_events(int(state.range(0)));
  std::string doc;
  for (auto _ : state) {
    parser().dev_events_to_file(doc);
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_dev_events_to_file)->Arg(1000)->Arg(65535)->Unit(benchmark::kMillisecond);

void fill_log(int n) {
  MutexLock g(http_mutex);
  parser().log_lines.clear();
  static const char* const types[] = {"ER", "MS", "WN"};
  for (int i = 0; i < n; ++i) {
    char rec[96];
    // Time in hex, type and text, parted by "::"; the first record is "5F5E1000::ER::record number
    // 0 of the device log".
    snprintf(rec, sizeof rec, "%X::%s::record number %d of the device log", 1600000000 + i * 7,
             types[i % 3], i);
    parser().log_lines.push_back(rec);
  }
}

// range(1) = 0: the whole log; otherwise one page of 20 records from the middle.
void BM_dev_log_to_json(benchmark::State& state) {
  int n = int(state.range(0));
  fill_log(n);
  bool page = state.range(1) != 0;
  std::string doc;
  for (auto _ : state) {
    parser().dev_log_to_json(doc, page ? n / 2 : 0, page ? 20 : 0);
    benchmark::DoNotOptimize(doc.data());
  }
  // A page counts as its 20 records, not n, so time spent reaching the middle of the log shows up
  // as a lower rate.
  state.SetItemsProcessed(state.iterations() * (page ? 20 : n));
}
BENCHMARK(BM_dev_log_to_json)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

// The receive step on a 1 MB stream of telemetry packets through a socketpair as the port.
void BM_read_step(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  reset_state();
  attach_dev(sv[0]);
  std::string tmt =
      "+tmt00-1.sim5\r\n+tmt01-1\r\n+tmt03-75\r\n+tmt05-1.125.\xF1\xE5\xF2\xFC\r\n+tmt06-1.1\r\n"
      "+tmt09-1,2.3\r\n+tmt10-0.1\r\n+tmt12-*15\r\n+tmt16-1600000000\r\n";
  char head[8];
  snprintf(head, sizeof head, "0%03zuL", tmt.size() + 5);
  std::string packet = "\x7E" + std::string(head) + tmt + "\x7F";
  std::string stream;
  while (stream.size() < (1u << 20)) stream += packet;
  const size_t packets = stream.size() / packet.size();
  char sink[65536];
  for (auto _ : state) {
    size_t off = 0;
    while (off < stream.size()) {
      size_t n = std::min<size_t>(32768, stream.size() - off);
      ssize_t w = send(sv[1], stream.data() + off, n, 0);
      if (w <= 0) break;
      off += size_t(w);
      for (;;) {
        int pending = 0;
        ioctl(sv[0], FIONREAD, &pending);
        if (pending == 0) break;
        read_step();
        while (recv(sv[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
      }
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(packets));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
  close_dev();
  close(sv[1]);
}
BENCHMARK(BM_read_step)->Unit(benchmark::kMillisecond);

void BM_DecryptGOST(benchmark::State& state) {
  const uint16_t n = 65518;  // with the CRC, padding and trailer: 65,528 bytes, the largest package
  std::vector<uint8_t> plain(n);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 31);
  // The checksum covers all but the last two bytes, which are overwritten with it, low byte first,
  // as in the round trip of fuzz_cry.cpp.
  uint16_t crc = CryptoKey::CRC16(plain.data(), int32_t(plain.size()) - 2);
  plain[n - 2] = uint8_t(crc & 0xFF);
  plain[n - 1] = uint8_t(crc >> 8);
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = uint8_t(i * 7 + 1);
  std::vector<uint8_t> cipher(plain);
  // EncryptGOST works in place and lengthens the data, so it needs spare room behind the n bytes;
  // the buffer is then cut to the length it returns.
  cipher.resize(n + 9);
  uint16_t t = EncryptGOST(cipher.data(), n, key);
  cipher.resize(t);
  std::vector<uint8_t> work(t), out;
  for (auto _ : state) {
    // DecryptGOST is given a writable buffer, so each pass gets a fresh copy and the ciphertext
    // stays intact. The copy is part of the measured time.
    memcpy(work.data(), cipher.data(), t);
    if (DecryptGOST(work.data(), t, key, out) == 0) state.SkipWithError("package refused");
  }
  state.SetItemsProcessed(state.iterations() * (t / 8));  // blocks
  state.SetBytesProcessed(state.iterations() * t);
}
BENCHMARK(BM_DecryptGOST)->Unit(benchmark::kMicrosecond);

}  // namespace

// What the history adds to a write of n settings: the entry with every setting and the backup
// before the first packet, two changes of state per packet (sent, then confirmed), the outcome.
// The write itself takes at least one exchange cycle (100 ms) per packet on the line;
// `share_pct` is the recording's time against that.
void BM_record_write(benchmark::State& state) {
  const int n = int(state.range(0));
  fill_store(n);
  WriteEntry entry;
  entry.kind = "configuration";
  entry.started = utc_now();
  std::map<std::string, std::string> writes;
  {
    MutexLock g(http_mutex);
    for (const auto& item : parser().cfg_map) writes[item.second.first] = item.second.second;
  }
  parser().cfg_to_file(entry.backup, false);
  for (const auto& [key, value] : writes)
    entry.settings.push_back({key, value, value + "0", "pending"});
  std::vector<CfgChunk> chunks;
  std::vector<std::string> too_long;
  cfg_write_chunks(writes, chunks, too_long);
  std::vector<std::vector<std::string>> keys;
  for (const auto& chunk : chunks) keys.push_back(chunk.keys);
  char dir[] = "/tmp/qv_bench_history_XXXXXX";
  if (!::mkdtemp(dir)) return state.SkipWithError("no temporary folder");
  History h;
  std::string error;
  if (!h.open(std::string(dir) + "/history.sqlite", error))
    return state.SkipWithError(error.c_str());
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t id = h.begin(entry);
    for (const auto& packet : keys) {
      h.set_states(id, packet, "sent");
      h.set_states(id, packet, "confirmed");
    }
    h.finish(id, "confirmed", "");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  h.close();
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["packets"] = double(chunks.size());
  // The packets and the closing EC, one cycle each at the least.
  const double line_seconds = double(chunks.size() + 1) * 0.1;
  state.counters["share_pct"] = 100.0 * seconds / double(state.iterations()) / line_seconds;
  reset_store();
}
BENCHMARK(BM_record_write)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
