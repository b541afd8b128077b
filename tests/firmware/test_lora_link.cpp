// The LoRa link on the virtual rover: the handshake with the radio module, continuous
// reception, the line buffer of the UART2 receive interrupt, and recovery from a module that
// answers wrongly, late or not at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/addresses.h"
#include "support/fixtures.h"

namespace {

using support::count_of;
using support::first_event;
using support::kMillisecond;
using support::kSecond;
using support::scripted;
using sim::FirmwareBuild;

const FirmwareBuild kTwo{"rover_firmware_two", "production"};

const std::string kHandshakeOnRadio = "mac pause\r\nradio set pwr 20\r\nradio set wdt 0\r\nradio rx 0\r\n";

TEST(LoraHandshake, ThreeCommandsByteForByteThenContinuousReception) {
    for (const FirmwareBuild& build : {FirmwareBuild{"rover_firmware", "production"}, kTwo}) {
        auto r = scripted("at 0s radio boot", build);
        r.run_until(1 * kSecond);
        EXPECT_EQ(r->radio_tx(), kHandshakeOnRadio) << build.name();
        const std::string console_story =
            "[LoRa -> PIC32]:\tRoverLink 1.0.5 Nov 06 2018 10:45:27\r\n"
            "[PIC32 -> LoRa]:\tmac pause\r\n"
            "[LoRa -> PIC32]:\t4294967245\r\n"
            "[PIC32 -> LoRa]:\tradio set pwr 20\r\n"
            "[LoRa -> PIC32]:\tok\r\n"
            "[PIC32 -> LoRa]:\tradio set wdt 0\r\n"
            "[LoRa -> PIC32]:\tok\r\n"
            "\t...LoRa configuration complete...\n\r"
            "[PIC32 -> LoRa]:\tradio rx 0\r\n"
            "[LoRa -> PIC32]:\tok\r\n"
            "\t...LoRa module waiting to receive...\n\r";
        EXPECT_NE(r->console().find(console_story), std::string::npos) << build.name() << "\n" << r->console();
        EXPECT_EQ(r->global<int>("lora_transceiver_state"), 5) << "RECEIVING";
        EXPECT_EQ(r->global<int>("lora_configuration_state"), 4) << "CONFIGURATION_COMPLETE";
    }
}

TEST(LoraHandshake, NothingIsSentBeforeTheModuleSpeaksThenAFirstLineNotBeginningWithRWaitsForTheTimeOut) {
    // The module is already running (no version line to come) and sends a stray line.
    auto r = scripted("at 100ms radio line hello", kTwo);
    r.run_until(100 * kMillisecond);
    EXPECT_EQ(r->radio_tx(), "");
    r.run_until(2900 * kMillisecond);
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\thello\r\n"), std::string::npos);
    EXPECT_EQ(r->radio_tx(), "") << "a first line not beginning with 'R' sends nothing";
    r.run_until(4 * kSecond);
    EXPECT_EQ(r->radio_tx(), kHandshakeOnRadio);
    EXPECT_EQ(count_of(r->console(), "time-out waiting for the module's version line"), 1);
    auto mac_pause = first_event(*r, "radio", "rover -> radio: mac pause");
    ASSERT_TRUE(mac_pause);
    // The first LoRa step runs right after start-up (~32 ms); the version line may take 3 s.
    EXPECT_GT(*mac_pause, 3000 * kMillisecond);
    EXPECT_LT(*mac_pause, 3100 * kMillisecond);
}

// A version line after the handshake is a module that has reset: the handshake runs again,
// then continuous reception. Other lines beginning with 'R' are no version line.
TEST(LoraLink, AVersionLineAfterTheHandshakeStartsItAgain) {
    auto r = scripted("at 0s radio boot\nat 1s radio line Rok\nat 1.5s radio line R\nat 3s radio boot\n", kTwo);
    r.run_until(2900 * kMillisecond);
    EXPECT_EQ(count_of(r->radio_tx(), "mac pause"), 1) << "\"Rok\" and \"R\" restart nothing";
    r.run_until(4 * kSecond);
    EXPECT_EQ(count_of(r->radio_tx(), kHandshakeOnRadio), 2);
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\tRoverLink 1.0.5 Nov 06 2018 10:45:27\r\n"
                                "\t...LoRa module restarted: configuring it again...\n\r"
                                "[PIC32 -> LoRa]:\tmac pause\r\n"),
              std::string::npos)
        << r->console();
    EXPECT_EQ(r->global<int>("lora_transceiver_state"), 5);
    EXPECT_EQ(r->global<int>("lora_configuration_state"), 4);
}

