// The configuration words of this build (configuration_words.h) in boot flash at
// 0xBFC02FF0..FFC, placed by the linker script; nothing of the firmware reads them at run time.
// The host build of the firmware carries the same array, from which the bench's host engine
// takes its clocks.
#include "configuration_words.h"

namespace {
#if defined(ROVER_DEBUG_LINK)
constexpr rover_configuration::Words kWords = rover_configuration::kDebug;
#else
constexpr rover_configuration::Words kWords = rover_configuration::kProduction;
#endif
}  // namespace

// Lowest address first: DEVCFG3 ... DEVCFG0.
extern "C" {
__attribute__((section(".config_words"), used, visibility("default"))) extern const uint32_t rover_configuration_words[4] = {
    kWords.devcfg3, kWords.devcfg2, kWords.devcfg1, kWords.devcfg0};
}
