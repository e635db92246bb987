# The fuzz targets built with the normal compiler and linked with a small driver instead of
# libFuzzer (fuzz/replay_main.cpp): each target's kept regression inputs and seed corpus run as
# an ordinary test, in the sanitizer builds as well. Included by tests/CMakeLists.txt.
find_path(QUORVANE_NLOHMANN_JSON nlohmann/json.hpp)
if(NOT QUORVANE_NLOHMANN_JSON)
  message(WARNING "nlohmann/json.hpp not found (scripts/deps.sh installs it): no fuzz replay tests")
  return()
endif()

include(${CMAKE_SOURCE_DIR}/fuzz/targets.cmake)
foreach(t ${QUORVANE_FUZZ_TARGETS})
  add_executable(replay_${t} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${t}.cpp
                             ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_include_directories(replay_${t} PRIVATE ${QUORVANE_NLOHMANN_JSON})
  target_link_libraries(replay_${t} PRIVATE quorvane_core)
  set(inputs)
  foreach(dir regressions corpus)
    if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/${dir}/${t})
      list(APPEND inputs ${CMAKE_SOURCE_DIR}/fuzz/${dir}/${t})
    endif()
  endforeach()
  if(inputs)
    add_test(NAME fuzz_replay_${t} COMMAND replay_${t} ${inputs})
    set_tests_properties(fuzz_replay_${t} PROPERTIES LABELS "unit;fuzz-replay" TIMEOUT 300)
  endif()
endforeach()