// In reception, a line that is not a reception line (an answer nothing waits for) puts the
// module back to listening; the module was still listening and says "busy", which in
// continuous reception is taken as listening.
TEST(LoraLink, AnUnexpectedLineInReceptionSendsTheReceiveCommandAgain) {
    auto r = scripted("at 0s radio boot\nat 1s radio line ok\n", kTwo);
    r.run_until(1100 * kMillisecond);
    EXPECT_EQ(r->radio_tx(), kHandshakeOnRadio + "radio rx 0\r\n");
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\tok\r\n[PIC32 -> LoRa]:\tradio rx 0\r\n[LoRa -> PIC32]:\tbusy\r\n"),
              std::string::npos)
        << r->console();
    EXPECT_EQ(r->global<int>("lora_transceiver_state"), 5) << "RECEIVING: busy listening already";
}

TEST(LoraLink, AGroundCommandReachesTheInterpreterAndReceptionStartsAgain) {
    auto r = scripted("at 0s radio boot\nat 1s ground send D1", kTwo);
    r.run_until(3 * kSecond);
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\tradio_rx  D1\r\n[PIC32 -> LoRa]:\tradio rx 0\r\n"), std::string::npos);
    EXPECT_EQ(r->radio_tx(), kHandshakeOnRadio + "radio rx 0\r\n");
    auto forward = first_event(*r, "motors", "forward");
    auto heard = first_event(*r, "radio", "radio -> rover: radio_rx  D1");
    ASSERT_TRUE(forward && heard);
    EXPECT_GT(*forward, *heard);
    EXPECT_LT(*forward - *heard, 20 * kMillisecond);
}

TEST(LoraLink, AReceptionLineShorterThanElevenCharactersIsNoCommand) {
    // "ok        D1" leaves 'D','1' at index 10 of the buffer; the short line "radio_rx" that
    // follows carries no received bytes (no two spaces), so the interpreter is not called and
    // must not see them; the link puts the module back to listening.
    auto r = scripted("at 0s radio boot\nat 1s radio line ok        D1\nat 1.2s radio line radio_rx", kTwo);
    r.run_until(2 * kSecond);
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\tradio_rx\r\n[PIC32 -> LoRa]:\tradio rx 0\r\n"), std::string::npos)
        << r->console();
    EXPECT_EQ(r->console().find("Unexpected Command"), std::string::npos);
    EXPECT_TRUE(r->motors.settled_motions().empty() || r->motors.settled_motions().back().motion == sim::Motion::Off);
    EXPECT_FALSE(first_event(*r, "motors", "forward"));
}

// The received bytes run to the line's end: a reception line with an empty payload reaches
// the interpreter ("Unexpected Command"); "radio_rx  D2" in noise glued before an answer that
// is no reception line is no command.
TEST(LoraLink, AReceptionIsTheLastRadioRxWhoseBytesRunToTheLineEnd) {
    auto r = scripted("at 0s radio boot\nat 0s gps off\nat 1s radio bytes 726164696f5f727820200d0a\n"
                      "at 2s radio bytes 726164696f5f727820204432\nat 2.01s radio line ok\n", kTwo);
    r.run_until(3 * kSecond);
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\tradio_rx  \r\nUnexpected Command"), std::string::npos) << r->console();
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\tradio_rx  D2ok\r\n"), std::string::npos) << r->console();
    EXPECT_EQ(r->console().find("Current distance"), std::string::npos) << "no deploy drive";
    EXPECT_FALSE(first_event(*r, "motors", "forward"));
}

// The receive handler's line buffer, looked at while the main loop is not taking lines: in
// rover_firmware_two AF clears newDataRead, and with the GPS off no capture completes for
// GPS_CAPTURE_TIMEOUT_MS.
class LineBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        r = scripted("at 0s radio boot\nat 0s gps off\nat 1s ground send AF", kTwo);
        r.run_until(2 * kSecond);
        ASSERT_FALSE(r->global<bool>("newDataRead"));
    }
    // The module sends `bytes` back to back at 57600 baud (10 bits a byte).
    void module_sends(const std::string& bytes) {
        const sim::Time byte_time = 10 * kSecond / 57600;
        sim::Time t = r->now();
        for (char c : bytes) {
            t += byte_time;
            r->chip.sched.at(t, [this, c] { r->chip.uart2.receive(static_cast<std::uint8_t>(c), 57600.0); });
        }
        r.run_until(t + 1 * kMillisecond);
    }
    std::vector<std::uint8_t> buffer() { return r->global_bytes("received_string", 250); }
    std::string text(std::size_t from, std::size_t n) {
        auto b = buffer();
        return std::string(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
    }
    support::ScriptedRover r;
};

TEST_F(LineBuffer, OkLineIsStoredWithItsEndAndMarkedComplete) {
    module_sends("ok\r\n");
    EXPECT_EQ(text(0, 5), std::string("ok\r\n\0", 5));
    EXPECT_EQ(r->global<unsigned>("received_string_index"), 0u);
    EXPECT_EQ(r->global<int>("lora_uart_state"), 1);
}

