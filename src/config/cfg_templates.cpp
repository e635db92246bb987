#include "config/cfg_templates.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "util/utils.h"

namespace quorvane {

namespace fs = std::filesystem;

std::vector<std::string> template_models(const std::string& dir) {
  std::vector<std::string> models;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // The template command reads no link, so none is offered.
    if (p.extension() != ".ini" || it->symlink_status(ec).type() != fs::file_type::regular ||
        it->file_size(ec) == 0 || ec)
      continue;
    const std::string model = p.stem().string();
    bool upper = !model.empty() && model.find("..") == std::string::npos &&
                 std::none_of(model.begin(), model.end(),
                              [](unsigned char c) { return std::islower(c) != 0; });
    if (upper) models.push_back(model);
  }
  std::sort(models.begin(), models.end());
  return models;
}

std::string templates_to_json(const std::vector<std::string>& models) {
  std::string out = "{\"result\":{\"models\":[";
  for (size_t i = 0; i < models.size(); ++i) {
    // The comma goes before each name but the first, so an empty list gives "[]".
    if (i) out += ",";
    out += "\"";
    json_escape_full_append(out, models[i]);
    out += "\"";
  }
  out += "]}}";
  return out;
}

}  // namespace quorvane
