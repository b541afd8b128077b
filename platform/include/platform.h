// The few services the firmware needs from whatever it runs on: register access, the core
// timer, the processor's interrupt state, the main loop's idle hook and the busy-wait hook.
// On the chip (ROVER_TARGET_PIC32MX) they are inline instructions; on the host they are
// provided by the host front-end of the virtual chip. Callable from any context.
#pragma once

#include <stdint.h>

#if defined(ROVER_TARGET_PIC32MX)

// The register at addr as the load or store reaches it. A constant address is split into an
// upper part (a lui that nearby accesses share) and the signed 16-bit offset the load or store
// carries itself: one instruction per access. The empty asm keeps the compiler from folding
// the two back into one constant, which it would build in full for every access (lui, ori,
// then the access at offset 0). Other addresses are used as they are.
__attribute__((always_inline)) inline volatile uint32_t* platform_sfr_pointer(uint32_t addr) {
    if (!__builtin_constant_p(addr)) return reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(addr));
    const uint32_t upper = (addr + 0x8000u) & 0xFFFF0000u;
    uintptr_t base = upper;
    __asm__("" : "+r"(base));
    return reinterpret_cast<volatile uint32_t*>(base + static_cast<int32_t>(addr - upper));
}
__attribute__((always_inline)) inline uint32_t platform_sfr_read(uint32_t addr) {
    return *platform_sfr_pointer(addr);
}
__attribute__((always_inline)) inline void platform_sfr_write(uint32_t addr, uint32_t value) {
    *platform_sfr_pointer(addr) = value;
}
// CP0 Count (register 9, select 0): counts at half the system clock.
inline uint32_t platform_core_timer() {
    uint32_t count;
    __asm__ volatile("mfc0 %0, $9, 0" : "=r"(count));
    return count;
}
// Sets Status.IE.
inline void platform_enable_interrupts() {
    __asm__ volatile("ei\n\tehb" ::: "memory");
}
// The processor's running priority: Status.IPL (bits 12:10).
inline int platform_current_priority() {
    uint32_t status;
    __asm__ volatile("mfc0 %0, $12, 0" : "=r"(status));
    return static_cast<int>((status >> 10) & 7u);
}
// One superscalar no-operation (sll $0, $0, 1).
inline void platform_nop() {
    __asm__ volatile("ssnop");
}
// Physical address of a RAM buffer of `bytes` bytes that the DMA controller writes.
inline uint32_t platform_dma_address(volatile void* buffer, uint32_t bytes) {
    (void)bytes;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)) & 0x1FFFFFFFu;
}
// Called once per main-loop pass; nothing to do on the chip.
inline void platform_idle() {}
// Called once per pass of a busy-wait on the core timer; nothing to do on the chip.
inline void platform_wait_core_timer(uint32_t, uint32_t) {}

#else

extern "C" {
uint32_t platform_sfr_read(uint32_t addr);
void platform_sfr_write(uint32_t addr, uint32_t value);
uint32_t platform_core_timer();
void platform_enable_interrupts();
int platform_current_priority();
void platform_nop();
// Physical address under which the DMA controller of the virtual chip reaches this RAM buffer
// of `bytes` bytes (the bench maps it to the buffer itself).
uint32_t platform_dma_address(volatile void* buffer, uint32_t bytes);
// Lets simulated time move on to the next scheduled event when a main-loop pass found
// nothing to do.
void platform_idle();
// Called once per pass of a busy-wait that ends when Count - start reaches ticks (modulo 2^32)
// or when a flag that only scheduled events and interrupt handlers change is seen: lets
// simulated time move on to the earlier of that moment and the next scheduled event, taking
// the interrupts due there. The caller still reads Count and its flag as before.
void platform_wait_core_timer(uint32_t start, uint32_t ticks);
}

#endif
