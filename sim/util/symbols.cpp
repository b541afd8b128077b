/*
 * Turns a function name into its symbol: setup becomes _Z5setupv.
 */
#include "symbols.h"

namespace sim::util {

std::string mangled_void_function(std::string_view name) {
    return "_Z" + std::to_string(name.size()) + std::string(name) + "v";
}

}  // namespace sim::util
