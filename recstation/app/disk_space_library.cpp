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
  using InitFn = void(int32_t, uint8_t, int32_t, int16_t);
  using VoidFn = void();
  BoundDiskSpaceLibrary(std::unique_ptr<plat::Module> m, InitFn* i, VoidFn* e, VoidFn* u)
      : module_(std::move(m)), init_(i), erase_(e), uninit_(u) {}
  void Space_InitDll(int32_t mask, uint8_t del, int32_t reserve, int16_t circular) override {
    init_(mask, del, reserve, circular);
  }
  void Space_EraseLongTimeFile() override { erase_(); }
  void Space_UnInitDll() override { uninit_(); }

 private:
  std::unique_ptr<plat::Module> module_;
  InitFn* init_;
  VoidFn* erase_;
  VoidFn* uninit_;
};

}  // namespace

std::unique_ptr<DiskSpaceLibrary> LoadDiskSpaceLibrary() {
  auto m = plat::Module::load("Diskreclaim.DLL");
  if (m) {
    auto* i = reinterpret_cast<BoundDiskSpaceLibrary::InitFn*>(m->symbol("Space_InitDll"));
    auto* e = reinterpret_cast<BoundDiskSpaceLibrary::VoidFn*>(m->symbol("Space_EraseLongTimeFile"));
    auto* u = reinterpret_cast<BoundDiskSpaceLibrary::VoidFn*>(m->symbol("Space_UnInitDll"));
    if (i && e && u) return std::make_unique<BoundDiskSpaceLibrary>(std::move(m), i, e, u);
  }
  return std::make_unique<NoDiskSpaceLibrary>();
}

}  // namespace rec
