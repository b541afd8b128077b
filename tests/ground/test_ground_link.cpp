// rover-ground's protocol against a scripted module: the lines it sends, what it prints and
// reports as errors, with the time it is given (seconds of wall time).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ground_link.h"

namespace {

using ground::GroundLink;
using Lines = std::vector<std::string>;

// Records everything the link emits, one list per callback. The lambdas capture `this`, so a
// Script must stay where it was built: a copy's link would still write into the original's lists.
// The lists are declared before the link, so they exist before it can call back and outlive it.
struct Script {
    Lines sent, printed, errors;
    GroundLink link{{[this](const std::string& l) { sent.push_back(l); },
                     [this](const std::string& t) { printed.push_back(t); },
                     [this](const std::string& t) { errors.push_back(t); }}};

    // Start-up answered as the rover's module answers it.
    void bring_up() {
        // The answers pair off with the five start-up commands in order: the version line for `sys
        // get ver`, the number for `mac pause`, then one ok each for `radio rxstop`, `radio set
        // wdt 0` and `radio rx 0`. The last ok is what makes the link listen, so dropping one
        // leaves every test below mid start-up.
        link.start(0);
        for (const char* answer : {"RoverLink 1.0.5 Nov 06 2018 10:45:27", "4294967245", "ok", "ok", "ok"}) {
            link.module_line(answer, 0.1);
        }
    }
};

TEST(GroundLink, BringsTheModuleUpAndListens) {
    Script s;
    s.bring_up();
    EXPECT_EQ(s.sent, (Lines{"sys get ver", "mac pause", "radio rxstop", "radio set wdt 0", "radio rx 0"}));
    EXPECT_EQ(s.printed, (Lines{"module: RoverLink 1.0.5 Nov 06 2018 10:45:27",
                                "listening (radio rx 0); type a command such as D1, or quit"}));
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.link.state(), GroundLink::State::listening);
}

TEST(GroundLink, ATypedCommandLeavesReceptionIsSentAndReceptionResumes) {
    Script s;
    s.bring_up();
    s.sent.clear();
    // Blanks around the command are trimmed and lower case is accepted: this goes out as `radio tx
    // D1`.
    EXPECT_TRUE(s.link.typed(" d1 ", 1.0));
    EXPECT_TRUE(s.link.typed("AF", 1.0));  // queued behind D1
    // Two commands are typed but only one line is out, because the link waits for the answer to
    // each line before sending the next.
    EXPECT_EQ(s.sent, (Lines{"radio rxstop"}));
    s.link.module_line("ok", 1.01);
    s.link.module_line("ok", 1.02);
    // The first ok answered rxstop and released the transmission. The second only says that the
    // module accepted it, so nothing new is sent until `radio_tx_ok` reports its end.
    EXPECT_EQ(s.sent, (Lines{"radio rxstop", "radio tx D1"}));
    s.link.module_line("radio_tx_ok", 1.9);
    s.link.module_line("ok", 1.91);  // radio rx 0
    // AF goes as soon as the module listens again.
    EXPECT_EQ(s.sent, (Lines{"radio rxstop", "radio tx D1", "radio rx 0", "radio rxstop"}));
    EXPECT_EQ(s.printed.back(), "sent D1");
    // The queue is empty although AF has not been transmitted: it left the queue when its rxstop
    // went out and now waits for that answer.
    EXPECT_EQ(s.link.queued(), 0u);
}

