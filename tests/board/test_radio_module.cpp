// The LoRa radio module and the ground station on a real virtual chip: commands fed as the
// rover's UART2 would send them, answers read byte by byte out of U2RXREG with their exact
// arrival times.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "board/ground_station.h"
#include "board/radio_module.h"
#include "board/timeline.h"
#include "chip/chip.h"
#include "support/addresses.h"

namespace {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kSecond;
using sim::Time;

namespace map = sim::regmap;
using support::reg::uart;
constexpr std::uint32_t U2MODE = uart(2, map::uart::MODE), U2STA = uart(2, map::uart::STA),
                        U2RXREG = uart(2, map::uart::RXREG), U2BRG = uart(2, map::uart::BRG);
constexpr std::uint32_t ON = map::uart::MODE_ON, BRGH = map::uart::MODE_BRGH, URXEN = map::uart::STA_URXEN,
                        URXDA = map::uart::STA_URXDA;

// Compared byte for byte. It is 36 characters, so with CR LF the line is 38 bytes and takes about
// 6.6 ms at 57600 baud.
constexpr std::string_view kVersion = "RoverLink 1.0.5 Nov 06 2018 10:45:27";
// A symbol lasts 2^12 / 125000 s = 32.768 ms. Receive windows are given in these units.
constexpr Time kSymbol = 32'768 * kMicrosecond;          // SF12, 125 kHz
// 25.25 symbols: 12.25 for the preamble of 8 and the sync part, 13 for header, payload and CRC.
// 25.25 x 32.768 ms = 827.392 ms.
constexpr Time kAirOneByte = 827'392 * kMicrosecond;     // SF12, 125 kHz, CR 4/5, CRC, 1 byte

// End of the module's k-th byte of a back-to-back burst at 57600 baud, from the burst start.
constexpr Time module_bytes(std::int64_t k) { return k * 10 * kSecond / 57600; }

struct Line {
    Time first;  // arrival of its first byte
    Time end;    // arrival of its line feed
    std::string text;
};

// Two clocks of slightly different rate meet here: commands are paced by the chip's own UART2 bit
// time (17.2 us), answers by the module's 57600 baud. Times after a command are therefore counted
// from the returned line feed in module_bytes(), never in UART2 bit times.
class Bench {
public:
    Bench() {
        // The module's serial line into UART2's receiver, as the world wires it.
        radio.set_sink([this](std::uint8_t byte, double baud) { chip.uart2.receive(byte, baud); });
        chip.write32(U2BRG, 42);  // 10 MHz / (4 x 43): 58140 baud, as the rover sets it
        // BRGH selects four clocks per bit, the factor 4 in the rate above. The rate must be set
        // before bytes() is used, since that paces itself by bit_time().
        chip.write32(U2MODE, ON | BRGH);
        chip.write32(U2STA, URXEN);
    }
    // Guards each test that uses the bench: if drain() ever came too late and the receive FIFO
    // overflowed, the missing bytes would fail the test here even when its own checks passed.
    ~Bench() { EXPECT_EQ(chip.uart2.bytes_lost_to_overrun(), 0u); }

    Time now() const { return chip.now(); }

    // Runs the world to `t`, taking every byte out of the receive FIFO as it arrives.
    void run_until(Time t) {
        while (chip.sched.run_next(t)) drain();
        // The loop ends once no event is due by t, which can leave the clock at the last event.
        // This takes it on to exactly t, so that sums such as lf + x hold.
        chip.advance_to(t);
    }
    void run_for(Time dt) { run_until(now() + dt); }

    // The rover sends `text` CR LF at its own UART2 rate, one byte every 10 bit times;
    // returns the time of the line feed, when the module takes the command.
    Time command(std::string_view text) { return bytes(std::string(text) + "\r\n"); }
    // The wait comes before the byte is handed over, because a byte counts as received at the end
    // of its stop bit. "mac pause" with CR LF is 11 bytes, or 110 bit times, about 1.9 ms. Answers
    // arriving meanwhile are still collected, since the wait goes through run_for().
    Time bytes(const std::string& data) {
        for (char c : data) {
            run_for(10 * chip.uart2.bit_time());
            radio.from_host(static_cast<std::uint8_t>(c));
        }
        return now();
    }

    std::string received() const {
        std::string s;
        for (const auto& [t, c] : rx) s += c;
        return s;
    }