TEST_F(LineBuffer, NulBytesAreSkippedButClearTheCompleteMark) {
    module_sends(std::string("o\0", 2));
    EXPECT_EQ(r->global<int>("lora_uart_state"), 0);
    module_sends("k\r\n");
    EXPECT_EQ(text(0, 5), std::string("ok\r\n\0", 5));
    EXPECT_EQ(r->global<int>("lora_uart_state"), 1);
}

TEST_F(LineBuffer, OnlyTheLatestOfSeveralLinesIsKeptAndALongerEarlierLineShowsBehindIt) {
    module_sends("radio_tx_ok\r\n");
    module_sends("ok\r\n");
    EXPECT_EQ(text(0, 5), std::string("ok\r\n\0", 5));
    EXPECT_EQ(text(5, 9), "_tx_ok\r\n" + std::string(1, '\0')) << "bytes beyond the new NUL stay";
    EXPECT_EQ(r->global<int>("lora_uart_state"), 1);
    // When the link runs again it sees only the latest line.
    r.run_until(8 * kSecond);
    std::string after_af = r->console().substr(r->console().find("radio_rx  AF"));
    EXPECT_EQ(count_of(after_af, "[LoRa -> PIC32]:\tradio_tx_ok\r\n"), 0) << "the earlier line was never seen";
    EXPECT_NE(after_af.find("[LoRa -> PIC32]:\tok\r\n"), std::string::npos);
}

TEST_F(LineBuffer, AnOverlongLineIsCutAndStillClosedAtItsLineFeed) {
    module_sends(std::string(300, 'x') + "\r\n");
    auto b = buffer();
    EXPECT_EQ(std::string(b.begin(), b.begin() + 248), std::string(248, 'x'));
    EXPECT_EQ(b[248], '\n');
    EXPECT_EQ(b[249], 0);
    EXPECT_EQ(r->global<unsigned>("received_string_index"), 0u);
    EXPECT_EQ(r->global<int>("lora_uart_state"), 1);
    module_sends("ok\r\n");
    EXPECT_EQ(text(0, 5), std::string("ok\r\n\0", 5)) << "the next line starts at index 0 again";
}

TEST(LoraRecovery, AReceiveOverrunLosesOnlyWhatTheHardwareLost) {
    auto r = scripted("at 0s radio boot\nat 2s ground send D3", kTwo);
    r.run_until(1 * kSecond);
    // Twelve bytes arrive at once: eight fill the FIFO, the rest are lost to the overrun.
    for (char c : std::string("abcdefghijkl")) r->chip.uart2.receive(static_cast<std::uint8_t>(c), 57600.0);
    EXPECT_EQ(r->chip.uart2.bytes_lost_to_overrun(), 4u);
    r.run_until(4 * kSecond);
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\tabcdefghradio_rx  D3\r\n"), std::string::npos)
        << "the eight bytes the FIFO held were kept: " << r->console();
    EXPECT_EQ(r->chip.bus.peek(support::reg::uart(2, sim::regmap::uart::STA)) & sim::regmap::uart::STA_OERR, 0u)
        << "OERR cleared";
}

TEST(LoraRecovery, ASilentModuleInTheHandshakeIsAskedAgain) {
    auto r = scripted("at 0s radio boot\nat 110ms radio silent on\nat 1.5s radio silent off", kTwo);
    r.run_until(4 * kSecond);
    EXPECT_EQ(r->radio_tx(), "mac pause\r\n" + kHandshakeOnRadio);
    EXPECT_EQ(count_of(r->console(), "\t...LoRa time-out waiting for the answer to mac pause...\n\r"), 1);
    auto first = first_event(*r, "console", "[PIC32 -> LoRa]:\tmac pause");
    ASSERT_TRUE(first);
    auto second = first_event(*r, "console", "[PIC32 -> LoRa]:\tmac pause", *first + 1);
    ASSERT_TRUE(second);
    EXPECT_GE(*second - *first, 2000 * kMillisecond);
    EXPECT_LT(*second - *first, 2100 * kMillisecond);
    EXPECT_EQ(r->global<int>("lora_transceiver_state"), 5);
}

TEST(LoraRecovery, AMissingAcknowledgementOfReceptionReturnsToIdleAndListensAgain) {
    // Silent just when "radio rx 0" goes out after the handshake.
    auto r = scripted("at 0s radio boot\nat 163ms radio silent on\nat 1s radio silent off", kTwo);
    r.run_until(3 * kSecond);
    EXPECT_EQ(r->radio_tx(), kHandshakeOnRadio + "radio rx 0\r\n");
    EXPECT_EQ(count_of(r->console(), "time-out waiting for the answer to radio rx 0"), 1);
    EXPECT_EQ(r->global<int>("lora_transceiver_state"), 5);
}

