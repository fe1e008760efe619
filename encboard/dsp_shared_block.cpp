// The shared block's layout is checked at compile time by its header; this
// unit makes the library compile those checks even before any other unit
// includes it.
#include "encboard/dsp_shared_block.h"
