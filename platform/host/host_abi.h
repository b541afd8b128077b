// The boundary between a firmware build loaded on the host (a shared object) and the host
// front-end that runs it: the services the firmware's platform layer calls, and the table of
// interrupt handlers the firmware binds to vectors. Plain C so both sides agree on layout.
#pragma once

#include <stdint.h>

extern "C" {

struct RoverHostServices {
    void* context;
    uint32_t (*sfr_read)(void* context, uint32_t addr);
    void (*sfr_write)(void* context, uint32_t addr, uint32_t value);
    uint32_t (*core_timer)(void* context);
    void (*enable_interrupts)(void* context);
    int (*current_priority)(void* context);
    void (*nop)(void* context);
    void (*idle)(void* context);
    void (*wait_core_timer)(void* context, uint32_t start, uint32_t ticks);
    // The physical address (in the chip's RAM range) under which the DMA controller reaches
    // the firmware's buffer of `bytes` bytes.
    uint32_t (*dma_address)(void* context, volatile void* buffer, uint32_t bytes);
};

struct RoverVectorBinding {
    int vector;
    int priority;  // the priority the handler is written for
    void (*handler)();
    const char* name;
};

// Exported by every host firmware build.
typedef void (*RoverHostBindFn)(const RoverHostServices* services);
typedef int (*RoverMainFn)(int argc, char** argv);

#define ROVER_HOST_BIND_SYMBOL "rover_host_bind"
#define ROVER_VECTOR_TABLE_SYMBOL "rover_vector_table"
#define ROVER_VECTOR_COUNT_SYMBOL "rover_vector_count"
// DEVCFG3..DEVCFG0, the build's configuration words (platform/pic32mx/configuration_words.cpp).
#define ROVER_CONFIGURATION_WORDS_SYMBOL "rover_configuration_words"
}
