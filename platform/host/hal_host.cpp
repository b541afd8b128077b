// Platform layer of a host firmware build: every platform call goes to the services the host
// front-end bound at load time, and the vector table tells the front-end which handler
// serves which vector. Compiled into each firmware shared object; runs in whatever context
// the firmware calls it from.
#include "host_abi.h"
#include "interrupt_vectors.h"
#include "platform.h"

namespace {
RoverHostServices g_services{};
}

extern "C" {

__attribute__((visibility("default"))) void rover_host_bind(const RoverHostServices* services) {
    g_services = *services;
}

uint32_t platform_sfr_read(uint32_t addr) { return g_services.sfr_read(g_services.context, addr); }
void platform_sfr_write(uint32_t addr, uint32_t value) { g_services.sfr_write(g_services.context, addr, value); }
uint32_t platform_core_timer() { return g_services.core_timer(g_services.context); }
void platform_enable_interrupts() { g_services.enable_interrupts(g_services.context); }
int platform_current_priority() { return g_services.current_priority(g_services.context); }
void platform_nop() { g_services.nop(g_services.context); }
void platform_idle() { g_services.idle(g_services.context); }
uint32_t platform_dma_address(volatile void* buffer, uint32_t bytes) {
    return g_services.dma_address(g_services.context, buffer, bytes);
}
void platform_wait_core_timer(uint32_t start, uint32_t ticks) {
    g_services.wait_core_timer(g_services.context, start, ticks);
}

#define ROVER_BIND_VECTOR(vector, priority, handler) {vector, priority, handler, #handler},
__attribute__((visibility("default"))) extern const RoverVectorBinding rover_vector_table[] = {
    ROVER_INTERRUPT_VECTORS(ROVER_BIND_VECTOR)};
#undef ROVER_BIND_VECTOR
__attribute__((visibility("default"))) extern const int rover_vector_count =
    sizeof(rover_vector_table) / sizeof(rover_vector_table[0]);
}
