#include <gtest/gtest.h>
#include <cstdio>
#include "support/bench.h"
namespace {
using namespace bench;
TEST(Explore, D1) {
    auto r = scripted("at 0s radio boot\nat 1s ground send D1\nat 3s ground send D3", {"rover_firmware","production"});
    struct W { sim::Time t; uint32_t a, v; int pri; };
    std::vector<W> w;
    r->chip.bus.write_observer = [&](uint32_t a, uint32_t v) { w.push_back({r->now(), a, v, r->engine().running_priority()}); };
    r.run_until(5 * kSecond);
    for (auto& x : w) if ((x.a & 0xFFFFF000u) == 0xBF800000u || x.a == 0xBF803220u) printf("%lld %08x %08x p%d\n", (long long)x.t, x.a, x.v, x.pri);
    for (auto& e : r->timeline.entries()) printf("%lld %s: %s\n", (long long)e.time, e.source.c_str(), e.text.c_str());
}
}
