/*
 * Turns the quoted port list into paths, looks each one up in sysfs and writes what it finds as
 * JSON. ports_to_json calls identify_port for each path, which finds the USB device directory by
 * name and reads one small file per field. No lookup is kept, so every call reads the tree anew;
 * the root override is the one state that lasts between calls, and it has no lock. A missing file
 * or directory gives empty text, not an error.
 */
#include "link/port_info.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "util/utils.h"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// The root set by set_sysfs_root; empty: the environment's choice.
std::string& root_override() {
  static std::string root;
  return root;
}

// One sysfs attribute: its first line, at most 255 bytes; empty when missing.
std::string attribute(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name, std::ios::binary);
  if (!in) return "";
  char buf[256];
  // A file shorter than the buffer puts the stream in a failed state, which is expected: gcount
  // still tells how much came. "1a2b\n" gives 5 bytes, cut below to "1a2b".
  in.read(buf, sizeof buf - 1);
  std::string text(buf, static_cast<size_t>(in.gcount()));
  size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

// The name becomes a single path component below class/tty; a "..", or a slash, would lead the
// lookup elsewhere.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The USB device directory above /class/tty/<name>/device: the first ancestor that has an
// idVendor (a ttyUSB sits below the interface, a ttyACM is the interface itself).
fs::path usb_device_dir(const fs::path& root, const std::string& name) {
  if (!plain_name(name)) return {};
  std::error_code ec;
  // Resolving the links first makes parent_path climb the real device tree instead of the class
  // directory.
  fs::path dev = fs::canonical(root / "class" / "tty" / name / "device", ec);
  if (ec) return {};
  const fs::path top = fs::canonical(root, ec);
  if (ec) return {};
  // The root is canonical too, so the comparison can match; the root itself is not searched.
  for (fs::path d = dev; d != top && d.has_relative_path(); d = d.parent_path()) {
    if (fs::exists(d / "idVendor", ec)) return d;
  }
  return {};
}

}  // namespace

std::vector<std::string> port_paths(const std::string& com) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < com.size(); ++i) {
    if (com[i] != '"') continue;
    // A backslash skips two characters, so an escaped quote does not end the text.
    size_t end = i + 1;
    while (end < com.size() && com[end] != '"') end += com[end] == '\\' ? size_t{2} : size_t{1};
    // A text without its closing quote is dropped.
    if (end >= com.size()) break;
    paths.push_back(json_unescape_full(com.substr(i + 1, end - i - 1)));
    // Resumes at the closing quote, which the loop's increment passes, so it cannot open another
    // text.
    i = end;
  }
  return paths;
}

void set_sysfs_root(const std::string& root) { root_override() = root; }

std::string sysfs_root() {
  if (!root_override().empty()) return root_override();
  const char* env = std::getenv("QUORVANE_SYSFS_ROOT");
  return env != nullptr && *env != '\0' ? env : "/sys";
}

PortIdentity identify_port(const std::string& path) {
  PortIdentity id;
  id.path = path;
  const fs::path root = sysfs_root();
  fs::path dir = usb_device_dir(root, fs::path(path).filename().string());
  // A link in /dev (udev's or a demo's) names the kernel's device only through its target.
  std::error_code ec;
  if (dir.empty() && fs::is_symlink(path, ec)) {
    fs::path target = fs::canonical(path, ec);
    if (!ec) dir = usb_device_dir(root, target.filename().string());
  }
  if (dir.empty()) return id;
  id.vendor = attribute(dir, "manufacturer");
  id.product = attribute(dir, "product");
  id.serial = attribute(dir, "serial");
  id.vid = attribute(dir, "idVendor");
  id.pid = attribute(dir, "idProduct");
  return id;
}

std::string ports_to_json(const std::vector<std::string>& paths) {
  std::string out = "{\"result\":{\"ports\":[";
  bool first = true;
  for (const std::string& p : paths) {
    const PortIdentity id = identify_port(p);
    if (!first) out += ",";
    first = false;
    const std::pair<const char*, const std::string*> items[] = {
        {"path", &id.path},     {"vendor", &id.vendor}, {"product", &id.product},
        {"serial", &id.serial}, {"vid", &id.vid},       {"pid", &id.pid}};
    out += "{";
    for (size_t i = 0; i < std::size(items); ++i) {
      if (i) out += ",";
      out += "\"";
      out += items[i].first;
      out += "\":\"";
      json_escape_full_append(out, *items[i].second);
      out += "\"";
    }
    out += "}";
  }
  out += "]}}";
  return out;
}

}  // namespace quorvane
