// Load and unload of the PCI access library: the shared library runs them
// when it is loaded and unloaded; tests that link the library's code
// statically call them around each case.
#pragma once

namespace pcimem {

// Opens the driver; false (logged once) when it is missing, and every call
// then fails. A second load while open does nothing.
bool load();
// Stops the interrupt-hook threads (by their flags, joined) and closes the
// driver.
void unload();

}  // namespace pcimem