TEST(GroundLink, PacketsArePrintedPositionReportsDecodedAndReceptionResumes) {
    struct Case {
        const char* line;
        Lines printed;
    };
    // Positions are degrees and minutes run together, two degree digits for latitude and three for
    // longitude. 5129.3051N is 51 + 29.3051 / 60 = 51.488418, and 00007.6543W is 0 + 7.6543 / 60 =
    // 0.127572, negative for west; south is negative too. A payload that is no valid position
    // still gets its "received" line, just no report.
    const std::vector<Case> cases = {
        {"radio_rx  353132392E333035314E30303030372E3635343357",
         {"received 353132392E333035314E30303030372E3635343357 (\"5129.3051N00007.6543W\")\n"
          "position report: 51\u00B029.3051' N, 0\u00B007.6543' W (51.488418, -0.127572)"}},
        {"radio_rx  333335312E353030305330313531322E3235303045313233342E35",  // 3351.5000S01512.2500E1234.5
         {"received 333335312E353030305330313531322E3235303045313233342E35 (\"3351.5000S01512.2500E1234.5\")\n"
          "position report: 33\u00B051.5000' S, 15\u00B012.2500' E (-33.858333, 15.204167), altitude 1234.5 m"}},
        {"radio_rx  000000", {"received 000000 (\"...\")"}},  // an all-zero buffer: no position
        {"radio_rx  393939392E393939394E", {"received 393939392E393939394E (\"9999.9999N\")"}},
        // 90 degrees and some minutes north is off the Earth (found by the ground fuzz target).
        {"radio_rx  393031392E333035314E30303030372E3635343357",
         {"received 393031392E333035314E30303030372E3635343357 (\"9019.3051N00007.6543W\")"}},
        {"radio_rx  393030302E303030304E31383030302E3030303045",  // 9000.0000N18000.0000E: the limits themselves
         {"received 393030302E303030304E31383030302E3030303045 (\"9000.0000N18000.0000E\")\n"
          "position report: 90\u00B000.0000' N, 180\u00B000.0000' E (90.000000, 180.000000)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Script s;
        s.bring_up();
        s.sent.clear();
        s.printed.clear();
        s.link.module_line(c.line, 5);
        EXPECT_EQ(s.printed, c.printed);
        // A received packet ends the module's reception, so the link has to ask for it again,
        // exactly once per packet.
        EXPECT_EQ(s.sent, (Lines{"radio rx 0"}));
        EXPECT_TRUE(s.errors.empty());
    }
}

TEST(GroundLink, APacketArrivingAsReceptionIsStoppedIsPrintedAndTheCommandStillGoes) {
    Script s;
    s.bring_up();
    s.sent.clear();
    // The packet line comes while the answer to rxstop is still awaited. It must not be taken for
    // that answer, nor trigger a `radio rx 0` of its own; the ok after it is the one that releases
    // D3.
    s.link.typed("D3", 2);
    s.link.module_line("radio_rx  A5", 2.001);  // ended just before the rxstop arrived
    s.link.module_line("ok", 2.002);
    EXPECT_EQ(s.sent, (Lines{"radio rxstop", "radio tx D3"}));
    EXPECT_EQ(s.printed.back(), "received A5 (\".\")");
}

// The module's refusals: a clear message, the command not sent, back to listening.
TEST(GroundLink, RefusalsAreReportedAndTheModuleListensAgain) {
    struct Case {
        Lines answers;  // to rxstop, radio tx, ...
        std::string error;
    };
    // The position of the last answer decides the case: first answers rxstop, second is the
    // immediate reply to `radio tx`, third is the outcome of an accepted transmission.
    const std::vector<Case> cases = {
        {{"ok", "invalid_param"}, "the module refused 'radio tx D1' (invalid_param): D1 not sent"},
        {{"ok", "busy"}, "the module is busy: D1 not sent"},
        {{"ok", "ok", "radio_err"}, "the transmission of D1 failed (radio_err)"},
        {{"busy"}, "the module answered 'busy' to 'radio rxstop': D1 not sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Script s;
        s.bring_up();
        s.sent.clear();
        s.link.typed("D1", 3);
        for (const auto& a : c.answers) s.link.module_line(a, 3.1);
        EXPECT_EQ(s.errors, (Lines{c.error}));
        // Reception is requested again after each kind of refusal, even when rxstop itself was
        // refused. The link counts as listening only once the ok below has answered that request.
        EXPECT_EQ(s.sent.back(), "radio rx 0");
        s.link.module_line("ok", 3.2);
        EXPECT_EQ(s.link.state(), GroundLink::State::listening);
    }
}

TEST(GroundLink, BusyAtResumingIsRetriedAfterAPause) {
    Script s;
    s.bring_up();
    s.sent.clear();
    // The packet makes the link send `radio rx 0`, and it is that request which the busy answers.
    s.link.module_line("radio_rx  D1", 4);
    s.link.module_line("busy", 4.01);
    EXPECT_EQ(s.errors, (Lines{"the module is busy; 'radio rx 0' will be tried again"}));
    // Time moves only through the values passed in, so tick() is what drives the retry: nothing at
    // half the pause, the second request once the whole pause since the busy has gone by.
    s.link.tick(4.01 + GroundLink::kRetryAfter / 2);
    EXPECT_EQ(s.sent, (Lines{"radio rx 0"}));
    s.link.tick(4.01 + GroundLink::kRetryAfter);
    EXPECT_EQ(s.sent, (Lines{"radio rx 0", "radio rx 0"}));
    s.link.module_line("ok", 4.6);
    EXPECT_EQ(s.link.state(), GroundLink::State::listening);
}

TEST(GroundLink, SilenceAndWrongAnswersEndTheSessionWithTheReason) {
    {
        // The timeout runs from the moment the command was sent, here 10, not from zero. Once
        // failed, the link refuses typed commands as well.
        Script s;
        s.link.start(10);
        s.link.tick(10 + GroundLink::kAnswerTimeout - 0.01);
        EXPECT_FALSE(s.link.failed());
        s.link.tick(10 + GroundLink::kAnswerTimeout);
        EXPECT_TRUE(s.link.failed());
        EXPECT_EQ(s.errors, (Lines{"the module does not answer 'sys get ver' (nothing within 2 s)"}));
        EXPECT_FALSE(s.link.typed("D1", 13));
    }
    {
        Script s;
        s.link.start(0);
        s.link.module_line("RoverLink 1.0.5 Nov 06 2018 10:45:27", 0.1);
        // The answer to `mac pause` is a number, and 0 means that the pause was not granted, so it
        // cannot be accepted like the nonzero one in bring_up().
        s.link.module_line("0", 0.1);
        EXPECT_EQ(s.errors, (Lines{"the module cannot pause its network stack (mac pause answered 0)"}));
    }
    {
        Script s;
        s.link.start(0);
        s.link.module_line("RoverLink 1.0.5 Nov 06 2018 10:45:27", 0.1);
        s.link.module_line("4294967245", 0.1);
        s.link.module_line("ok", 0.1);
        // Fourth answer, so it belongs to `radio set wdt 0`.
        s.link.module_line("invalid_param", 0.1);
        EXPECT_EQ(s.errors, (Lines{"the module answered 'invalid_param' to 'radio set wdt 0'"}));
    }
    {
        // The end of a transmission awaited beyond its time on air (D1: 0.827 s) and the margin.
        Script s;
        s.bring_up();
        s.link.typed("D1", 20);
        s.link.module_line("ok", 20);
        s.link.module_line("ok", 20);
        // The two ticks sit either side of the limit, 20 + 0.827 + kAirMargin: 20.8 plus the
        // margin is still in time, 20.83 plus the margin is late.
        s.link.tick(20 + 0.8 + GroundLink::kAirMargin);
        EXPECT_FALSE(s.link.failed());
        s.link.tick(20 + 0.83 + GroundLink::kAirMargin);
        EXPECT_EQ(s.errors, (Lines{"the module did not end the transmission of D1 (no radio_tx_ok)"}));
    }
}

TEST(GroundLink, TypedLinesThatAreNoCommandAreRefusedLocally) {
    // In turn: half a byte, no hex digits, two values, a word before the value, and 512 digits,
    // which make 256 bytes, one more than the 255 of the longest packet. Nothing is sent for them,
    // so reception is not interrupted.
    for (const std::string& line : std::vector<std::string>{"D", "ZZ", "D1 D2", "send D1", std::string(512, 'A')}) {
        Script s;
        s.bring_up();
        s.sent.clear();
        EXPECT_FALSE(s.link.typed(line, 1)) << line;
        EXPECT_TRUE(s.sent.empty());
        ASSERT_EQ(s.errors.size(), 1u);
        EXPECT_NE(s.errors[0].find("is no command"), std::string::npos);
    }
}

TEST(GroundLink, OnlyALineThatReadsAsAVersionIsTakenForTheModulesVersion) {
    struct Case {
        const char* line;
        bool version;
    };
    // The accepted lines have a name starting with R, one space and three dotted numbers, followed
    // by a space or the end of the line. A missing number, a letter attached to the version, a
    // leading blank or a control byte in the name rules a line out.
    const Case cases[] = {
        {"RoverLink 1.0.5 Nov 06 2018 10:45:27", true}, {"RN2903 1.0.5", true}, {"RN2903 10.20.300 x", true},
        {"RN2903 1.0", false}, {"RN2903 1.0.5x", false}, {"RN2903 v1.0.5", false}, {"XN2903 1.0.5 Nov", false},
        {"R\x01N 1.0.5", false}, {" RN2903 1.0.5", false}, {"4294967245", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ground::is_version_line(c.line), c.version) << c.line;

    // Noise on a port before the module's answer (a flooding port once had its first garbage
    // line taken as the version): reported, and the version awaited still.
    Script s;
    s.link.start(0);
    s.link.module_line("\x7f#q1.2.3 garbage", 0.1);
    // `mac pause` has not been sent: the noise did not use up the pending answer. In the report
    // the unprintable byte is escaped, so it cannot upset a terminal.
    EXPECT_EQ(s.sent, (Lines{"sys get ver"}));
    EXPECT_EQ(s.errors, (Lines{"unexpected line from the module: '\\x7F#q1.2.3 garbage'"}));
    s.link.module_line("RoverLink 1.0.5 Nov 06 2018 10:45:27", 0.2);
    EXPECT_EQ(s.sent, (Lines{"sys get ver", "mac pause"}));
    EXPECT_EQ(s.printed, (Lines{"module: RoverLink 1.0.5 Nov 06 2018 10:45:27"}));
}

TEST(GroundLink, AFloodOfUnexpectedLinesIsCountedNotPrintedLineByLine) {
    Script s;
    s.bring_up();
    // 1,000 lines in 5 s (once 1,000 lines of stderr): the first three, then one count when
    // 10 s have passed since the last line printed, then the rest at the end.
    for (int i = 0; i < 1000; ++i) s.link.module_line("noise " + std::to_string(i), 1 + i * 0.005);
    EXPECT_EQ(s.errors, (Lines{"unexpected line from the module: 'noise 0'", "unexpected line from the module: 'noise 1'",
                               "unexpected line from the module: 'noise 2'"}));
    // The last printed line, noise 2, came at 1 + 2 x 0.005 = 1.01 s, so the count is due at 11.01
    // s: 11.0 is too early and 11.05 is enough. It covers 1000 - 3 = 997 lines.
    s.link.tick(11.0);
    EXPECT_EQ(s.errors.size(), 3u) << "not before 10 s after 'noise 2' (1.01 s)";
    s.link.tick(11.05);
    ASSERT_EQ(s.errors.size(), 4u);
    EXPECT_EQ(s.errors[3], "997 more unexpected lines from the module (1000 in all; the last: unexpected line from the "
                           "module: 'noise 999')");
    // The count printed at 11.05 s starts a new 10 s wait, so this line is held back at 13 s and
    // comes out only through finish(). The "more" figure restarts after each report while the
    // total keeps running.
    s.link.module_line("noise 1000", 12);
    s.link.tick(13);
    EXPECT_EQ(s.errors.size(), 4u);
    s.link.finish();
    ASSERT_EQ(s.errors.size(), 5u);
    EXPECT_EQ(s.errors[4], "1 more unexpected line from the module (1001 in all; the last: unexpected line from the "
                           "module: 'noise 1000')");
    // Packets are still heard.
    s.link.module_line("radio_rx  4431", 14);
    EXPECT_EQ(s.printed.back(), "received 4431 (\"D1\")");
}

TEST(GroundLink, BytesWithoutALineEndAreHeldNoFurtherThanTheLineLimit) {
    Script s;
    s.bring_up();
    // 13 MB without a line end (once a read buffer of 13 MB).
    const std::string chunk(65536, 'Z');
    // 200 chunks of 65536 bytes are 13107200 bytes. The link keeps counting the length it reports
    // later, but holds at most one byte over the limit.
    for (int i = 0; i < 200; ++i) {
        s.link.module_bytes(chunk.data(), chunk.size(), 2);
        ASSERT_LE(s.link.buffered(), GroundLink::kMaxModuleLine + 1);
    }
    // An overlong line is reported only when its end arrives, since its length is not known
    // before.
    EXPECT_TRUE(s.errors.empty());
    // The first line end closes the overlong line and is not counted in its length. The packet
    // behind it in the same chunk must survive the drop.
    const std::string end = "\r\nradio_rx  4431\r\n";
    s.link.module_bytes(end.data(), end.size(), 2);
    EXPECT_EQ(s.errors, (Lines{"a line of 13107200 bytes from the module (at most 1024), dropped"}));
    EXPECT_EQ(s.printed.back(), "received 4431 (\"D1\")");
    // The longest line a module sends (255 bytes received: 520 characters) is taken whole.
    const std::string longest = "radio_rx  " + std::string(510, 'A') + "\r\n";
    // The 10 characters of the prefix and 510 hex digits make 520, well below the limit of 1024.
    s.link.module_bytes(longest.data(), longest.size(), 3);
    EXPECT_EQ(s.printed.back().substr(0, 20), "received AAAAAAAAAAA");
}

}  // namespace
