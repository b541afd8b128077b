#include <gtest/gtest.h>
#include <cstdio>
#include "support/bench.h"
namespace {
using namespace bench;
TEST(Explore, D2) {
    auto r = scripted("at 0s radio boot\nat 0s lidar distance 300\nat 1s ground send D2\nat 2s ground send D3", {"rover_firmware","production"});
    std::vector<sim::Time> t5, t4;
    r->chip.timer5.observe_period([&] { t5.push_back(r->now()); });
    r->chip.timer4.observe_period([&] { t4.push_back(r->now()); });
    struct W { sim::Time t; uint32_t a, v; int pri; };
    std::vector<W> w;
    r->chip.bus.write_observer = [&](uint32_t a, uint32_t v) { w.push_back({r->now(), a, v, r->engine().running_priority()}); };
    r.run_until(3 * kSecond);
    for (auto& x : w) if (x.t > kSecond && ((x.a & 0xFFFFF000u) == 0xBF800000u)) printf("%lld %08x %08x p%d\n", (long long)x.t, x.a, x.v, x.pri);
    for (auto x : t5) printf("t5 %lld\n", (long long)x);
    for (auto x : t4) printf("t4 %lld\n", (long long)x);
    for (auto& e : r->timeline.entries()) if (e.source != "gps" && e.time > kSecond) printf("%lld %s: %s\n", (long long)e.time, e.source.c_str(), e.text.c_str());
}
}
