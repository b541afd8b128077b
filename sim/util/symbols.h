// Symbol names of C++ functions as the compilers of this project give them (the Itanium C++
// ABI's name mangling, used by GCC and Clang for the host and for the MIPS images alike), so
// that a function the firmware defines in C++ can be found by its source name in a host
// module's or an image's symbol table.
#pragma once

#include <string>
#include <string_view>

namespace sim::util {

// The symbol of a function `void name()` in the global namespace: _Z<length of name><name>v.
std::string mangled_void_function(std::string_view name);

}  // namespace sim::util
