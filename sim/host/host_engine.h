// Host front-end: runs a firmware build compiled for the host (a shared object) against the
// virtual chip. The firmware runs on a coroutine stack of its own; every register access
// costs simulated time and is a point where a pending interrupt of higher priority than the
// running one is taken by calling its handler on the spot, so handlers nest as on the chip.
// Time skips only what the firmware cannot tell from running: the main loop's idle hook jumps
// to the next event when a pass changed nothing (and runs no pass that would read nothing but
// memory again, until a handler runs or the DMA controller writes memory); a busy-wait's hook skips whole passes that end before the next event and
// before the wait's end. A skip cut by the end of a run slice goes on after the pause.
// Each HostEngine loads a private copy of the shared object: every power-up starts with all
// firmware globals at their initial values.
#pragma once

#include <ucontext.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "chip/chip.h"
#include "host_abi.h"
#include "cpu/engine.h"

namespace sim {

// A host firmware build loaded once and powered up again and again, for a process that runs
// thousands of short power-ups of one build (the fuzz targets): the module's writable data
// (its .data and .bss) as the loader left it is kept, and each HostEngine made from the module
// puts it back before the firmware runs, so every power-up starts with all globals at their
// initial values as with a fresh copy. One copy stays mapped: coverage counters and the
// loader's tables do not grow with the runs. One engine at a time.
class HostModule {
public:
    explicit HostModule(const std::string& path);
    ~HostModule();
    HostModule(const HostModule&) = delete;
    HostModule& operator=(const HostModule&) = delete;
    const std::string& path() const { return path_; }

private:
    friend class HostEngine;
    void restore();

    struct Image {
        std::uintptr_t address;
        std::vector<std::uint64_t> words;
    };
    std::string path_;
    void* handle_ = nullptr;
    std::vector<Image> images_;
    bool in_use_ = false;
};

// The firmware's RAM as the chip's DMA controller reaches it on the host: each buffer the
// firmware names (platform_dma_address) gets a place in the chip's physical RAM range
// (0x00000000..0x0001FFFF) that maps back to the buffer itself; other addresses have no RAM.
class HostDmaMemory : public MemoryPort {
public:
    // The buffer's physical address: the place it already has (a buffer named again, or one
    // inside a buffer already named), else a new one; nothing when the RAM range is full.
    std::optional<std::uint32_t> place(volatile void* buffer, std::uint32_t bytes);
    bool write(std::uint32_t phys, std::uint8_t byte) override;
    std::optional<std::uint8_t> read(std::uint32_t phys) override;
    // Bytes written into the firmware's memory so far.
    std::uint64_t writes() const { return writes_; }

private:
    struct Region {
        std::uint32_t phys, size;
        std::uint8_t* host;
    };
    std::uint8_t* at(std::uint32_t phys);
    // Places start past the bottom of the range, so that a destination never set (0) is an
    // address error rather than a write into the first buffer.
    static constexpr std::uint32_t kFirstPlace = 0x1000;
    std::vector<Region> regions_;
    std::size_t last_ = 0;  // the region of the last access: a channel's transfers go on in one buffer
    std::uint32_t next_ = kFirstPlace;
    std::uint64_t writes_ = 0;
};

class HostEngine : public Engine {
public:
    // Simulated cost of the firmware's actions, in system clock cycles.
    static constexpr int kSfrAccessCycles = 4;
    static constexpr int kCoreTimerReadCycles = 2;
    static constexpr int kIdlePassCycles = 8;
    static constexpr int kInterruptEntryCycles = 12;

    // A fresh private copy of the module at `module_path`.
    HostEngine(Chip& chip, const std::string& module_path);
    // A power-up of an already loaded module (its globals put back to their initial values);
    // throws std::logic_error while another engine runs it.
    HostEngine(Chip& chip, HostModule& module);
    ~HostEngine() override;
    HostEngine(const HostEngine&) = delete;
    HostEngine& operator=(const HostEngine&) = delete;

    // Test hook: runs the firmware with these configuration words instead of the module's (the
    // clocks and debugger pins they give), as an image carrying them would; before the first run.
    void override_configuration_words(const ConfigurationWords& words) { chip_.configure(words); }

    const char* name() const override { return "host"; }
    void run_until(Time until) override;
    int running_priority() const override { return ipl_; }
    bool halted() const override { return halted_; }
    std::string halt_reason() const override { return halt_reason_; }
    bool read_global(const std::string& symbol, void* out, std::size_t size) override;
    bool write_global(const std::string& symbol, const void* in, std::size_t size) override;
    bool call(const std::string& symbol) override;
    std::optional<Time> main_reached_at() const override { return main_at_; }

    bool interrupts_enabled() const { return ie_; }

    // Test hooks: whether passes in which nothing can happen are skipped, those of busy-waits
    // and the main loop's silent ones (off: every pass runs, read by read, to compare against),
    // and how many of each were skipped so far.
    void set_pass_skipping(bool on) { pass_skipping_ = on; }
    std::uint64_t wait_passes_skipped() const { return wait_passes_skipped_; }
    std::uint64_t idle_passes_skipped() const { return idle_passes_skipped_; }

private:
    static std::uint32_t cb_sfr_read(void* ctx, std::uint32_t addr);
    static void cb_sfr_write(void* ctx, std::uint32_t addr, std::uint32_t value);
    static std::uint32_t cb_core_timer(void* ctx);
    static void cb_enable_interrupts(void* ctx);
    static int cb_current_priority(void* ctx);
    static void cb_nop(void* ctx);
    static void cb_idle(void* ctx);
    static void cb_wait_core_timer(void* ctx, std::uint32_t start, std::uint32_t ticks);
    static std::uint32_t cb_dma_address(void* ctx, volatile void* buffer, std::uint32_t bytes);
    static void fiber_entry(unsigned hi, unsigned lo);

