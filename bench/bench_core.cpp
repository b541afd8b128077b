// Speed of the emulator's own MIPS32r2 core (sim/emu/mips_core.h) beside the Unicorn engine, on
// the same work: the production firmware image from its reset vector (every SFR read answering
// 0x100), run in slices of 10000 instructions as the front-end runs it, with a store hook and
// the instructions counted: on Unicorn by a block hook that counts and stops at the slice's
// end; on the core once the same way, and once by its block counter, as the front-end counts
// now (its hook hears only the block at the slice's end). Prints the instructions per second
// of each (the "ips" counter), then the counted core's rate as a multiple of Unicorn's, against
// the target of four. Built where the emulator and Unicorn are; run it after the images are
// built:  build/bench/bench_core
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/mips_core.h"

namespace {

constexpr std::uint32_t kFlash = 0x1D000000, kFlashSize = 512 * 1024;
constexpr std::uint32_t kBoot = 0x1FC00000, kBootSize = 12 * 1024;
constexpr std::uint32_t kRam = 0, kRamSize = 128 * 1024;
constexpr std::uint32_t kSfr = 0x1F800000, kSfrSize = 1024 * 1024;
constexpr std::uint64_t kSlice = 10000;
constexpr std::uint64_t kPerIteration = 5'000'000;
// What every SFR read answers: bit 8 set (the UART's transmitter is ready), so that the start-up
// and the main loop run on instead of waiting at the console's first byte.
constexpr std::uint32_t kSfrValue = 0x100;

const sim::ElfImage& image() {
    static const sim::ElfImage img = sim::ElfImage::load(std::string(ROVER_IMAGE_DIR) + "/rover_firmware-production.elf");
    return img;
}

// What the hooks keep: instructions run, where the slice stopped, the stores heard.
struct Counts {
    std::uint64_t executed = 0, slice_end = 0, stores = 0;
    std::uint32_t stopped_at = 0;
    bool stopped = false;
};

struct UnicornRun {
    uc_engine* uc = nullptr;
    std::vector<std::uint8_t> flash, boot, ram;
    Counts n;

    UnicornRun() : flash(kFlashSize, 0xFF), boot(kBootSize, 0xFF), ram(kRamSize, 0) {
        if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc) != UC_ERR_OK)
            throw std::runtime_error("uc_open");
        uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_M14K);
        for (const auto& seg : image().segments()) {
            const std::uint32_t phys = seg.load_address & 0x1FFFFFFFu;
            auto* dst = phys >= kBoot ? &boot[phys - kBoot] : phys >= kFlash ? &flash[phys - kFlash] : &ram[phys];
            std::copy(seg.bytes.begin(), seg.bytes.end(), dst);
        }
        uc_mem_map_ptr(uc, kFlash, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data());
        uc_mem_map_ptr(uc, kBoot, kBootSize, UC_PROT_READ | UC_PROT_EXEC, boot.data());
        uc_mem_map_ptr(uc, kRam, kRamSize, UC_PROT_ALL, ram.data());
        uc_mmio_map(uc, kSfr, kSfrSize, &UnicornRun::sfr_read, this, &UnicornRun::sfr_write, this);
        uc_hook h;
        uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&UnicornRun::on_block), this, 1, 0);
        uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&UnicornRun::on_store), this, 1, 0);
    }
    ~UnicornRun() { uc_close(uc); }
    UnicornRun(const UnicornRun&) = delete;
    UnicornRun& operator=(const UnicornRun&) = delete;

    static void on_block(uc_engine* uc, std::uint64_t a, std::uint32_t size, void* user) {
        auto& n = static_cast<UnicornRun*>(user)->n;
        if (n.executed >= n.slice_end) {
            n.stopped_at = static_cast<std::uint32_t>(a);
            n.stopped = true;
            uc_emu_stop(uc);
            return;
        }
        n.executed += size / 4;
    }
    static void on_store(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* user) {
        ++static_cast<UnicornRun*>(user)->n.stores;
    }
    static std::uint64_t sfr_read(uc_engine*, std::uint64_t, unsigned, void*) { return kSfrValue; }
    static void sfr_write(uc_engine*, std::uint64_t, unsigned, std::uint64_t, void*) {}

    void run(std::uint64_t instructions) {
        std::uint32_t pc = image().entry();
        const std::uint64_t end = n.executed + instructions;
        while (n.executed < end) {
            n.slice_end = n.executed + kSlice;
            n.stopped = false;
            if (uc_emu_start(uc, pc, 0, 0, 0) != UC_ERR_OK) throw std::runtime_error("Unicorn stopped on an error");
            if (!n.stopped) throw std::runtime_error("Unicorn's run ended before its slice");
            pc = n.stopped_at;  // its PC register may name an earlier block after such a stop
        }
    }
};

