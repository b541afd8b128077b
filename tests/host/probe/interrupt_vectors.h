// The host probe module's vector list, in the firmware's X(vector, priority, handler) form:
// the host platform layer builds the probe's dispatch table from it (it stands in for the
// firmware's own list, which this directory shadows on the probe's include path).
#pragma once

#define ROVER_INTERRUPT_VECTORS(X) X(8, 3, probe_timer_event)

#if !defined(__ASSEMBLER__)
extern "C" void probe_timer_event();
#endif