    // Splits rx at line feeds. Bytes after the last line feed are left out, so a half-received
    // answer does not show up here; received() does include them.
    std::vector<Line> lines() const {
        std::vector<Line> out;
        Line cur{};
        bool open = false;
        for (const auto& [t, c] : rx) {
            if (!open) cur = Line{t, 0, ""};
            open = true;
            cur.text += c;
            if (c == '\n') {
                cur.end = t;
                if (cur.text.size() >= 2 && cur.text[cur.text.size() - 2] == '\r') {
                    cur.text.resize(cur.text.size() - 2);
                } else {
                    // A marker rather than a silent pass: a line that ends in a bare line feed
                    // then fails the comparison with the expected text.
                    cur.text += "<no CR>";
                }
                out.push_back(cur);
                open = false;
            }
        }
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Line& l : lines()) out.push_back(l.text);
        return out;
    }

    // Looks for an exact match at any time in the run, so a negative check means the entry was not
    // made at all, not just that it is missing at one moment.
    bool timeline_has(std::string_view source, std::string_view text) const {
        for (const auto& e : timeline.entries()) {
            if (e.source == source && e.text == text) return true;
        }
        return false;
    }

    // The order is needed for construction: radio uses chip.sched and timeline, and ground uses
    // radio as well.
    sim::Chip chip;
    sim::Timeline timeline;
    sim::RadioModule radio{chip.sched, timeline};
    sim::GroundStation ground{chip.sched, radio, timeline};
    std::vector<std::pair<Time, char>> rx;

private:
    // Reading U2RXREG takes one byte out of the FIFO, and URXDA stays set while more are waiting.
    // The stamp is an exact arrival time only because run_until() calls this after each single
    // event.
    void drain() {
        while (chip.read32(U2STA) & URXDA) rx.emplace_back(now(), static_cast<char>(chip.read32(U2RXREG)));
    }
};

using Lines = std::vector<std::string>;

TEST(RadioModule, BootSendsTheVersionLineAfterItsStartTimeBackToBack) {
    Bench b;
    // Starting at 5 ms rather than 0 shows that the start-up time counts from boot() and not from
    // the beginning of the simulation.
    b.run_until(5 * kMillisecond);
    const Time t0 = b.now();
    b.radio.boot();
    // The command is complete about 1.9 ms after boot(), well inside the 100 ms start-up. It must
    // leave no answer and, as checked at the end, no timeline entry either.
    b.command("mac pause");  // still starting: not heard
    b.run_until(t0 + sim::RadioModule::kBootTime);
    EXPECT_TRUE(b.rx.empty());
    b.run_for(kSecond);

    ASSERT_EQ(b.texts(), Lines{std::string(kVersion)});
    ASSERT_EQ(b.rx.size(), kVersion.size() + 2);
    for (std::size_t k = 0; k < b.rx.size(); ++k) {
        SCOPED_TRACE(k);
        // Byte k is complete (k + 1) x 10 bit times after the line starts, so the first one
        // arrives 174 us after the 100 ms. A gap between any two bytes would shift the rest.
        EXPECT_EQ(b.rx[k].first, t0 + 100 * kMillisecond + module_bytes(static_cast<std::int64_t>(k) + 1));
    }
    EXPECT_TRUE(b.timeline_has("radio", "radio -> rover: " + std::string(kVersion)));
    EXPECT_FALSE(b.timeline_has("radio", "rover -> radio: mac pause"));
}

TEST(RadioModule, ResetReturnsSettingsToPowerUpValues) {
    Bench b;
    b.command("radio set pwr 20");
    b.command("radio set sf sf7");
    // Gives both "ok" lines time to leave. A reset cuts off whatever is still being sent, and they
    // would be missing below.
    b.run_for(10 * kMillisecond);
    b.radio.boot();
    // Covers the 100 ms start-up and the 6.6 ms of the version line; a command sent during
    // start-up would not be heard.
    b.run_for(200 * kMillisecond);
    b.command("radio get pwr");
    b.command("radio get sf");
    b.run_for(10 * kMillisecond);
    EXPECT_EQ(b.texts(), (Lines{"ok", "ok", std::string(kVersion), "2", "sf12"}));
}