template <bool kCounted>
struct CoreRun {
    sim::emu::MipsCore core;
    std::vector<std::uint8_t> flash, boot, ram;
    Counts n;
    sim::emu::MipsCore::BlockCounter counter;

    CoreRun() : flash(kFlashSize, 0xFF), boot(kBootSize, 0xFF), ram(kRamSize, 0) {
        core.map_memory(kFlash, kFlashSize, flash.data(), false);
        core.map_memory(kBoot, kBootSize, boot.data(), false);
        core.map_memory(kRam, kRamSize, ram.data(), true);
        core.map_mmio(kSfr, kSfrSize, &CoreRun::sfr_read, &CoreRun::sfr_write, this);
        for (const auto& seg : image().segments()) {
            if (!core.write_memory(seg.load_address & 0x1FFFFFFFu, seg.bytes.data(), seg.bytes.size()))
                throw std::runtime_error("segment outside memory");
        }
        core.add_block_hook(&CoreRun::on_block, this);
        core.add_store_hook(&CoreRun::on_store, this);
        if (kCounted) core.set_block_counter(&counter, nullptr, nullptr);
    }

    using Core = sim::emu::MipsCore;
    static void on_block(Core& core, std::uint32_t, std::uint32_t size, void* user) {
        auto& r = *static_cast<CoreRun*>(user);
        std::uint64_t& executed = kCounted ? r.counter.executed : r.n.executed;
        r.counter.hear_next = false;
        if (executed >= r.n.slice_end) {
            r.n.stopped = true;
            core.stop();
            return;
        }
        executed += size / 4;
    }
    static void on_store(Core&, std::uint32_t, int, std::uint32_t, void* user) { ++static_cast<CoreRun*>(user)->n.stores; }
    static std::uint32_t sfr_read(Core&, std::uint32_t, unsigned, void*) { return kSfrValue; }
    static void sfr_write(Core&, std::uint32_t, unsigned, std::uint32_t, void*) {}

    void run(std::uint64_t instructions) {
        core.set_pc(image().entry());
        const std::uint64_t end = n.executed + instructions;
        while (n.executed < end) {
            n.slice_end = n.executed + kSlice;
            counter.limit = n.slice_end;
            n.stopped = false;
            if (core.run(core.pc(), 0) != Core::Result::Stopped || !n.stopped)
                throw std::runtime_error("the core's run ended before its slice: " + core.last_error());
            if (kCounted) n.executed = counter.executed;
        }
    }
};

// Instructions and wall seconds of each engine's runs, for the summary.
struct Rate {
    double instructions = 0, seconds = 0;
    double per_second() const { return seconds > 0 ? instructions / seconds : 0; }
};
Rate unicorn_rate, hooked_rate, core_rate;
template <class Run>
Rate& rate_of();
template <>
Rate& rate_of<UnicornRun>() { return unicorn_rate; }
template <>
Rate& rate_of<CoreRun<false>>() { return hooked_rate; }
template <>
Rate& rate_of<CoreRun<true>>() { return core_rate; }

template <class Run>
void BM_FirmwareFromReset(benchmark::State& state) {
    std::uint64_t total = 0, stores = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Run r;
        r.run(kPerIteration);
        total += r.n.executed;
        stores += r.n.stores;
        benchmark::DoNotOptimize(r.n.stores);
    }
    Rate& rate = rate_of<Run>();
    rate.instructions += static_cast<double>(total);
    rate.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["ips"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    state.counters["stores"] = static_cast<double>(stores) / static_cast<double>(state.iterations());
}

BENCHMARK_TEMPLATE(BM_FirmwareFromReset, UnicornRun)->Name("Unicorn/firmware_from_reset")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FirmwareFromReset, CoreRun<false>)->Name("MipsCore/every_block_hooked")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FirmwareFromReset, CoreRun<true>)->Name("MipsCore/block_counter")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (unicorn_rate.per_second() > 0 && core_rate.per_second() > 0) {
        const double times = core_rate.per_second() / unicorn_rate.per_second();
        std::printf("\nthe core (block counter): %.1f M instructions/s (every block hooked: %.1f M), Unicorn: %.1f M "
                    "instructions/s: %.2fx, target >= 4x %s\n",
                    core_rate.per_second() / 1e6, hooked_rate.per_second() / 1e6, unicorn_rate.per_second() / 1e6, times,
                    times >= 4 ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
