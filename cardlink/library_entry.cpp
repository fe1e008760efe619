// The shared library's one export and its load and unload. Loading binds the
// imports by name; when one is missing the table stays empty and says why, so
// that a caller's binding of any ordinal fails as an unresolved import does.
#include "cardlink/library.h"

extern "C" {
__attribute__((visibility("default")))
CardlinkOrdinalTable Cardlink_Ordinal_Table = {0, nullptr, "the library is not loaded"};
}

namespace {

__attribute__((constructor)) void cardlink_load() {
  if (cardlink::load_library()) {
    uint32_t count = 0;
    const CardlinkOrdinal* entries = cardlink::ordinal_entries(&count);
    Cardlink_Ordinal_Table = CardlinkOrdinalTable{count, entries, ""};
  } else {
    Cardlink_Ordinal_Table =
        CardlinkOrdinalTable{0, nullptr, cardlink::lib().load_error.c_str()};
  }
}

__attribute__((destructor)) void cardlink_unload() {
  Cardlink_Ordinal_Table = CardlinkOrdinalTable{0, nullptr, "the library is not loaded"};
  cardlink::unload_library();
}

}  // namespace
