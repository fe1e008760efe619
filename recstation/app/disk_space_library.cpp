/*
 * Binds the disk space DLL at run time and hands it out behind the DiskSpaceLibrary interface.
 * When the DLL or one of its three functions is not found, the caller gets an object whose calls
 * do nothing, so it needs no null check.
 */
#include <memory>

#include "platform/dll_names.h"
#include "recstation/app/main_seams.h"

namespace rec {
namespace {

class NoDiskSpaceLibrary final : public DiskSpaceLibrary {
 public:
  void Space_InitDll(int32_t, uint8_t, int32_t, int16_t) override {}
  void Space_EraseLongTimeFile() override {}
  void Space_UnInitDll() override {}
};

class BoundDiskSpaceLibrary final : public DiskSpaceLibrary {
 public:
  // The library's own signatures: the calls go through pointers of exactly
  // these types.
  using InitFn = int32_t(uint32_t, uint8_t, uint32_t, uint16_t);
  using EraseFn = int32_t();
  using VoidFn = void();
  BoundDiskSpaceLibrary(std::unique_ptr<plat::Module> m, InitFn* i, EraseFn* e, VoidFn* u)
      : module_(std::move(m)), init_(i), erase_(e), uninit_(u) {}
  void Space_InitDll(int32_t mask, uint8_t del, int32_t reserve, int16_t circular) override {
    // The casts keep the bits and change only the type: a mask of -1 arrives as 0xFFFFFFFF. The
    // result is dropped, as the interface returns nothing.
    init_(static_cast<uint32_t>(mask), del, static_cast<uint32_t>(reserve), static_cast<uint16_t>(circular));
  }
  void Space_EraseLongTimeFile() override { erase_(); }
  void Space_UnInitDll() override { uninit_(); }

 private:
  // Owned here because the three pointers lead into the loaded module.
  std::unique_ptr<plat::Module> module_;
  InitFn* init_;
  EraseFn* erase_;
  VoidFn* uninit_;
};

}  // namespace

std::unique_ptr<DiskSpaceLibrary> LoadDiskSpaceLibrary() {
  auto m = plat::Module::load("Diskreclaim.DLL");
  if (m) {
    auto* i = reinterpret_cast<BoundDiskSpaceLibrary::InitFn*>(m->symbol("Space_InitDll"));
    auto* e = reinterpret_cast<BoundDiskSpaceLibrary::EraseFn*>(m->symbol("Space_EraseLongTimeFile"));
    auto* u = reinterpret_cast<BoundDiskSpaceLibrary::VoidFn*>(m->symbol("Space_UnInitDll"));
    // All three or none: a partly bound library would call through a null pointer.
    if (i && e && u) return std::make_unique<BoundDiskSpaceLibrary>(std::move(m), i, e, u);
  }
  return std::make_unique<NoDiskSpaceLibrary>();
}

}  // namespace rec
