/*
 * Keeps the host and patrol lists that the dialogs edit as plain vectors, changed in place. A
 * candidate host row goes through check_host_row before add_host_row, and host_rows_to_store gives
 * what is to be saved. An empty list may appear as one blank row, so the add, store and patrol
 * functions treat that row as no entry.
 */
#include "remoteview/app/host_list.h"

#include "remoteview/app/launch_line.h"

namespace remoteview {

std::string check_host_row(const std::vector<HostEntry>& rows, int editing, const HostEntry& row) {
  if (row.name.empty()) return "服务器不能为空";
  if (row.host.empty() && row.ip.empty()) return "主机名称或IP地址不能同时为空";
  if (!row.ip.empty() && !is_ip_string(row.ip)) return "IP地址输入错误";
  // The row being edited is skipped so that it can keep its own name. Names match by exact text.
  for (size_t i = 0; i < rows.size(); ++i)
    if (int(i) != editing && rows[i].name == row.name) return "服务器名称己经存在！";
  return "";
}

void add_host_row(std::vector<HostEntry>& rows, const HostEntry& row) {
  if (rows.size() == 1 && rows[0].name.empty())
    rows[0] = row;
  else
    rows.push_back(row);
}

void delete_host_row(std::vector<HostEntry>& rows, int index) {
  if (index < 0 || size_t(index) >= rows.size()) return;
  rows.erase(rows.begin() + index);
}

std::vector<HostEntry> host_rows_to_store(const std::vector<HostEntry>& rows) {
  if (rows.size() == 1 && rows[0].name.empty()) return {};
  return rows;
}

HostChoice choose_host(const std::vector<HostEntry>& rows, const std::string& name, const HostEntry& previous) {
  HostChoice c;
  c.entry = previous;
  for (const auto& r : rows) {
    if (r.name == name) {
      c.entry = r;
      break;
    }
  }
  // A registered entry gives its host name for look-up; others prefer the IP and use the host name
  // only when the IP is empty.
  if (c.entry.find) {
    c.typed = c.entry.host;
    c.registered = true;
  } else {
    c.typed = c.entry.ip.empty() ? c.entry.host : c.entry.ip;
  }
  return c;
}

void add_patrol_row(std::vector<PatrolRow>& rows, const PatrolRow& row) {
  if (!rows.empty() && rows.back().date.empty())
    rows.back() = row;
  else
    rows.push_back(row);
}

void delete_patrol_row(std::vector<PatrolRow>& rows, int index) {
  if (index < 0 || size_t(index) >= rows.size()) return;
  if (rows.size() == 1) {
    rows[0] = PatrolRow{"", "", "", "", ""};
    return;
  }
  rows.erase(rows.begin() + index);
}

}  // namespace remoteview
