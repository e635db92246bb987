// The list of serial ports offered to the page: the adapters' device nodes below /dev.
#pragma once
#include <atomic>
#include <string>

namespace quorvane {

// Directory the port list is made from ("/dev"); tests point it at their own.
extern std::atomic<const char*> port_list_dir;

// The ports as the status record holds them: quoted JSON texts joined by ","; empty when the
// directory cannot be read.
std::string list_ports();

}  // namespace quorvane
