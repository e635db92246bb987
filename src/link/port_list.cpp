// The list of serial ports offered to the page: the adapters' device nodes below /dev.
#include "link/port_list.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "util/utils.h"

namespace quorvane {

std::atomic<const char*> port_list_dir{"/dev"};

namespace {

// What "ls /dev/*USB* /dev/*ACM*" prints, made without a process: every name with "USB" or
// "ACM" in it (hidden names excluded, like a glob does), once per pattern it matches, sorted
// by bytes. A directory is left out: it is never a port.
std::string scan(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {};
  std::vector<std::string> found;
  while (const dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.') continue;
    const int hits = (std::strstr(name, "USB") != nullptr) + (std::strstr(name, "ACM") != nullptr);
    if (hits == 0) continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    found.insert(found.end(), size_t(hits), path);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  std::string com;
  for (const std::string& path : found) {
    if (!com.empty()) com += ",";
    com += '"';
    json_escape_full_append(com, path);
    com += '"';
  }
  return com;
}

// The page polls the list several times a second while it waits for an adapter; reading the
// whole directory each time would cost more than the rest of the status query. A directory's
// change time moves whenever a name is added or removed, so an unchanged one gives the last
// list. A change less than 100 ms before the scan is not trusted: the clock that stamps it is
// coarse (a tick of a few milliseconds), and a second change in the same tick would not show.
struct Cache {
  std::mutex lock;
  std::string dir;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  bool trusted = false;
  std::string com;
} cache;

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::string list_ports() {
  const std::string dir = port_list_dir.load();
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return {};
  std::lock_guard<std::mutex> g(cache.lock);
  if (cache.trusted && cache.dir == dir && cache.dev == st.st_dev && cache.ino == st.st_ino &&
      same_time(cache.mtime, st.st_mtim))
    return cache.com;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string com = scan(dir);
  cache.dir = dir;
  cache.dev = st.st_dev;
  cache.ino = st.st_ino;
  cache.mtime = st.st_mtim;
  const int64_t age_ms = (int64_t(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                         (int64_t(now.tv_nsec) - st.st_mtim.tv_nsec) / 1000000;
  cache.trusted = age_ms >= 100;
  cache.com = com;
  return com;
}

}  // namespace quorvane
