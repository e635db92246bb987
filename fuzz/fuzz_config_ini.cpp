// CONFIG.INI import in both modes. Byte 0 chooses the mode (bit 0: template) and whether the
// store already names a model with a device template (bit 1); the rest is the file text.
// Checks: the documents built afterwards are JSON, and in configuration mode export,
// import and export again give the same file (the import reads back what it wrote).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_common.h"

using namespace quorvane;

namespace {
void make_sandbox() {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvane-fuzz-ini-XXXXXX";
  char* dir = mkdtemp(tmpl.data());
  if (!dir || chdir(dir) != 0) abort();
  mkdir("devs", 0755);
  FILE* f = fopen("devs/TESTDEV.ini", "wb");
  if (!f) abort();
  fputs("Vantrel-Conf.Korvid5.alt.core\r\nfe\r\nzn1-1\r\nrl1-3.10\r\nua1-!1.2\r\nws-a b\r\n", f);
  fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  make_sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_state();
  if (size == 0) return 0;
  bool tmpl = data[0] & 1;
  if (data[0] & 2) {
    MutexLock g(http_mutex);
    parser().cfg_map["td"] = {"td", "testdev"};
  }
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  parser().file_to_cfg(text, tmpl);

  std::string doc;
  parser().cfg_to_json(doc);
  fuzz::check_json("cfg_to_json after file_to_cfg", doc);
  parser().status_to_json(doc);
  fuzz::check_json("status_to_json after file_to_cfg", doc);
  parser().update_cfg_to_json(doc);
  fuzz::check_json("update_cfg_to_json after file_to_cfg", doc);

  std::string tmpl_file;
  parser().cfg_to_file(tmpl_file, true);
  if (tmpl) return 0;

  // Legitimate differences, not losses: a "td" line with an empty value names no model in the
  // export, so the second import derives one; a version line keeps blanks and lone CRs, which
  // the setting line it is exported as drops.
  bool xxlt_without_model = false;
  {
    MutexLock g(http_mutex);
    auto td = parser().cfg_map.find("td");
    if (td != parser().cfg_map.end() && td->second.second.empty()) return 0;
    auto sv = parser().cfg_map.find("sv");
    if (sv != parser().cfg_map.end() && sv->second.second.find_first_of("\r ") != std::string::npos)
      return 0;
    // The model is derived from every entry of the store, but the file leaves xxlt entries out:
    // when they alone kept the store from a model, the file read back names one.
    if (td == parser().cfg_map.end())
      for (const auto& entry : parser().cfg_map)
        xxlt_without_model = xxlt_without_model || entry.first.compare(0, 4, "xxlt") == 0;
  }
  std::string first, second;
  parser().cfg_to_file(first, false);
  parser().file_to_cfg(first, false);
  parser().cfg_to_file(second, false);
  if (first == second) return 0;
  // Then the second file is the first with that model's line added, and nothing else changed.
  if (xxlt_without_model) {
    std::string model;
    {
      MutexLock g(http_mutex);
      auto td = parser().cfg_map.find("td");
      if (td != parser().cfg_map.end()) model = td->second.second;
    }
    const std::string line = "\r\ntd-" + model + "\r\n";
    const size_t at = second.find(line);
    if (!model.empty() && at != std::string::npos &&
        std::string(second).erase(at + 2, line.size() - 2) == first)
      return 0;
  }
  fuzz::fail("cfg_to_file -> file_to_cfg -> cfg_to_file changed the file",
             first + "\n--- became ---\n" + second);
}
