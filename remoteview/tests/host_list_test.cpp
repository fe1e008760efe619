// The host list's checks and edits, the choice of a host entry, and the
// patrol list's rows.
#include <gtest/gtest.h>

#include "remoteview/app/host_list.h"

using namespace remoteview;

namespace {

// Sets the four fields the checks and the choice depend on and leaves the others at their
// defaults.
HostEntry host(const std::string& name, const std::string& h, const std::string& ip, bool find = false) {
  HostEntry e;
  e.name = name;
  e.host = h;
  e.ip = ip;
  e.find = find;
  return e;
}

TEST(RemoteviewHostList, RowChecks) {
  const std::vector<HostEntry> rows = {host("Gate", "gate-dvr", ""), host("Yard", "", "10.0.0.9")};
  struct {
    // -1 stands for a new row, any other value is the index of the row being edited, which the
    // duplicate check leaves out: row 0 may keep "Gate", row 1 may not take it.
    int editing;
    HostEntry row;
    const char* message;
  } cases[] = {
      {-1, host("", "h", ""), "服务器不能为空"},
      {-1, host("New", "", ""), "主机名称或IP地址不能同时为空"},
      {-1, host("New", "", "10.0..1"), "IP地址输入错误"},
      {-1, host("Gate", "x", ""), "服务器名称己经存在！"},
      {0, host("Gate", "x", ""), ""},  // editing a row and keeping its own name
      {1, host("Gate", "x", ""), "服务器名称己经存在！"},
      {-1, host("New", "", "10.0.0.1"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(check_host_row(rows, c.editing, c.row), c.message) << c.row.name;
}

TEST(RemoteviewHostList, AddDeleteAndStore) {
  // One blank row is what an empty list looks like. It stores as nothing, and the first entry
  // added replaces it, so the size is still 1 after adding A.
  std::vector<HostEntry> rows = {HostEntry{}};
  EXPECT_TRUE(host_rows_to_store(rows).empty());
  add_host_row(rows, host("A", "a", ""));
  ASSERT_EQ(rows.size(), 1u);
  add_host_row(rows, host("B", "b", ""));
  add_host_row(rows, host("C", "c", ""));
  // Removes B from A, B, C, so C moves up to index 1.
  delete_host_row(rows, 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].name, "C");
  EXPECT_EQ(host_rows_to_store(rows).size(), 2u);
}

TEST(RemoteviewHostList, ARegisteredEntryGivesItsHostNameForLookup) {
  // Both entries have a host name and an address, so the find flag alone decides: Shop gives its
  // name, Home its address.
  const std::vector<HostEntry> rows = {host("Shop", "shop-dvr", "10.0.0.5", true), host("Home", "home", "10.0.0.6")};
  auto c = choose_host(rows, "Shop", HostEntry{});
  EXPECT_EQ(c.typed, "shop-dvr");
  EXPECT_TRUE(c.registered);
  c = choose_host(rows, "Home", HostEntry{});
  EXPECT_EQ(c.typed, "10.0.0.6");
  EXPECT_FALSE(c.registered);
  // No entry of that name: the previous choice stays.
  c = choose_host(rows, "Gone", rows[1]);
  EXPECT_EQ(c.typed, "10.0.0.6");
}

TEST(RemoteviewPatrolList, DeletingTheOnlyRowEmptiesIt) {
  // The first row added fills the blank one, the second is appended. Deleting then removes a row
  // while another remains, but only blanks the last, so the list stays at one row or more.
  std::vector<PatrolRow> rows = {PatrolRow{"", "", "", "", ""}};
  add_patrol_row(rows, PatrolRow{"2026-12-14", "08:00:00", "08:30:00", "10.0.0.1", "2"});
  ASSERT_EQ(rows.size(), 1u);
  add_patrol_row(rows, PatrolRow{"2026-12-15", "08:00:00", "08:30:00", "10.0.0.1", "3"});
  ASSERT_EQ(rows.size(), 2u);
  delete_patrol_row(rows, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].camera, "3");
  delete_patrol_row(rows, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].date.empty());
}

}  // namespace
