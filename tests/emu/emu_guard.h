// The skip every emulator test on the firmware images starts with: where the emulator was not
// built (ROVER_EMULATOR=OFF) or the cross build is off (no images), the
// test says so and is skipped, never passed.
#pragma once

#include <gtest/gtest.h>

#include "engines/engine_factory.h"

#if defined(ROVER_EMU_CROSS_IMAGES)
#define ROVER_EMU_IMAGES_SKIP()
#else
#define ROVER_EMU_IMAGES_SKIP() GTEST_SKIP() << "the cross build is off (ROVER_CROSS=OFF): there are no images to run"
#endif

#define REQUIRE_EMULATED_IMAGES()                                                               \
    do {                                                                                        \
        if (!sim::emulator_available()) GTEST_SKIP() << sim::emulator_unavailable_reason();     \
        ROVER_EMU_IMAGES_SKIP();                                                                \
    } while (0)
