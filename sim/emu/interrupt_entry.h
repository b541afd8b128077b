// Interrupt entry on the emulated core: Unicorn cannot raise a MIPS interrupt, so the emulator
// enters one itself at a slice boundary through a stub in its own page that does what the core
// would (EPC, then the vector's address from EBase, IntCtl.VS and Cause.IV).
#pragma once

#include "memory_map.h"

namespace sim::emu {

// Lays out the emulator's own page: the entry stub at EmuEngine::kEntryStub, and a jump to
// itself at kCallReturn and at kNeverReached.
void install_own_page(Memory& memory);

}  // namespace sim::emu
