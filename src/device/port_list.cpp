// The list of serial ports offered to the page: the adapters' device nodes below /dev.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device/dev_parser.h"
#include "util/utils.h"

std::atomic<const char*> port_list_dir{"/dev"};

// What "ls /dev/*USB* /dev/*ACM*" prints, made without a process: every name with "USB" or
// "ACM" in it (hidden names excluded, like a glob does), once per pattern it matches, sorted
// by bytes. A directory is left out: it is never a port.
void StatusDevice::get_ports() {
  com.clear();
  const std::string dir = port_list_dir.load();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.') continue;
    const int hits = (std::strstr(name, "USB") != nullptr) + (std::strstr(name, "ACM") != nullptr);
    if (hits == 0) continue;
    const std::string path = dir + "/" + name;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    found.insert(found.end(), size_t(hits), path);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  for (const std::string& path : found) {
    if (!com.empty()) com += ",";
    com += '"';
    json_escape_full_append(com, path);
    com += '"';
  }
}