// The bytes whose stop bit ended before the reset reach the host; the one on the wire and the
// rest of the answer are lost, and the version line follows after the module's start-up.
TEST(RadioModule, ResetCutsAnAnswerOnTheLine) {
    Bench b;
    const Time lf = b.command("sys get ver");
    EXPECT_EQ(b.radio.bytes_pending(), kVersion.size() + 2);
    // Five whole bytes plus half of the sixth, so that the reset falls in the middle of a byte on
    // the wire.
    const Time reset = lf + module_bytes(5) + module_bytes(1) / 2;
    b.run_until(reset);
    b.radio.boot();
    EXPECT_EQ(b.radio.bytes_pending(), 0u);
    b.run_for(kSecond);

    EXPECT_EQ(b.received(), std::string(kVersion.substr(0, 5)) + std::string(kVersion) + "\r\n");
    // 5 bytes of the cut answer and 38 of the version line: 43. The sixth byte must not turn up
    // even in part.
    ASSERT_EQ(b.rx.size(), 5 + kVersion.size() + 2);
    EXPECT_EQ(b.rx[4].first, lf + module_bytes(5));
    EXPECT_EQ(b.rx[5].first, reset + sim::RadioModule::kBootTime + module_bytes(1));
    EXPECT_EQ(b.rx.back().first, reset + sim::RadioModule::kBootTime + module_bytes(kVersion.size() + 2));
}

TEST(RadioModule, RunsBeforeFirstBootAndAnswersAtTheLineFeed) {
    Bench b;
    const Time lf = b.command("mac pause");
    b.run_for(10 * kMillisecond);
    ASSERT_EQ(b.texts(), Lines{"4294967245"});
    const std::vector<Line> lines = b.lines();
    EXPECT_EQ(lines[0].first, lf + module_bytes(1));
    // Ten digits and CR LF make 12 bytes, so the line feed arrives 12 byte times, about 2.08 ms,
    // after the command's own.
    EXPECT_EQ(lines[0].end, lf + module_bytes(12));
    EXPECT_TRUE(b.timeline_has("radio", "rover -> radio: mac pause"));
    EXPECT_TRUE(b.timeline_has("radio", "radio -> rover: 4294967245"));
}

