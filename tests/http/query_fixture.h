// Shared set-up for the query tests: a clean device state, an empty command queue and a
// private working directory.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "device/dev_parser.h"
#include "http/http_answers.h"
#include "http/http_disks.h"
#include "http/http_parser.h"
#include "http/http_routes.h"
#include "http/http_server.h"
#include "link/engine.h"
#include "link/queue_to_dev.h"
#include "shell/main.h"

namespace quorvane {

// Every packet waiting in the command queue, oldest first; the queue is left empty.
inline std::vector<std::string> drain_queue() {
  std::vector<std::string> out;
  for (;;) {
    uint64_t n = 0;
    std::vector<uint8_t> p = queue.get(n);
    if (n == 0) break;
    out.emplace_back(p.begin(), p.end());
    queue.pop();
  }
  return out;
}

inline std::string body_of(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

inline bool is_json_answer(const std::string& response) {
  return response.find("Content-Type: application/javascript; charset=utf-8\r\n") !=
         std::string::npos;
}

inline std::string port_error() {
  return std::string("{\"result\":\"error\",\"description\":\"") + err_con_port + "\"}";
}

// What the disk listing reports while a test runs.
inline std::vector<std::string> g_listed_mounts;
inline std::vector<std::string> listed_mounts() { return g_listed_mounts; }

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorvane_query_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    reset_state();
    set_mount_lister(nullptr);
  }
  void TearDown() override {
    set_mount_lister(nullptr);
    reset_state();
    if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd_;
    std::filesystem::remove_all(dir_);
  }

  // Runs one GET target through the dispatcher and returns the whole response.
  static std::string get(const std::string& target) {
    std::ostringstream s;
    route_get(target, s);
    return s.str();
  }

  void put_file(const std::string& name, const std::string& text) {
    std::filesystem::path p = std::filesystem::path(dir_) / name;
    std::filesystem::create_directories(p.parent_path());
    FILE* f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  // A directory below the working directory that the disk listing reports as a mounted USB disk.
  std::string listed_disk(const std::string& name) {
    const std::string disk = dir_ + "/" + name;
    std::filesystem::create_directories(disk);
    g_listed_mounts = {"/somewhere/else", disk};
    set_mount_lister(listed_mounts);
    return disk;
  }

  static std::string slurp(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
      for (int c = fgetc(f); c != EOF; c = fgetc(f)) text.push_back(static_cast<char>(c));
      fclose(f);
    }
    return text;
  }

  std::string dir_, old_cwd_;
};

}  // namespace quorvane
