// Which adapter is behind each serial port: the USB names and ids the kernel shows in sysfs.
#pragma once
#include <string>
#include <vector>

namespace quorvane {

struct PortIdentity {
  std::string path;
  std::string vendor;   // manufacturer string
  std::string product;  // product string
  std::string serial;
  std::string vid;  // idVendor, four hex digits
  std::string pid;  // idProduct
};

// The paths of a port list as the status record holds it: quoted JSON texts joined by ",".
std::vector<std::string> port_paths(const std::string& com);

// Root of the sysfs tree: QUORVANE_SYSFS_ROOT from the environment, else "/sys".
// Tests point it at a fake tree; an empty text goes back to the environment's choice.
void set_sysfs_root(const std::string& root);
std::string sysfs_root();

// Fields stay empty where the port has no USB device above it (a pseudo-terminal, ttyS0).
PortIdentity identify_port(const std::string& path);

// {"result":{"ports":[{"path":..,"vendor":..,"product":..,"serial":..,"vid":..,"pid":..},..]}}
std::string ports_to_json(const std::vector<std::string>& paths);

}  // namespace quorvane
