// The rules behind the server-choice dialogs: the host list's row checks and
// edits, the choice of a host entry by name, and the patrol list's rows.
#pragma once
#include <string>
#include <vector>

#include "remoteview/app/settings.h"

namespace remoteview {

// The message a host-list row is refused with, or "" when it is accepted.
// `editing` is the row being edited (-1 when a row is added).
std::string check_host_row(const std::vector<HostEntry>& rows, int editing, const HostEntry& row);
// Adds a row: into the only row when it is empty, else at the end.
void add_host_row(std::vector<HostEntry>& rows, const HostEntry& row);
// Deletes a row: the rows below move up.
void delete_host_row(std::vector<HostEntry>& rows, int index);
// What "确定" stores: no rows when the only row is empty.
std::vector<HostEntry> host_rows_to_store(const std::vector<HostEntry>& rows);

// The list face's "确定": the typed text and registered mark a host entry
// gives. The entries are searched by name from the first; when none matches
// the previous choice stays.
struct HostChoice {
  HostEntry entry;
  std::string typed;
  bool registered = false;
};
HostChoice choose_host(const std::vector<HostEntry>& rows, const std::string& name, const HostEntry& previous);

// Patrol rows: appended into the last row when its date is empty; deleting
// the only row empties it instead.
void add_patrol_row(std::vector<PatrolRow>& rows, const PatrolRow& row);
void delete_patrol_row(std::vector<PatrolRow>& rows, int index);

}  // namespace remoteview
