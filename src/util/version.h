// The program's version.
#pragma once

namespace quorvane {

// The one version number is the project's, set in CMakeLists.txt.
inline constexpr const char* kVersion = QUORVANE_VERSION;

}  // namespace quorvane
