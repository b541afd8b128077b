// The firmware's console formatter: the C library's meaning for the conversions the firmware
// uses, checked byte for byte against the host's own C library where they must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

// The formatter under test, built under these names (see tests/CMakeLists.txt).
extern "C" int rover_test_printf(const char* format, ...);
extern "C" int rover_test_puts(const char* s);

namespace {
std::string captured;
}

extern "C" void rover_test_console_write_byte(unsigned char c) { captured.push_back(static_cast<char>(c)); }

namespace {

template <typename... Args>
std::string ours(const char* format, Args... args) {
    captured.clear();
    rover_test_printf(format, args...);
    return captured;
}

template <typename... Args>
std::string libc(const char* format, Args... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

TEST(ConsoleFormat, IntegersAsTheCLibraryPrintsThem) {
    for (int v : {0, 7, -7, 250, 65535, 2147483647, -2147483647 - 1}) {
        EXPECT_EQ(ours("%d cm \n\r", v), libc("%d cm \n\r", v)) << v;
        EXPECT_EQ(ours("%X", v), libc("%X", v)) << v;
        EXPECT_EQ(ours("[%5d|%-4d|%05d]", v, v, v), libc("[%5d|%-4d|%05d]", v, v, v)) << v;
    }
}

TEST(ConsoleFormat, SignExtendedBytesGiveEightHexDigits) {
    EXPECT_EQ(ours("%X", static_cast<int>(static_cast<signed char>(0x80))), "FFFFFF80");
    EXPECT_EQ(ours("%X", static_cast<int>(static_cast<signed char>(0xFF))), "FFFFFFFF");
    EXPECT_EQ(ours("%X%X%X%X", '1', '2', '.', '5'), "31322E35");
    EXPECT_EQ(ours("%X", 0), "0");
    EXPECT_EQ(ours("%X", 0x0F), "F");
}

TEST(ConsoleFormat, FloatsWithSixDecimalsRoundedAsTheCLibraryDoes) {
    const double values[] = {0.0, -0.0, 1.0000305f, 2.0f, -0.000061037019f, -2.0f, 100.5f, 65535.9375f, -32768.0,
                             0.0625, 0.0000005, 0.0000015, 0.0000025, 1e-7, 123456789.123456789, 1e20, -1e-300,
                             4.9406564584124654e-324, 1.7976931348623157e308};
    for (double v : values) EXPECT_EQ(ours("%f", v), libc("%f", v)) << v;
    EXPECT_EQ(ours("%.2f|%8.3f|%-9.1f|", 3.14159, -2.5, 0.05), libc("%.2f|%8.3f|%-9.1f|", 3.14159, -2.5, 0.05));
    EXPECT_EQ(ours("the acceleration in the x direction is %f \n\r", static_cast<double>(1.0000305f)),
              "the acceleration in the x direction is 1.000031 \n\r");
}

// Many values at once, each with the flags, widths and precisions the formatter takes: random
// bit patterns for %f (every exponent, subnormals included) and random integers.
TEST(ConsoleFormat, RandomValuesAsTheCLibraryPrintsThem) {
    std::mt19937_64 gen(20240611);
    const char* float_formats[] = {"%f", "%.0f", "%.3f", "%12.1f", "%-12.2f|", "%012.4f", "%.30f"};
    const char* int_formats[] = {"%d", "%X", "%8d|%-8X|", "%08d", "%.5d", "%02X", "%-6d|"};
    for (int i = 0; i < 3000; ++i) {
        std::uint64_t bits = gen();
        // A third of the values near 1 (the firmware's range), the rest of any exponent.
        if (i % 3 == 0) bits = (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<std::uint64_t>(1003 + bits % 40) << 52);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (v != v || v - v != 0) continue;  // nan and inf are checked above
        const char* f = float_formats[i % 7];
        ASSERT_EQ(ours(f, v), libc(f, v)) << f << " " << v;
        const int n = static_cast<int>(gen() >> (32 + gen() % 32));
        const char* g = int_formats[i % 7];
        ASSERT_EQ(ours(g, n, n), libc(g, n, n)) << g << " " << n;
    }
}

TEST(ConsoleFormat, StringsCharactersAndPercent) {
    EXPECT_EQ(ours("[LoRa -> PIC32]:\t%s", "ok\r\n"), "[LoRa -> PIC32]:\tok\r\n");
    EXPECT_EQ(ours("%c%c%%", 'o', 'k'), "ok%");
    EXPECT_EQ(ours("%.2s|%5s|%-5s|", "abcdef", "ab", "ab"), libc("%.2s|%5s|%-5s|", "abcdef", "ab", "ab"));
}

TEST(ConsolePuts, AddsOneLineFeed) {
    captured.clear();
    rover_test_puts("\r");
    EXPECT_EQ(captured, "\r\n");
    captured.clear();
    rover_test_puts("mac pause\r");
    EXPECT_EQ(captured, "mac pause\r\n");
}

}  // namespace
