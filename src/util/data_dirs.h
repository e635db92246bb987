// Where the web interface and the device templates are read from.
#pragma once
#include <string>

namespace quorvane {

// The installed data directory, fixed at build time (it holds js/ and devs/).
extern const char* const kInstalledDataDir;

// "js" and "devs" of the working directory, or their installed copies. Set at start-up, before
// the exchange thread runs, and read-only afterwards.
extern std::string js_dir;
extern std::string devs_dir;

// Takes js/ and devs/ each from the working directory when it is there, else from `installed`.
void find_data_dirs(const std::string& installed = kInstalledDataDir);

}  // namespace quorvane
