// The source tree and the demo run with js/ and devs/ in the working directory; an installed
// bridge is started anywhere and falls back on its own copies. The files it writes (error.log,
// browser.log, exports) stay where they are: only these two are looked up.
#include "util/data_dirs.h"

#include <sys/stat.h>

namespace quorvane {

const char* const kInstalledDataDir = QUORVANE_DATA_DIR;

std::string js_dir = "js";
std::string devs_dir = "devs";

// A link in the working directory is not taken: its files are only read below a real folder.
static std::string pick(const char* name, const std::string& installed) {
  struct stat st;
  if (lstat(name, &st) == 0 && S_ISDIR(st.st_mode)) return name;
  return installed + "/" + name;
}

void find_data_dirs(const std::string& installed) {
  js_dir = pick("js", installed);
  devs_dir = pick("devs", installed);
}

}  // namespace quorvane