TEST(RadioModule, AnswersEachCommand) {
    struct Case {
        std::string command;
        std::string answer;
    };
    // Several rows sit on a limit: the watchdog takes the full 32 bits, so 4294967295 passes and
    // one more is refused. "radio tx" wants whole bytes in hex, which rules out "1" and "0G", and
    // 512 digits are 256 bytes, too many for a packet. Spaces are significant too: a doubled or
    // trailing one spoils the command.
    const Case cases[] = {
        {"mac pause", "4294967245"},
        {"sys get ver", std::string(kVersion)},
        {"radio get sf", "sf12"},
        {"radio get bw", "125"},
        {"radio get cr", "4/5"},
        {"radio get pwr", "2"},
        {"radio get wdt", "15000"},
        {"radio get prlen", "8"},
        {"radio get crc", "on"},
        {"radio get mod", "lora"},
        {"radio rxstop", "ok"},
        {"radio set wdt 0", "ok"},
        {"radio set wdt 4294967295", "ok"},
        {"radio set wdt 4294967296", "invalid_param"},
        {"radio set sf sf7", "ok"},
        {"radio set sf sf13", "invalid_param"},
        {"radio set sf 12", "invalid_param"},
        {"radio set bw 500", "ok"},
        {"radio set bw 200", "invalid_param"},
        {"radio set cr 4/8", "ok"},
        {"radio set cr 4/9", "invalid_param"},
        {"radio set prlen 6", "ok"},
        {"radio set crc off", "ok"},
        {"radio set crc yes", "invalid_param"},
        {"radio get freq", "invalid_param"},
        {"", "invalid_param"},
        {"hello", "invalid_param"},
        {"mac  pause", "invalid_param"},
        {"mac pause ", "invalid_param"},
        {"radio rx", "invalid_param"},
        {"radio rx -1", "invalid_param"},
        {"radio rx 65536", "invalid_param"},
        {"radio rx 1x", "invalid_param"},
        {"radio tx", "invalid_param"},
        {"radio tx 1", "invalid_param"},
        {"radio tx 0G", "invalid_param"},
        {"radio tx " + std::string(512, '0'), "invalid_param"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // A new bench per row, because some commands change settings that later rows read back at
        // their power-up values.
        Bench b;
        b.command(c.command);
        b.run_for(20 * kMillisecond);
        EXPECT_EQ(b.texts(), Lines{c.answer});
    }
}

TEST(RadioModule, SettingTakesEffectForGet) {
    struct Case {
        const char* set;
        const char* get;
        const char* value;
    };
    const Case cases[] = {{"radio set sf sf9", "radio get sf", "sf9"},   {"radio set bw 250", "radio get bw", "250"},
                          {"radio set cr 4/7", "radio get cr", "4/7"},   {"radio set prlen 12", "radio get prlen", "12"},
                          {"radio set crc off", "radio get crc", "off"}, {"radio set wdt 0", "radio get wdt", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        Bench b;
        b.command(c.set);
        b.command(c.get);
        b.run_for(20 * kMillisecond);
        EXPECT_EQ(b.texts(), (Lines{"ok", c.value}));
    }
}

TEST(RadioModule, PowerAcceptsTwoToTwentyOnly) {
    struct Case {
        const char* value;
        const char* answer;
        const char* power_after;
    };
    // One bench serves all rows, so power_after depends on the rows before it: a refused value
    // must leave the last accepted one. "21" comes after "20" and so expects 20, "abc" comes after
    // "15" and expects 15. Rows cannot be reordered freely.
    const Case cases[] = {{"1", "invalid_param", "2"}, {"20", "ok", "20"},           {"21", "invalid_param", "20"},
                          {"2", "ok", "2"},            {"-3", "invalid_param", "2"}, {"15", "ok", "15"},
                          {"abc", "invalid_param", "15"}, {"1 2", "invalid_param", "15"}};
    Bench b;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        b.rx.clear();
        b.command(std::string("radio set pwr ") + c.value);
        b.command("radio get pwr");
        b.run_for(20 * kMillisecond);
        EXPECT_EQ(b.texts(), (Lines{c.answer, c.power_after}));
    }
}

TEST(RadioModule, LineEndsAtLineFeedOnly) {
    Bench b;
    // The carriage return alone does not complete the command, so a full second passes without an
    // answer. The answer is then timed from the line feed sent later.
    b.bytes("mac pause\r");
    b.run_for(kSecond);
    EXPECT_TRUE(b.rx.empty());
    const Time lf = b.bytes("\n");
    b.bytes("radio get sf\n");  // without CR
    b.run_for(20 * kMillisecond);
    EXPECT_EQ(b.texts(), (Lines{"4294967245", "sf12"}));
    EXPECT_EQ(b.lines()[0].first, lf + module_bytes(1));
}

TEST(RadioModule, ContinuousReceptionDeliversTheGroundPacket) {
    Bench b;
    // With the watchdog off and a window of 0, nothing ends reception. The 100 s below would
    // otherwise run into the default watchdog of 15 s.
    b.command("radio set wdt 0");
    const Time lf = b.command("radio rx 0");
    b.run_for(100 * kSecond);
    ASSERT_EQ(b.texts(), (Lines{"ok", "ok"}));
    EXPECT_TRUE(b.radio.receiving());

    const Time sent = b.now();
    EXPECT_TRUE(b.ground.send({0xD1}));
    b.run_for(2 * kSecond);

    ASSERT_EQ(b.texts(), (Lines{"ok", "ok", "radio_rx  D1"}));
    EXPECT_EQ(b.lines()[1].first, lf + module_bytes(1));
    // The module reports once the packet has fully arrived, 827.392 ms after sending, and the
    // first character of its line needs another byte time.
    EXPECT_EQ(b.lines()[2].first, sent + kAirOneByte + module_bytes(1));
    // Continuous refers to the waiting, not to the number of packets: one received packet ends
    // reception, and a new "radio rx" is needed for the next.
    EXPECT_FALSE(b.radio.receiving());
    ASSERT_EQ(b.ground.uplinks().size(), 1u);
    EXPECT_TRUE(b.ground.uplinks()[0].delivered);
    EXPECT_EQ(b.ground.uplinks()[0].packet.end, sent + kAirOneByte);
    EXPECT_TRUE(b.timeline_has("ground", "ground -> air: D1"));
    EXPECT_TRUE(b.timeline_has("radio", "radio -> rover: radio_rx  D1"));

    // Reception was left with that packet: the next one is lost.
    b.ground.send({0xA5});
    b.run_for(2 * kSecond);
    EXPECT_EQ(b.texts().size(), 3u);
    EXPECT_FALSE(b.ground.uplinks()[1].delivered);
    EXPECT_TRUE(b.timeline_has("ground", "ground: A5 lost (radio not listening)"));
}

TEST(RadioModule, ReceptionEndsWithRadioErrAtWindowOrWatchdog) {
    struct Case {
        const char* what;
        const char* watchdog;  // "radio set wdt" value
        const char* rx;
        Time after_lf;  // from the command's line feed to the start of "radio_err"
    };
    // Whichever limit comes first ends reception. 333 symbols are 333 x 32.768 ms = 10.912 s, so a
    // 5 s watchdog wins over that window and a 15 s one loses.
    const Case cases[] = {
        {"window of 333 symbols", "0", "radio rx 333", 333 * kSymbol},
        {"window of 1 symbol", "0", "radio rx 1", kSymbol},
        {"watchdog before the window", "5000", "radio rx 333", 5 * kSecond},
        {"window before the watchdog", "15000", "radio rx 333", 333 * kSymbol},
        {"watchdog in continuous reception", "15000", "radio rx 0", 15 * kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.command(std::string("radio set wdt ") + c.watchdog);
        const Time lf = b.command(c.rx);
        // One tick before the first character of "radio_err" is complete, so an answer that came
        // even slightly early would be caught.
        b.run_until(lf + c.after_lf + module_bytes(1) - 1);
        EXPECT_EQ(b.texts(), (Lines{"ok", "ok"}));
        // Long enough to pass the limit that did not trigger as well, which must not produce a
        // second "radio_err".
        b.run_for(20 * kSecond);
        ASSERT_EQ(b.texts(), (Lines{"ok", "ok", "radio_err"}));
        EXPECT_EQ(b.lines()[2].first, lf + c.after_lf + module_bytes(1));
        EXPECT_FALSE(b.radio.receiving());
    }
}

TEST(RadioModule, PacketHeardInsideTheWindowIsReceivedAfterTheWindowEnds) {
    Bench b;
    const Time lf = b.command("radio rx 333");
    // The packet starts 100 ms before the window closes and ends about 727 ms after it. The window
    // limits the wait for a packet to begin; once one is being heard, it is received to its end.
    b.run_until(lf + 333 * kSymbol - 100 * kMillisecond);
    const Time sent = b.now();
    b.ground.send({0x41, 0x46});
    b.run_for(5 * kSecond);
    ASSERT_EQ(b.texts(), (Lines{"ok", "radio_rx  4146"}));
    EXPECT_EQ(b.lines()[1].first, sent + kAirOneByte + module_bytes(1));  // 2 bytes: 13 symbols too
}

TEST(RadioModule, PacketLostWhenReceptionStartsOrStopsDuringIt) {
    {
        SCOPED_TRACE("reception starts during the packet");
        Bench b;
        b.ground.send({0xD1});
        b.run_for(100 * kMillisecond);
        b.command("radio rx 0");
        b.run_for(2 * kSecond);
        EXPECT_EQ(b.texts(), Lines{"ok"});
        // A packet that was already under way is not picked up, and missing it does not end
        // reception either: the module goes on waiting.
        EXPECT_TRUE(b.radio.receiving());
        EXPECT_TRUE(b.timeline_has("ground", "ground: D1 lost (radio not listening)"));
    }
    {
        SCOPED_TRACE("rxstop during the packet");
        Bench b;
        b.command("radio rx 0");
        b.ground.send({0xD1});
        b.run_for(100 * kMillisecond);
        b.command("radio rxstop");
        b.run_for(2 * kSecond);
        EXPECT_EQ(b.texts(), (Lines{"ok", "ok"}));
        EXPECT_FALSE(b.radio.receiving());
        // The reason differs from the one above: here the module had begun to hear the packet and
        // then left reception.
        EXPECT_TRUE(b.timeline_has("ground", "ground: D1 lost (radio left reception)"));
        ASSERT_EQ(b.ground.uplinks().size(), 1u);
        EXPECT_FALSE(b.ground.uplinks()[0].delivered);
    }
    {
        SCOPED_TRACE("ground on another spreading factor");
        Bench b;
        b.command("radio rx 0");
        // The module stays at SF12, so it takes no notice of an SF7 packet. The setting has to be
        // changed before send().
        b.ground.settings().spreading_factor = 7;
        b.ground.send({0xD1});
        b.run_for(2 * kSecond);
        EXPECT_EQ(b.texts(), Lines{"ok"});
        EXPECT_TRUE(b.radio.receiving());
    }
}

TEST(RadioModule, GroundSendsOnePacketAtATime) {
    Bench b;
    EXPECT_TRUE(b.ground.send({0x01}));
    // One tick before the first packet ends a second is refused; at the very end of it the air is
    // free again.
    b.run_for(kAirOneByte - 1);
    EXPECT_FALSE(b.ground.send({0x02}));
    b.run_for(1);
    EXPECT_TRUE(b.ground.send({0x03}));
    // The packet just started is still on the air, so this also shows that an oversized payload
    // throws rather than being turned down with false.
    EXPECT_THROW(b.ground.send(std::vector<std::uint8_t>(256)), std::invalid_argument);
}

TEST(RadioModule, TransmitsAndReportsAfterTimeOnAir) {
    Bench b;
    std::vector<sim::AirPacket> heard;
    std::vector<Time> heard_at;
    b.ground.on_packet = [&](const sim::AirPacket& p) {
        heard.push_back(p);
        heard_at.push_back(b.now());
    };
    const Time lf = b.command("radio tx 41");

    // Busy while on the air, rxstop included.
    b.run_until(lf + 100 * kMillisecond);
    b.command("radio rx 0");
    b.command("mac pause");
    b.command("radio rxstop");
    b.command("radio set pwr 20");
    // Neither the ground nor the rover may learn of the packet before its last tick on the air.
    // The ground hears it at lf + kAirOneByte, the rover one byte time later.
    b.run_until(lf + kAirOneByte - 1);
    EXPECT_TRUE(heard.empty());
    b.run_until(lf + kAirOneByte + module_bytes(1) - 1);
    EXPECT_EQ(b.texts(), (Lines{"ok", "busy", "busy", "busy", "busy"}));

    b.run_for(kSecond);
    ASSERT_EQ(b.texts(), (Lines{"ok", "busy", "busy", "busy", "busy", "radio_tx_ok"}));
    EXPECT_EQ(b.lines()[5].first, lf + kAirOneByte + module_bytes(1));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard_at[0], lf + kAirOneByte);
    ASSERT_EQ(b.ground.packets().size(), 1u);
    const sim::AirPacket& p = b.ground.packets()[0];
    EXPECT_EQ(p.start, lf);
    EXPECT_EQ(p.end, lf + kAirOneByte);
    EXPECT_EQ(p.payload, std::vector<std::uint8_t>{0x41});
    EXPECT_TRUE(b.timeline_has("ground", "ground <- air: 41 (\"A\")"));

    // Free again, and the busy "radio set pwr" changed nothing.
    b.command("radio get pwr");
    b.command("radio tx 31322e35");
    b.run_for(2 * kSecond);
    // Six lines from before, then the power, "ok" and "radio_tx_ok". A power of 2 proves that the
    // setting refused as busy was not applied later.
    EXPECT_EQ(b.texts().size(), 9u);
    EXPECT_EQ(b.texts()[6], "2");
    ASSERT_EQ(b.ground.packets().size(), 2u);
    EXPECT_EQ(b.ground.packets()[1].payload, (std::vector<std::uint8_t>{'1', '2', '.', '5'}));
    EXPECT_TRUE(b.timeline_has("ground", "ground <- air: 31322E35 (\"12.5\")"));
}

TEST(RadioModule, TimeOnAirFollowsTheRadioSettings) {
    Bench b;
    b.command("radio set sf sf7");
    const Time lf = b.command("radio tx 41");
    b.run_for(kSecond);
    ASSERT_EQ(b.texts(), (Lines{"ok", "ok", "radio_tx_ok"}));
    EXPECT_EQ(b.lines()[2].first, lf + 25'856 * kMicrosecond + module_bytes(1));  // (12.25+13) x 1.024 ms
}

TEST(RadioModule, WatchdogCutsALongTransmission) {
    Bench b;
    // 500 ms is less than the 827 ms the packet needs, so the watchdog ends the transmission. The
    // rover gets "radio_err" in place of "radio_tx_ok", and the ground hears no packet at all.
    b.command("radio set wdt 500");
    const Time lf = b.command("radio tx 41");
    b.run_for(2 * kSecond);
    ASSERT_EQ(b.texts(), (Lines{"ok", "ok", "radio_err"}));
    EXPECT_EQ(b.lines()[2].first, lf + 500 * kMillisecond + module_bytes(1));
    EXPECT_TRUE(b.ground.packets().empty());
}

TEST(RadioModule, BusyWhileReceivingButRxstopEndsIt) {
    Bench b;
    b.command("radio rx 0");
    b.command("radio set pwr 20");
    b.command("radio rx 0");
    b.command("radio tx 41");
    b.command("radio foo");  // malformed stays malformed
    b.command("radio rxstop");
    b.command("radio get pwr");
    b.run_for(20 * kSecond);  // past the default watchdog: reception is over, no radio_err
    // The malformed command is refused before the busy check, hence "invalid_param" among the
    // "busy" answers. The final "2" shows that the refused "radio set pwr 20" had no effect.
    EXPECT_EQ(b.texts(), (Lines{"ok", "busy", "busy", "busy", "invalid_param", "ok", "2"}));
    EXPECT_TRUE(b.ground.packets().empty());
}

TEST(RadioModule, SilentModuleHearsAndSendsNothing) {
    Bench b;
    b.command("radio rx 333");
    b.run_for(10 * kMillisecond);
    b.radio.set_silent(true);
    b.command("mac pause");
    b.run_for(20 * kSecond);  // the window ends meanwhile; its radio_err is not sent
    EXPECT_EQ(b.texts(), Lines{"ok"});
    // Being silent stops the talking, not the radio's own timing: the window of 10.9 s still ran
    // out during the 20 s.
    EXPECT_FALSE(b.radio.receiving());

    b.radio.set_silent(false);
    b.command("mac pause");
    b.run_for(20 * kMillisecond);
    // Nothing is saved up while silent. Neither the unheard command nor the "radio_err" of the
    // ended window appears once the module speaks again.
    EXPECT_EQ(b.texts(), (Lines{"ok", "4294967245"}));
    EXPECT_FALSE(b.timeline_has("radio", "radio -> rover: radio_err"));
}

TEST(RadioModule, RawLineIsQueuedBehindTheAnswerBeingSent) {
    Bench b;
    const Time lf = b.command("mac pause");
    // Three of the answer's 12 bytes are out at this point, so the injected line has to wait for
    // the other nine.
    b.run_for(module_bytes(3));
    b.radio.send_raw_line("radio_rx  AF");
    b.radio.set_silent(true);
    b.radio.send_raw_line("ok");  // injected lines go out even from a silent module
    b.run_for(20 * kMillisecond);
    ASSERT_EQ(b.texts(), (Lines{"4294967245", "radio_rx  AF", "ok"}));
    EXPECT_EQ(b.lines()[1].first, lf + module_bytes(13));
    // 12 bytes of answer, 14 of "radio_rx  AF" and 4 of "ok", each with its CR LF, follow one
    // another without a gap.
    EXPECT_EQ(b.lines()[2].end, lf + module_bytes(12 + 14 + 4));
    EXPECT_TRUE(b.timeline_has("radio", "radio -> rover (injected): radio_rx  AF"));
}

}  // namespace

// Noise: raw bytes without a line ending, at the module's baud rate, behind what is being sent.
TEST(RadioModule, RawBytesGoOutAsTheyAreBehindTheAnswerBeingSent) {
    Bench b;
    const Time lf = b.command("mac pause");
    b.run_for(module_bytes(3));
    b.radio.send_raw_bytes({0x08, 0xFF});
    b.run_for(20 * kMillisecond);
    // received() is used here because the noise has no line feed, so lines() would drop it.
    EXPECT_EQ(b.received(), "4294967245\r\n\x08\xFF");
    ASSERT_EQ(b.rx.size(), 14u);
    EXPECT_EQ(b.rx[12].first, lf + module_bytes(13));
    EXPECT_EQ(b.rx[13].first, lf + module_bytes(14));
    EXPECT_TRUE(b.timeline_has("radio", "radio -> rover (injected bytes): 08FF"));
    b.radio.send_raw_line("ok");
    b.run_for(20 * kMillisecond);
    // The noise stayed an open line, and the next line feed closes both together. A reader of this
    // output therefore cannot expect a line to begin where the module began one.
    EXPECT_EQ(b.texts(), (Lines{"4294967245", "\x08\xFFok"})) << "the next line is glued to the noise";
}
