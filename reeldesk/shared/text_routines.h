// Small text routines the playback program's units share.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace reeldesk {

// 1-based position of the n-th occurrence of pattern counted from the left
// (letters compared without regard to case, overlapping matches counted), or
// -1 when there is none.
int PosNthFromLeft(std::string_view text, std::string_view pattern, int n);
// 1-based start position of the n-th occurrence counted from the right, or -1.
int PosNthFromRight(std::string_view text, std::string_view pattern, int n);
// "yyyy-mm-dd hh:nn:ss"; any character may stand between year, month and day
// ("/" and "." parse alike). nullopt when the text is not a valid date-time.
std::optional<plat::LocalTime> ParseDateTimeText(std::string_view text);
// The program's string-table text with that number (at most 199 characters),
// or an empty text.
std::string LoadResText(int id);

// Helpers on texts the search and the timeline compare.
std::string upper(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool all_digits(std::string_view s);
// True for a real calendar date given as yyyymmdd.
bool is_date_folder_name(std::string_view s);

}  // namespace reeldesk
