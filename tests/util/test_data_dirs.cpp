#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "device/dev_parser.h"
#include "http/http_answers.h"
#include "http/http_routes.h"
#include "util/captured_out.h"
#include "util/data_dirs.h"

using namespace quorvane;

namespace {

namespace fs = std::filesystem;

void put_file(const fs::path& name, const std::string& text) {
  if (name.has_parent_path()) fs::create_directories(name.parent_path());
  std::ofstream(name, std::ios::binary) << text;
}

std::string body_of(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// An empty working directory and an "installed" data directory beside it.
class DataDirs : public testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    char tmpl[] = "/tmp/quorvane_data_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "work");
    fs::current_path(root_ / "work");
    installed_ = (root_ / "share").string();
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(root_);
    js_dir = "js";
    devs_dir = "devs";
  }
  fs::path old_, root_;
  std::string installed_;
};

}  // namespace

TEST_F(DataDirs, WorkingDirectoryFirstEachOnItsOwn) {
  struct Case {
    const char* what;
    bool js, devs;
    bool js_is_file;  // a plain file named js is no interface
    bool js_is_link;  // nor a link, which could lead anywhere
  } cases[] = {
      {"both here", true, true, false, false},     {"neither here", false, false, false, false},
      {"only js here", true, false, false, false}, {"only devs here", false, true, false, false},
      {"js is a file", false, true, true, false},  {"js is a link", false, true, false, true},
  };
  fs::create_directory("elsewhere");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("js");
    fs::remove_all("devs");
    if (c.js) fs::create_directory("js");
    if (c.js_is_file) put_file("js", "");
    if (c.js_is_link) fs::create_directory_symlink("elsewhere", "js");
    if (c.devs) fs::create_directory("devs");
    find_data_dirs(installed_);
    EXPECT_EQ(js_dir, c.js ? "js" : installed_ + "/js");
    EXPECT_EQ(devs_dir, c.devs ? "devs" : installed_ + "/devs");
  }
}

// Started where there is neither js/ nor devs/: the page, its files and the templates come from
// the installed copy, while error.log is still written in the working directory.
TEST_F(DataDirs, InstalledCopyServedWhileWrittenFilesStayInTheWorkingDirectory) {
  put_file(root_ / "share/js/index.html", "<p>installed</p>");
  put_file(root_ / "share/js/app.css", "p{}");
  put_file(root_ / "share/devs/ABC.ini", "[main]\r\n");
  find_data_dirs(installed_);

  std::ostringstream page, css, tmpl, status;
  route_get("/", page);
  EXPECT_EQ(body_of(page.str()), "<p>installed</p>");
  EXPECT_TRUE(serve_static("/app.css", css));
  EXPECT_EQ(body_of(css.str()), "p{}");
  const std::string cmd1 = "/tuning/device?id=-1&cmd=1&devtype=abc";
  route_get(cmd1, tmpl);
  EXPECT_EQ(body_of(tmpl.str()), json_ok);
  EXPECT_EQ(parser().status(), Status::loaded_offline);

  // The disk listing's lister sends its complaints to error.log.
  CapturedOut cap;
  route_get("/tuning/device?id=-1&getdisk", status);
  cap.take();
  EXPECT_TRUE(fs::exists("error.log"));
  EXPECT_FALSE(fs::exists(root_ / "share/error.log"));
  EXPECT_FALSE(fs::exists("js") || fs::exists("devs"));
}
