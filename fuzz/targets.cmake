# The fuzz targets, one per fuzz/fuzz_<name>.cpp: the libFuzzer build (fuzz/CMakeLists.txt) and
# the replay tests (fuzz/replay.cmake) both build this list.
set(QUORVANE_FUZZ_TARGETS serial pk7 http configset config_ini cfg_roundtrip cry text secrets)
