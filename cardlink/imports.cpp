/*
 * Loads the encoder-board, video server and physical-memory libraries in turn, then looks up each
 * listed export and stores its address in a local table. The import lists in the header drive the
 * lookups, so field names and export names stay matched. Only a complete table reaches the caller,
 * together with the module handles that keep its addresses valid.
 */
#include "cardlink/imports.h"

#include "platform/dll_names.h"

namespace cardlink {
namespace {

template <class F>
bool resolve(const plat::Module& m, const char* library, const char* name, F& slot,
             std::string* error) {
  // Nothing checks the export's real signature: the cast takes the type from the import list, so a
  // wrong type there still compiles.
  slot = reinterpret_cast<F>(m.symbol(name));
  if (slot != nullptr) return true;
  if (error != nullptr) *error = std::string(library) + " lacks " + name;
  return false;
}

}  // namespace

bool bind_imports(Imports& out, std::vector<std::unique_ptr<plat::Module>>& held,
                  std::string* error) {
  Imports got;
  std::string why;
  auto enc = plat::Module::load(kEncboardLibrary, &why);
  if (!enc) {
    if (error != nullptr) *error = std::string("cannot load ") + kEncboardLibrary + ": " + why;
    return false;
  }
  auto vid = plat::Module::load(kVidhostLibrary, &why);
  if (!vid) {
    if (error != nullptr) *error = std::string("cannot load ") + kVidhostLibrary + ": " + why;
    return false;
  }
  auto kz = plat::Module::load(kKzioLibrary, &why);
  if (!kz) {
    if (error != nullptr) *error = std::string("cannot load ") + kKzioLibrary + ": " + why;
    return false;
  }
  bool ok = true;
// Once one lookup fails, ok keeps the later ones from running, so the error names the first
// missing export.
#define CARDLINK_BIND(lib_var, part, library)                                     \
  [&](auto name, auto& slot) {                                                    \
    if (ok) ok = resolve(*lib_var, library, name, slot, error);                   \
  }
  auto bind_enc = CARDLINK_BIND(enc, enc, kEncboardLibrary);
  auto bind_vid = CARDLINK_BIND(vid, vid, kVidhostLibrary);
  auto bind_kz = CARDLINK_BIND(kz, kz, kKzioLibrary);
#undef CARDLINK_BIND
// ChannelOpen, for example, becomes bind_enc("ChannelOpen", got.enc.ChannelOpen).
#define CARDLINK_BIND_ENC(name, type) bind_enc(#name, got.enc.name);
#define CARDLINK_BIND_VID(name, type) bind_vid(#name, got.vid.name);
#define CARDLINK_BIND_KZ(name, type) bind_kz(#name, got.kz.name);
  CARDLINK_ENCBOARD_IMPORTS(CARDLINK_BIND_ENC)
  CARDLINK_VIDHOST_IMPORTS(CARDLINK_BIND_VID)
  CARDLINK_KZIO_IMPORTS(CARDLINK_BIND_KZ)
#undef CARDLINK_BIND_ENC
#undef CARDLINK_BIND_VID
#undef CARDLINK_BIND_KZ
  if (!ok) return false;
  out = got;
  held.push_back(std::move(enc));
  held.push_back(std::move(vid));
  held.push_back(std::move(kz));
  return true;
}

}  // namespace cardlink
