// The shared library opens the driver when it is loaded and closes it when
// it is unloaded.
#include "pcimem/library.h"

namespace {

__attribute__((constructor)) void pcimem_attach() { pcimem::load(); }
__attribute__((destructor)) void pcimem_detach() { pcimem::unload(); }

}  // namespace
