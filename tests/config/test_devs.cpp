// The device templates under devs/ against the device type table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "cfg_test_util.h"
#include "config/cfg_templates.h"
#include "config/dev_types.h"
#include "device/dev_parser.h"
#include "util/utils.h"

using namespace quorvane;

namespace {

// Three steps up from tests/config/test_devs.cpp lead to the project root.
const std::filesystem::path kRoot =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();

std::string read_template(const std::string& name) {
  std::string text;
  // ASSERT cannot be used in a function that returns a value, so a failed read is recorded and the
  // text comes back empty; callers that depend on it check for that.
  EXPECT_TRUE(read_file((kRoot / "devs" / (name + ".ini")).c_str(), text)) << name;
  return text;
}

// Each model name once, with its first row.
std::vector<const K_Image_Device*> models() {
  std::vector<const K_Image_Device*> rows;
  std::set<std::string> seen;
  // insert reports true only for a new name, so the 115 rows shrink to 105 and a repeated name
  // keeps its earliest type.
  for (const auto& row : g_K_Image_Device)
    if (seen.insert(row.name).second) rows.push_back(&row);
  return rows;
}

}  // namespace

TEST(DeviceTemplates, OneLoadableTemplatePerModel) {
  // One parser serves all models, so each import must fully replace the one before; leftover keys
  // would break the size and export checks below.
  DevParser p;
  for (const auto* row : models()) {
    std::string text = read_template(row->name);
    ASSERT_FALSE(text.empty());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("Vantrel-Conf.Korvid5.alt.core ver.", 0), 0u) << row->name;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    p.file_to_cfg(text, false);
    EXPECT_EQ(p.cfg_map.at("td").second, row->name);
    EXPECT_EQ(p.cfg_map.at("vc").second, row->type);
    EXPECT_FALSE(p.device_status.modem.empty());
    EXPECT_EQ(p.cfg_writes.size(), p.cfg_map.size()) << row->name << ": defaults are in the file";
    // Loaded and exported again, a template is the same file, less the empty password lines.
    std::string again, want = text;
    p.cfg_to_file(again, false);
    for (const char* empty : {"ks2-\r\n", "ks1-\r\n"})
      if (size_t at = want.find(empty); at != std::string::npos) want.erase(at, std::strlen(empty));
    EXPECT_TRUE(again == want) << row->name;
  }
}

TEST(DeviceTemplates, StructureMatchesTheSignature) {
  DevParser p;
  for (const auto* row : models()) {
    p.file_to_cfg(read_template(row->name), false);
    // Without the stored name and type, reconstruct_td has only the remaining keys to recognise
    // the model by.
    p.cfg_map.erase("td");
    p.cfg_map.erase("vc");
    bool found = p.reconstruct_td();
    if (row->signature == 0) {
      EXPECT_FALSE(found) << row->name << " looks like " << p.cfg_map["td"].second;
    } else {
      ASSERT_TRUE(found) << row->name;
      // Models can share a signature, so the expected name is that of the earliest row carrying
      // it, not always this row's own.
      EXPECT_EQ(p.cfg_map.at("td").second, get_from_stamp(row->signature)) << row->name;
    }
  }
}

TEST(DeviceTemplates, TemplateImportTakesTheModelsKeys) {
  auto old = std::filesystem::current_path();
  // The working directory belongs to the whole process, so the old one is saved and put back
  // before the checks.
  std::filesystem::current_path(kRoot);
  DevParser from, to;
  from.file_to_cfg(read_template("FZ_100"), false);
  std::string tmpl;
  from.cfg_to_file(tmpl, true);
  to.file_to_cfg(read_template("FZ_100"), false);
  // The full import left all its keys pending; clearing them means the checks below see only what
  // the template import adds.
  to.cfg_writes.clear();
  to.file_to_cfg(tmpl + "zz1-1\r\n", true);  // a key the model does not have
  std::filesystem::current_path(old);
  // cfg_map uses padded keys, hence zz001, while cfg_writes below keeps the plain spelling.
  EXPECT_EQ(to.cfg_map.count("zz001"), 0u);
  EXPECT_EQ(to.cfg_writes.count("xxad1"), 1u);
  EXPECT_EQ(to.cfg_writes.at("xxad1"), "192.168.0.0");
  EXPECT_EQ(to.cfg_writes.count("ua1"), 0u);
  EXPECT_GT(to.cfg_writes.size(), 20u);
}

TEST(DeviceTemplates, GeneratorOutputIsCommitted) {
  // Skipped, not failed, on machines without this interpreter.
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  std::string cmd = "/usr/bin/python3 " + (kRoot / "tools" / "gen_devs.py").string() + " --check";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "run tools/gen_devs.py and commit devs/";
}

TEST(DeviceTemplates, ListHoldsWhatTheTemplateCommandCanLoad) {
  char tmpl[] = "/tmp/quorvane_devs_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  for (const char* name :
       {"MX_10.ini", "CT_8.ini", "ct_9.ini", "EMPTY.ini", "NOTES.txt", "CT_2.INI"}) {
    std::FILE* f = std::fopen((dir / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (std::strcmp(name, "EMPTY.ini") != 0) std::fputs("[Main]\n", f);
    std::fclose(f);
  }
  std::filesystem::create_directory(dir / "SUB.ini");
  std::filesystem::create_symlink(dir / "CT_8.ini", dir / "LINK.ini");  // never read through
  EXPECT_EQ(template_models(dir.string()), (std::vector<std::string>{"CT_8", "MX_10"}));
  EXPECT_EQ(templates_to_json(template_models(dir.string())),
            "{\"result\":{\"models\":[\"CT_8\",\"MX_10\"]}}");
  EXPECT_TRUE(template_models((dir / "missing").string()).empty());
  std::filesystem::remove_all(dir);

  // Every committed template is offered.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(kRoot / "devs"))
    files += e.path().extension() == ".ini";
  const std::vector<std::string> real = template_models((kRoot / "devs").string());
  EXPECT_EQ(real.size(), files);
  EXPECT_TRUE(std::is_sorted(real.begin(), real.end()));
}
