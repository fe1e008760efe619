/*
 * Fills numbered texts with a value, writes them to the journal under the operator's name and
 * starts programs; without a journal nothing is written.
 */
#include "recstation/app/dialog_services.h"

#include "platform/launch.h"
#include "recstation/state/journal.h"
#include "recstation/state/resource_module.h"

namespace rec {

std::string format_text_number(std::string_view text, int value) {
  std::string out(text);
  const size_t at = out.find("%d");
  // Only the first "%d" is replaced; a text without one comes back unchanged.
  if (at != std::string::npos) out.replace(at, 2, std::to_string(value));
  return out;
}

void RecorderServices::journal_text(int number) const {
  if (journal) journal->WriteJournalLine(operator_name(), TextByNumber(number));
}

void RecorderServices::journal_text(int number, int value) const {
  if (journal) journal->WriteJournalLine(operator_name(), format_text_number(TextByNumber(number), value));
}

// The platform starts the program when win_exec is empty.
std::optional<int> RecorderServices::run(std::string_view command_line) const {
  return win_exec ? win_exec(command_line) : plat::win_exec(command_line);
}

}  // namespace rec