// A module that falls silent just as a later handshake command goes out: the time-out line
// names that command, the command goes out again, and the link ends up listening.
TEST(LoraRecovery, ASilentModuleAtEachLaterHandshakeStepIsNamedAndAskedAgain) {
    for (const std::string command : {"radio set pwr 20", "radio set wdt 0"}) {
        SCOPED_TRACE(command);
        auto reference = scripted("at 0s radio boot", kTwo);
        reference.run_until(1 * kSecond);
        auto echoed = first_event(*reference, "console", "[PIC32 -> LoRa]:\t" + command);
        ASSERT_TRUE(echoed);
        // Silent from the console echo, which comes just before the command itself.
        const long long at_us = static_cast<long long>(*echoed / sim::kMicrosecond);
        auto r = scripted("at 0s radio boot\nat " + std::to_string(at_us) + "us radio silent on\nat " +
                              std::to_string(at_us + 1500000) + "us radio silent off",
                          kTwo);
        r.run_until(5 * kSecond);
        EXPECT_EQ(count_of(r->console(), "\t...LoRa time-out waiting for the answer to " + command + "...\n\r"), 1);
        EXPECT_EQ(count_of(r->radio_tx(), command + "\r\n"), 2);
        EXPECT_EQ(r->global<int>("lora_configuration_state"), 4) << "CONFIGURATION_COMPLETE";
        EXPECT_EQ(r->global<int>("lora_transceiver_state"), 5) << "RECEIVING";
    }
}

TEST(LoraRecovery, ContinuousReceptionNeverTimesOut) {
    auto r = scripted("at 0s radio boot\nat 30s ground send D3", kTwo);
    r.run_until(32 * kSecond);
    EXPECT_EQ(count_of(r->console(), "time-out"), 0);
    EXPECT_NE(r->console().find("radio_rx  D3"), std::string::npos);
}

// Runs in 1 ms steps until the console has shown `text` `n` times.
void run_until_console(support::ScriptedRover& r, const std::string& text, int n = 1) {
    while (count_of(r->console(), text) < n && r->now() < 120 * kSecond) r.run_until(r->now() + 1 * kMillisecond);
}

TEST(LoraRecovery, ALostEndOfTransmissionCostsItsTimeOut) {
    auto r = scripted("at 0s radio boot\nat 1s ground send AF", kTwo);
    while (count_of(r->radio_tx(), "radio tx ") == 0 && r->now() < 20 * kSecond) r.run_until(r->now() + kMillisecond);
    sim::Time sent = r->now();
    // The module acknowledges the transmission and then says nothing more.
    r->radio.set_silent(true);
    r->radio.send_raw_line("ok");
    r.run_until(sent + 9 * kSecond);
    auto ok_seen = first_event(*r, "console", "[LoRa -> PIC32]:\tok", sent);
    auto timed_out = first_event(*r, "console", "time-out waiting for radio_tx_ok", sent);
    ASSERT_TRUE(ok_seen && timed_out) << r->console();
    EXPECT_GE(*timed_out - *ok_seen, 5000 * kMillisecond);
    EXPECT_LT(*timed_out - *ok_seen, 5100 * kMillisecond);
    // Back on track: the next window of the alternation is a reception.
    // Back on track: the next window of the alternation is a reception (the silent module then
    // costs that window its own time-out, and the alternation goes on).
    std::string after = r->radio_tx().substr(r->radio_tx().find("radio tx "));
    EXPECT_NE(after.find("\r\nradio rx 333\r\n"), std::string::npos) << after;
}

TEST(LoraRecovery, AReceiveWindowWhoseEndNeverComesCostsItsTimeOut) {
    auto r = scripted("at 0s radio boot\nat 1s ground send AF", kTwo);
    run_until_console(r, "[PIC32 -> LoRa]:\tradio rx 333");
    run_until_console(r, "\t...LoRa module waiting to receive...\n\r", 2);
    sim::Time listening = r->now();
    r->radio.set_silent(true);  // no "radio_err" at the window's end
    r.run_until(listening + 12 * kSecond);
    r->radio.set_silent(false);
    r.run_until(listening + 16 * kSecond);
    auto timed_out = first_event(*r, "console", "time-out waiting for the end of the receive window", listening);
    ASSERT_TRUE(timed_out) << r->console();
    EXPECT_GT(*timed_out - listening, 12900 * kMillisecond);
    EXPECT_LT(*timed_out - listening, 13100 * kMillisecond);
    EXPECT_EQ(count_of(r->radio_tx(), "radio tx "), 2) << "the alternation goes on with a transmission";
}

}  // namespace
