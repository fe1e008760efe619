// Fuzz target of the operator record, the registry value other programs write:
// the input's first byte splits it into the stored value and a typed
// password. A value of any size is either refused or read as exactly what a
// record of those rights and that password would hold, and a record made
// from a password always takes that password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "recstation/app/operator_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = std::min<size_t>(data[0], size - 1);
  const uint8_t* value = data + 1;
  const std::string_view password(reinterpret_cast<const char*>(data + 1 + cut), size - 1 - cut);
  const auto r = rec::OperatorRecord::parse(value, cut);
  if (r) {
    if (cut != rec::kOperatorRecordSize) std::abort();
    const auto back = r->bytes();
    for (size_t i = 0; i < back.size(); ++i)
      if (back[i] != value[i]) std::abort();
    (void)rec::PasswordMatches(*r, password);
  } else if (cut == rec::kOperatorRecordSize) {
    std::abort();
  }
  const auto made = rec::MakeOperatorRecord(0x3FF, password);
  if (!rec::PasswordMatches(made, password)) std::abort();
  return 0;
}
