#include <gtest/gtest.h>

#include <string>

#include "http/http_routes.h"

using namespace quorvane;

namespace {

// A target the row is meant to take.
std::string target_for(const Route& r) {
  const std::string query(kQueryPrefix);
  if (r.command) return query + "cmd=" + std::to_string(r.command);
  switch (r.match) {
    case Match::whole:
    case Match::contains: return query + r.name;
    case Match::starts: return query + r.name + "1";
    case Match::log_page: return query + r.name + "0&count=1";
    case Match::path: return r.name;
  }
  return "";
}

}  // namespace

// A second row for a command or a row shadowed by an earlier one would never be reached.
TEST(Routes, EveryRowIsTheOneItsTargetFinds) {
  for (const Route& r : route_table()) {
    const std::string target = target_for(r);
    SCOPED_TRACE(target);
    EXPECT_EQ(find_route(r.method, target), &r);
  }
  EXPECT_EQ(find_route(Method::get, std::string(kQueryPrefix) + "cmd=999"), nullptr);
  EXPECT_EQ(find_route(Method::post, std::string(kQueryPrefix) + "statusdevice"), nullptr);
}
