#include <gtest/gtest.h>

#include <thread>

#include "cfg_test_util.h"
#include "device/dev_parser.h"

using namespace quorvane;

// The exchange thread stores lines while the interface reads, edits, exports and imports.
TEST(CfgThreads, PacketsAndQueriesInterleave) {
  DevParser p;
  p.set_status(Status::idle);
  std::thread panel([&p] {
    for (int i = 0; i < 300; ++i)
      p.parse_cfg(cfg_body("zn" + std::to_string(i % 40) + "-1.2\r\nss1-\"A\".1\r\nbc-9"), 5);
  });
  std::string out;
  size_t reported = 0;
  for (int i = 0; i < 100; ++i) {
    p.cfg_to_json(out);
    p.update_cfg_to_json(out);
    reported += out.size();
    p.json_to_cfg("{\"config\":[{\"key\":\"ua1\",\"subvalues\":[{\"value\":\"5\",\"index\":1}]}]}");
    p.cfg_to_file(out, i % 2);
    if (i % 10 == 0) p.file_to_cfg(out, false);
  }
  panel.join();
  p.update_cfg_to_json(out);
  EXPECT_GT(reported, 0u);
  EXPECT_EQ(p.cfg_lines_done.load(), 900);
}
