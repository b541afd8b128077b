// Several radios on one air: the rover's module, the ground station and a second module (the
// ground station's own, as rover-sim --ground-pty puts it on the air). Each module's answers
// are collected with the time their line feed ends; commands go in as the host's line feed
// arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/ground_station.h"
#include "board/lora_air.h"
#include "board/radio_module.h"
#include "board/timeline.h"
#include "chip/chip.h"

namespace {

using sim::kMillisecond;
using sim::kSecond;
using sim::Time;

constexpr Time kAirOneByte = 827'392 * sim::kMicrosecond;  // SF12, 125 kHz, CR 4/5, CRC, 1 byte
constexpr Time kSymbol = 32'768 * sim::kMicrosecond;

struct Answer {
    Time end;
    std::string text;
};

// A module's serial line, read as lines.
struct Host {
    std::vector<Answer> lines;
    std::string open;
    void byte(Time t, std::uint8_t b) {
        if (b == '\n') {
            if (!open.empty() && open.back() == '\r') open.pop_back();
            lines.push_back({t, open});
            open.clear();
        } else {
            open += static_cast<char>(b);
        }
    }
    bool has(const std::string& text) const {
        for (const auto& l : lines) {
            if (l.text == text) return true;
        }
        return false;
    }
    Time at(const std::string& text) const {
        for (const auto& l : lines) {
            if (l.text == text) return l.end;
        }
        return -1;
    }
};

class Air : public ::testing::Test {
protected:
    Air() {
        air.join(rover);
        air.join(station);
        rover.set_sink([this](std::uint8_t b, double) { rover_host.byte(chip.now(), b); });
        station.set_sink([this](std::uint8_t b, double) { station_host.byte(chip.now(), b); });
    }
    void run_until(Time t) {
        while (chip.sched.run_next(t)) {
        }
        chip.advance_to(t);
    }
    static void command(sim::RadioModule& m, const std::string& line) {
        for (char c : line + "\r\n") m.from_host(static_cast<std::uint8_t>(c));
    }

    sim::Chip chip;
    sim::Timeline timeline;
    sim::LoraAir air;
    sim::RadioModule rover{chip.sched, timeline};
    sim::RadioModule station{chip.sched, timeline, "ground", "station"};
    sim::GroundStation ground{chip.sched, air, rover, timeline};
    Host rover_host, station_host;
};

TEST_F(Air, TheRoversPacketReachesTheListeningStationModuleAndTheStationsPacketTheRover) {
    run_until(10 * kMillisecond);
    command(rover, "radio rx 0");
    run_until(20 * kMillisecond);
    const Time t0 = chip.now();
    command(station, "radio tx D1");
    run_until(2 * kSecond);
    EXPECT_EQ(station_host.at("radio_tx_ok"), t0 + kAirOneByte + 13 * 10 * kSecond / 57600);
    // The answer's line feed: one air time, then "radio_rx  D1\r\n" (14 bytes) at 57600 baud.
    EXPECT_EQ(rover_host.at("radio_rx  D1"), t0 + kAirOneByte + 14 * 10 * kSecond / 57600);
    EXPECT_TRUE(ground.packets().empty()) << "the station module's packet is not the rover's";
    EXPECT_TRUE(ground.uplinks().empty());

    command(station, "radio rx 0");
    run_until(2100 * kMillisecond);
    const Time t1 = chip.now();
    command(rover, "radio tx AF");
    run_until(4 * kSecond);
    EXPECT_EQ(station_host.at("radio_rx  AF"), t1 + kAirOneByte + 14 * 10 * kSecond / 57600);
    ASSERT_EQ(ground.packets().size(), 1u);
    EXPECT_EQ(ground.packets()[0].payload, std::vector<std::uint8_t>{0xAF});
    EXPECT_EQ(ground.packets()[0].end, t1 + kAirOneByte);
}

TEST_F(Air, TheGroundStationsPacketCountsDeliveredOnlyWhenTheRoverHearsIt) {
    run_until(10 * kMillisecond);
    command(station, "radio rx 0");
    ground.send({0xD2});  // the rover is not listening; the station module is
    run_until(1 * kSecond);
    EXPECT_TRUE(station_host.has("radio_rx  D2"));
    EXPECT_FALSE(rover_host.has("radio_rx  D2"));
    ASSERT_EQ(ground.uplinks().size(), 1u);
    EXPECT_FALSE(ground.uplinks()[0].delivered);
    EXPECT_EQ(timeline.entries().back().text, "ground: D2 lost (radio not listening)");

    command(rover, "radio rx 0");
    ground.send({0xD3});
    run_until(2 * kSecond);
    EXPECT_TRUE(rover_host.has("radio_rx  D3"));
    EXPECT_FALSE(station_host.has("radio_rx  D3")) << "the station left reception with D2";
    ASSERT_EQ(ground.uplinks().size(), 2u);
    EXPECT_TRUE(ground.uplinks()[1].delivered);
}

// The rover's watchdog cuts its packet short after 100 ms: a receiver locked on to it loses it.
// With continuous reception it hears the next packet; a window that ran out while it was
// locked on ends at the cut; a longer window ends when it runs out.
TEST_F(Air, APacketCutShortIsLostToTheReceiverLockedOnToIt) {
    struct Case {
        const char* window;
        Time err_after;  // from the start of the cut packet; -1: no radio_err
    };
    for (const Case& c : {Case{"0", -1}, Case{"2", 100 * kMillisecond}, Case{"10", 10 * kSymbol}}) {
        SCOPED_TRACE(c.window);
        sim::Chip chip2;
        sim::Timeline tl;
        sim::LoraAir air2;
        sim::RadioModule r{chip2.sched, tl}, s{chip2.sched, tl, "ground", "station"};
        air2.join(r);
        air2.join(s);
        sim::GroundStation g{chip2.sched, air2, r, tl};
        Host sh;
        s.set_sink([&](std::uint8_t b, double) { sh.byte(chip2.now(), b); });
        auto run = [&](Time t) {
            while (chip2.sched.run_next(t)) {
            }
            chip2.advance_to(t);
        };
        run(10 * kMillisecond);
        command(r, "radio set wdt 100");
        command(s, std::string("radio rx ") + c.window);
        const Time t0 = chip2.now();
        command(r, "radio tx 41");
        run(t0 + 2 * kSecond);
        EXPECT_FALSE(sh.has("radio_rx  41"));
        EXPECT_TRUE(g.packets().empty());
        if (c.err_after < 0) {
            EXPECT_FALSE(sh.has("radio_err"));
            g.send({0xA5});
            run(t0 + 4 * kSecond);
            EXPECT_TRUE(sh.has("radio_rx  A5")) << "still receiving, no longer locked on";
        } else {
            // radio_err\r\n: 11 bytes after the moment the reception ends.
            EXPECT_EQ(sh.at("radio_err"), t0 + c.err_after + 11 * 10 * kSecond / 57600);
        }
    }
}

}  // namespace
