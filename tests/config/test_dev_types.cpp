/*
 * Guards the device type table and its two lookups, by type text and by signature. The table is
 * searched by content but also indexed by position, and some names and signatures occur in more
 * than one row, so row order is part of its contract. The tests therefore fix the order, the
 * permitted duplicates and the name patterns; adding or moving a row means updating the expected
 * lists and counts here.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "config/dev_types.h"

using namespace quorvane;

namespace {

std::string name_of(int type) { return get_from_vc(std::to_string(type)); }

bool in(int t, int lo, int hi) { return t >= lo && t <= hi; }

// Bytes 2..4 of a name, or "" for names too short to carry a group.
std::string group_of(const std::string& name) {
  // Skips the first byte and takes the next three, so at least four are needed.
  return name.size() >= 4 ? name.substr(1, 3) : std::string();
}

}  // namespace

TEST(DeviceTypes, NamesAreUpperCaseCatalogueTextsSharedOnlyByThePairs) {
  // Maps a later type to the earlier one whose name it repeats: 2 must carry the name of 0.
  const std::map<int, int> pairs = {{2, 0},     {4, 1},     {50, 49},   {167, 160}, {168, 161},
                                    {169, 162}, {170, 163}, {171, 164}, {172, 165}, {173, 166}};
  std::set<std::string> types, names;
  std::map<std::string, int> first_type;
  for (const auto& row : g_K_Image_Device) {
    EXPECT_TRUE(types.insert(row.type).second) << "type twice: " << row.type;
    std::string n = row.name;
    ASSERT_FALSE(n.empty()) << row.type;
    for (char c : n)
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c)) ||
                  std::isdigit(static_cast<unsigned char>(c)) || c == '_')
          << n;
    names.insert(n);
    int t = std::stoi(row.type);
    auto it = first_type.find(n);
    // First sight of a name in row order. A type listed in pairs must not get here, since its name
    // should already have appeared.
    if (it == first_type.end()) {
      first_type[n] = t;
      EXPECT_EQ(pairs.count(t), 0u) << "type " << t << " should share a name";
    } else {
      auto p = pairs.find(t);
      ASSERT_NE(p, pairs.end()) << n << " used by " << it->second << " and " << t;
      EXPECT_EQ(p->second, it->second) << t;
    }
  }
  // 115 rows less the ten that repeat a name.
  EXPECT_EQ(names.size(), 105u);
  for (const char* m : g_lm128_models) EXPECT_EQ(names.count(m), 0u) << m;
}

// Bytes 2 to 4 of the name have to identify these models: types 128 and 129 share one group, the
// listed ranges use exactly two others, and no row outside them, nor any entry of g_lm128_models,
// may use one of the three.
TEST(DeviceTypes, ThreeByteGroupsSelectThePasswordDefaults) {
  const std::string g128 = group_of(name_of(128));
  std::set<std::string> family;
  for (const auto& row : g_K_Image_Device) {
    int t = std::stoi(row.type);
    std::string n = row.name;
    if (t == 128 || t == 129) {
      EXPECT_GE(n.size(), 5u);
      EXPECT_EQ(group_of(n), g128);
    } else if (in(t, 100, 108) || in(t, 110, 117) || in(t, 120, 127) || in(t, 176, 186)) {
      EXPECT_GE(n.size(), 5u);
      family.insert(group_of(n));
    }
  }
  ASSERT_EQ(family.size(), 2u);
  EXPECT_EQ(family.count(g128), 0u);
  std::set<std::string> reserved = family;
  reserved.insert(g128);

  // Here 120 to 129 is one range, because the group of 128 and 129 is reserved as well.
  auto outside = [](int t) {
    return !(in(t, 100, 108) || in(t, 110, 117) || in(t, 120, 129) || in(t, 176, 186));
  };
  for (const auto& row : g_K_Image_Device) {
    if (!outside(std::stoi(row.type))) continue;
    EXPECT_EQ(reserved.count(group_of(row.name)), 0u) << row.name;
  }
  for (const char* m : g_lm128_models) EXPECT_EQ(reserved.count(group_of(m)), 0u) << m;
}

TEST(DeviceTypes, RowsAreInTableOrder) {
  const std::string order =
      "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 26, 20, 17, 21, 25, 27, 28, "
      "18, 22, 23, 29, 40, 49, 50, 51, 53, 54, 55, 56, 57, 58, 70, 71, 74, 75, 84, 85, 86, 87, 88, "
      "89, 90, 91, 92, 93, 94, 95, 100, 101, 102, 103, 104, 105, 106, 107, 108, 176, 177, 178, "
      "110, 111, 112, 113, 114, 115, 116, 117, 179, 180, 181, 182, 120, 121, 122, 123, 124, 125, "
      "126, 127, 183, 184, 185, 186, 128, 129, 140, 141, 142, 145, 146, 147, 148, 149, 160, 161, "
      "162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173";
  std::string got;
  for (const auto& row : g_K_Image_Device) got += (got.empty() ? "" : ", ") + std::string(row.type);
  // Rows do not run in type order (18 comes after 28), so a row sorted into its numeric place
  // would fail here.
  EXPECT_EQ(got, order);
}

TEST(DeviceTypes, LookupByTypeNumberIsExact) {
  EXPECT_EQ(name_of(0), name_of(2));
  // Position and type differ: type 18 sits at index 25.
  EXPECT_EQ(get_from_vc("18"), g_K_Image_Device[25].name);
  EXPECT_EQ(std::string(g_K_Image_Device[25].type), "18");
  // Types are matched as text, not as numbers, so "05" and " 5" miss, and a miss gives an empty
  // string.
  for (const char* miss : {"30", "", "05", " 5", "5 "}) EXPECT_EQ(get_from_vc(miss), "") << miss;
  EXPECT_EQ(get_from_vc("186"), g_K_Image_Device[90].name);
}

TEST(DeviceTypes, LookupBySignatureGivesTheEarliestRow) {
  EXPECT_EQ(get_from_stamp(200964), name_of(0));
  // With equal names, the check above could not tell type 0 from type 5.
  EXPECT_NE(name_of(5), name_of(0));
  EXPECT_EQ(get_from_stamp(69892), name_of(1));
  EXPECT_EQ(get_from_stamp(201732), name_of(84));
  EXPECT_EQ(get_from_stamp(201736), name_of(85));
  EXPECT_EQ(get_from_stamp(201744), name_of(86));
  EXPECT_EQ(get_from_stamp(463108), name_of(3));
  EXPECT_EQ(get_from_stamp(4657412), name_of(8));
  // A signature of 0 marks a row that has none, so looking up 0 must not return the first such
  // row.
  EXPECT_EQ(get_from_stamp(0), "");
  EXPECT_EQ(get_from_stamp(1), "");
  int with_signature = 0;
  for (const auto& row : g_K_Image_Device) with_signature += row.signature != 0;
  EXPECT_EQ(with_signature, 23);
}