    // One access's (or pass's) cost in simulated time, then the requests it may have let in.
    // Inline: every register access and core-timer read of the firmware comes through here.
    [[gnu::always_inline]] void cost(int cycles) {
        ++accesses_;
        chip_.advance(static_cast<Time>(cycles) * chip_.osc.sysclk_period());
        dispatch();
    }
    // Takes the interrupt requests above the running priority, if interrupts are enabled. The
    // controller's answer depends only on its state (counted by its version) and the running
    // priority: asked again with neither changed, it would answer "none" again.
    void dispatch() {
        if (ie_ && !halted_ && (chip_.intc.version() != idle_intc_version_ || ipl_ != idle_ipl_)) take_requests();
    }
    void take_requests();
    // Back to the host at the end of the run slice (checked inline at every callback).
    void yield_if_due() {
        if (chip_.now() >= until_ && in_firmware_) yield_to_host();
    }
    void yield_to_host();
    bool pause_at_slice_end();
    void halt(std::string reason);
    void* lookup(const std::string& symbol) const;
    void bind_module(const std::string& module_path);
    // The address of the data object `symbol` when it is at least `size` bytes; else null.
    void* global(const std::string& symbol, std::size_t size) const;
    // What the module's symbol table says of a name asked for as a global (its address, null
    // if none; whether it is a data object, and its size), kept for the engine's life: the
    // module stays where it is, and a test reads the same few globals again and again (a fuzz
    // target after every handler it watches).
    struct GlobalSymbol {
        void* address = nullptr;
        bool object = false;
        std::size_t size = 0;
    };
    mutable std::unordered_map<std::string, GlobalSymbol> globals_;

    Chip& chip_;
    void* module_ = nullptr;
    HostModule* shared_ = nullptr;  // the loaded module this engine runs, if it owns no copy
    RoverMainFn main_ = nullptr;
    // The firmware's handler of each vector (null: none; taking it is a software reset).
    static constexpr int kVectorCount = 64;
    std::array<void (*)(), kVectorCount> handlers_{};

    ucontext_t host_context_{};
    ucontext_t firmware_context_{};
    void* stack_ = nullptr;
    std::size_t stack_size_ = 0;
    bool started_ = false;
    bool halted_ = false;
    bool in_firmware_ = false;
    bool touched_ = false;  // the world called a firmware function or wrote a global while it was paused
    std::string halt_reason_;
    std::optional<Time> main_at_;
    Time until_ = 0;

    bool ie_ = false;
    int ipl_ = 0;
    // The controller's version and the running priority when it last had no request to take.
    std::uint64_t idle_intc_version_ = ~std::uint64_t{0};
    int idle_ipl_ = -1;
    std::uint64_t idle_changes_ = ~std::uint64_t{0};
    // The access and handler counts when the idle hook last returned.
    std::uint64_t idle_accesses_ = ~std::uint64_t{0};
    std::uint64_t idle_handlers_ = ~std::uint64_t{0};
    std::uint64_t idle_dma_writes_ = ~std::uint64_t{0};
    // The buffers the DMA controller writes (the chip's memory port while this engine runs).
    HostDmaMemory dma_memory_;

    // A poll: the same register read again and again with the same value and nothing changed
    // in between. Unless the chip says its value moves between events or its read takes data
    // (Bus::moves_between_events, Bus::read_takes_data), its value can only change at the next
    // event, so time may jump there.
    static constexpr int kPollReadsBeforeSkipping = 16;
    std::uint32_t poll_addr_ = 0;
    std::uint32_t poll_value_ = 0;
    std::uint64_t poll_changes_ = 0;
    int poll_reads_ = 0;
    // Counts the reads of a poll; the first read of another register or value only starts
    // the count (inline: every register read comes through here).
    void note_read(std::uint32_t addr, std::uint32_t value) {
        if (addr == poll_addr_ && value == poll_value_ && chip_.bus.changes() == poll_changes_) {
            if (++poll_reads_ >= kPollReadsBeforeSkipping) skip_poll(addr);
            return;
        }
        poll_addr_ = addr;
        poll_value_ = value;
        poll_changes_ = chip_.bus.changes();
        poll_reads_ = 1;
    }
    // A poll read often enough: unless the register moves between events or its read takes
    // data, time jumps to the next event.
    void skip_poll(std::uint32_t addr);

    // Counters a pass of a loop is told apart by: accesses the firmware made (each one a cost,
    // and each idle call), handlers entered.
    std::uint64_t accesses_ = 0;
    std::uint64_t handlers_taken_ = 0;
    // The last pass of a busy-wait on the core timer, as its hook saw it (cb_wait_core_timer).
    struct WaitPass {
        bool active = false;
        std::uint32_t start = 0, ticks = 0;  // the wait's arguments
        Time time = 0;                       // when the hook was last called
        std::uint64_t accesses = 0, handlers = 0, changes = 0, events = 0;
        Time pass_time = 0;  // the pass before: its length and its accesses
        std::uint64_t pass_accesses = 0;
    };
    WaitPass wait_;
    bool pass_skipping_ = true;
    std::uint64_t wait_passes_skipped_ = 0;
    std::uint64_t idle_passes_skipped_ = 0;
};

}  // namespace sim
