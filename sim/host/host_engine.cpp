// Host front-end of the virtual chip.
#include "host_engine.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "util/symbols.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROVER_HOST_ASAN 1
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ROVER_HOST_ASAN
#define ROVER_HOST_ASAN 0
#endif

namespace sim {
namespace {

// The firmware's own stack (its main loop, the handlers it takes and the bench code they call
// into). With AddressSanitizer every switch onto a stack clears the stack's shadow memory, and
// past 64 KB of shadow (512 KB of stack) it does that by mapping fresh pages, which would cost
// more than the run: a smaller stack there, still many times what the firmware uses.
#if ROVER_HOST_ASAN
constexpr std::size_t kFirmwareStackSize = 256u << 10;
#else
constexpr std::size_t kFirmwareStackSize = 1u << 20;
#endif

// Loads a private copy of the module, so a second power-up in one process gets fresh globals
// even if the dynamic loader keeps the first copy mapped.
void* load_private_copy(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read firmware module " + path);
    std::string dir = std::filesystem::temp_directory_path().string();
    std::string tmpl = dir + "/rover-firmware-XXXXXX.so";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemps(name.data(), 3);
    if (fd < 0) throw std::runtime_error("cannot create a temporary copy of " + path);
    std::vector<char> bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        ::close(fd);
        ::unlink(name.data());
        throw std::runtime_error("cannot read firmware module " + path);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(name.data());
            throw std::runtime_error("cannot write a temporary copy of " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    void* handle = dlopen(name.data(), RTLD_NOW | RTLD_LOCAL);
    std::string error = handle ? "" : dlerror();
    ::unlink(name.data());
    if (!handle) throw std::runtime_error("cannot load firmware module " + path + ": " + error);
    return handle;
}

}  // namespace

HostEngine::HostEngine(Chip& chip, const std::string& module_path) : chip_(chip) {
    module_ = load_private_copy(module_path);
    try {
        bind_module(module_path);
    } catch (...) {
        dlclose(module_);
        throw;
    }
}

HostEngine::HostEngine(Chip& chip, HostModule& module) : chip_(chip), shared_(&module) {
    if (module.in_use_) throw std::logic_error("firmware module " + module.path_ + " already runs in an engine");
    module_ = module.handle_;
    module.restore();
    module.in_use_ = true;
    try {
        bind_module(module.path_);
    } catch (...) {
        module.in_use_ = false;
        throw;
    }
}

void HostEngine::bind_module(const std::string& module_path) {
    auto bind = reinterpret_cast<RoverHostBindFn>(dlsym(module_, ROVER_HOST_BIND_SYMBOL));
    main_ = reinterpret_cast<RoverMainFn>(dlsym(module_, "main"));
    auto table = static_cast<const RoverVectorBinding*>(dlsym(module_, ROVER_VECTOR_TABLE_SYMBOL));
    auto count = static_cast<const int*>(dlsym(module_, ROVER_VECTOR_COUNT_SYMBOL));
    auto words = static_cast<const std::uint32_t*>(dlsym(module_, ROVER_CONFIGURATION_WORDS_SYMBOL));
    if (!bind || !main_ || !table || !count || !words) {
        throw std::runtime_error("firmware module " + module_path + " lacks the host entry points");
    }
    // The clocks from the build's configuration words, as the image carries them.
    try {
        chip_.configure(ConfigurationWords{words[0], words[1], words[2], words[3]});
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(module_path + ": " + e.what());
    }
    for (int i = 0; i < *count; ++i) {
        if (table[i].vector < 0 || table[i].vector >= kVectorCount || !table[i].handler) {
            throw std::runtime_error("firmware module " + module_path + " binds " + std::string(table[i].name) +
                                     " to vector " + std::to_string(table[i].vector) + ", not 0.." +
                                     std::to_string(kVectorCount - 1));
        }
        handlers_[table[i].vector] = table[i].handler;
    }

    RoverHostServices services{};
    services.context = this;
    services.sfr_read = &HostEngine::cb_sfr_read;
    services.sfr_write = &HostEngine::cb_sfr_write;
    services.core_timer = &HostEngine::cb_core_timer;
    services.enable_interrupts = &HostEngine::cb_enable_interrupts;
    services.current_priority = &HostEngine::cb_current_priority;
    services.nop = &HostEngine::cb_nop;
    services.idle = &HostEngine::cb_idle;
    services.wait_core_timer = &HostEngine::cb_wait_core_timer;
    services.dma_address = &HostEngine::cb_dma_address;
    bind(&services);
    chip_.dma.set_memory(&dma_memory_);

    stack_size_ = kFirmwareStackSize;
    stack_ = mmap(nullptr, stack_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack_ == MAP_FAILED) throw std::runtime_error("cannot allocate the firmware stack");
}

HostEngine::~HostEngine() {
    if (chip_.dma.memory() == &dma_memory_) chip_.dma.set_memory(nullptr);
    // The firmware's frames on its own stack are simply dropped: it has no destructors.
    munmap(stack_, stack_size_);
    if (shared_) {
        shared_->in_use_ = false;
    } else {
        dlclose(module_);
    }
}

// ---- A module loaded once, powered up many times -----------------------------------------------

namespace {

struct WritableRanges {
    std::uintptr_t base;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;  // [begin, end), run addresses
};

// The module's writable segments (its .data and .bss), less the part the loader makes read-only
// after relocation (RELRO), which it never writes again.
int collect_writable(struct dl_phdr_info* info, std::size_t, void* data) {
    auto* out = static_cast<WritableRanges*>(data);
    if (info->dlpi_addr != out->base) return 0;
    std::uintptr_t relro_begin = 0, relro_end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_GNU_RELRO) {
            relro_begin = info->dlpi_addr + ph.p_vaddr;
            relro_end = relro_begin + ph.p_memsz;
        }
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    relro_end = (relro_end + page - 1) & ~(page - 1);  // the loader protects whole pages
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
        std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr, end = begin + ph.p_memsz;
        if (relro_end > begin && relro_begin < end) {
            if (relro_begin > begin) out->ranges.emplace_back(begin, relro_begin);
            begin = std::max(begin, relro_end);
        }
        begin &= ~std::uintptr_t{7};
        end = (end + 7) & ~std::uintptr_t{7};
        if (begin < end) out->ranges.emplace_back(begin, end);
    }
    return 1;
}

// Word by word, past AddressSanitizer's checks: the segments hold the redzones it puts between
// an instrumented module's globals, which no program access may touch but whose bytes are the
// module's all the same. Volatile, so that the compiler makes no library call of the loop.
__attribute__((no_sanitize("address"))) void copy_words(volatile std::uint64_t* to, const volatile std::uint64_t* from,
                                                         std::size_t words) {
    for (std::size_t i = 0; i < words; ++i) to[i] = from[i];
}

}  // namespace

HostModule::HostModule(const std::string& path) : path_(path) {
    handle_ = load_private_copy(path);
    link_map* map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        dlclose(handle_);
        throw std::runtime_error("cannot find where firmware module " + path + " was loaded");
    }
    WritableRanges found{map->l_addr, {}};
    dl_iterate_phdr(&collect_writable, &found);
    for (auto [begin, end] : found.ranges) {
        Image image{begin, std::vector<std::uint64_t>((end - begin) / 8)};
        copy_words(image.words.data(), reinterpret_cast<const std::uint64_t*>(begin), image.words.size());
        images_.push_back(std::move(image));
    }
    if (images_.empty()) {
        dlclose(handle_);
        throw std::runtime_error("firmware module " + path + " has no writable data");
    }
}

HostModule::~HostModule() { dlclose(handle_); }

void HostModule::restore() {
    for (const auto& image : images_) {
        copy_words(reinterpret_cast<std::uint64_t*>(image.address), image.words.data(), image.words.size());
    }
}

// ---- The firmware's buffers as the DMA controller reaches them ---------------------------------

std::optional<std::uint32_t> HostDmaMemory::place(volatile void* buffer, std::uint32_t bytes) {
    auto* host = static_cast<std::uint8_t*>(const_cast<void*>(buffer));
    for (const Region& r : regions_) {
        if (host >= r.host && host + bytes <= r.host + r.size) {
            return r.phys + static_cast<std::uint32_t>(host - r.host);
        }
    }
    const std::uint32_t end = regmap::kDataRam.base + regmap::kDataRam.size;
    if (bytes == 0 || bytes > end - next_) return std::nullopt;
    regions_.push_back(Region{next_, bytes, host});
    std::uint32_t phys = next_;
    next_ += (bytes + 15u) & ~15u;  // each place 16-byte aligned, as the chip's linker would
    return phys;
}

std::uint8_t* HostDmaMemory::at(std::uint32_t phys) {
    if (last_ < regions_.size()) {
        const Region& r = regions_[last_];
        if (phys - r.phys < r.size) return r.host + (phys - r.phys);
    }
    for (std::size_t i = 0; i < regions_.size(); ++i) {
        const Region& r = regions_[i];
        if (phys - r.phys < r.size) {
            last_ = i;
            return r.host + (phys - r.phys);
        }
    }
    return nullptr;
}

bool HostDmaMemory::write(std::uint32_t phys, std::uint8_t byte) {
    std::uint8_t* p = at(phys);
    if (!p) return false;
    *p = byte;
    ++writes_;
    return true;
}

std::optional<std::uint8_t> HostDmaMemory::read(std::uint32_t phys) {
    if (const std::uint8_t* p = at(phys)) return *p;
    return std::nullopt;
}

void HostEngine::fiber_entry(unsigned hi, unsigned lo) {
    auto* self = reinterpret_cast<HostEngine*>((static_cast<std::uintptr_t>(hi) << 32) | lo);
    self->main_at_ = self->chip_.now();
    self->main_(0, nullptr);
    self->halted_ = true;
    self->halt_reason_ = "main returned";
}

void HostEngine::run_until(Time until) {
    if (until <= chip_.now()) return;
    if (halted_) {
        chip_.advance_to(until);
        return;
    }
    until_ = until;
    if (!started_) {
        getcontext(&firmware_context_);
        firmware_context_.uc_stack.ss_sp = stack_;
        firmware_context_.uc_stack.ss_size = stack_size_;
        firmware_context_.uc_link = &host_context_;
        auto self = reinterpret_cast<std::uintptr_t>(this);
        makecontext(&firmware_context_, reinterpret_cast<void (*)()>(&HostEngine::fiber_entry), 2,
                    static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xFFFFFFFFu));
        started_ = true;
    }
    in_firmware_ = true;
    swapcontext(&host_context_, &firmware_context_);
    in_firmware_ = false;
    if (halted_ && chip_.now() < until) chip_.advance_to(until);
}

bool HostEngine::call(const std::string& symbol) {
    void* fn = lookup(symbol);
    if (!fn) return false;
    // The function runs on a fiber of its own; the main loop's fiber stays where it paused.
    ucontext_t call_context{};
    std::vector<char> stack(256 * 1024);
    getcontext(&call_context);
    call_context.uc_stack.ss_sp = stack.data();
    call_context.uc_stack.ss_size = stack.size();
    call_context.uc_link = &host_context_;
    // The fiber starts in the function itself: the context switch enters it as the emulator
    // enters one on the core, with no arguments, and its result (readLidar's int, say) is
    // dropped. Called from C++ through a pointer of another type than its own it would be
    // undefined behaviour; uc_link returns to the host when it returns.
    makecontext(&call_context, reinterpret_cast<void (*)()>(fn), 0);
    Time saved_until = until_;
    until_ = kNever;
    wait_.active = false;  // a wait of the paused main loop measures its passes afresh
    touched_ = true;
    ucontext_t saved_firmware = firmware_context_;
    in_firmware_ = true;
    swapcontext(&host_context_, &call_context);
    in_firmware_ = false;
    firmware_context_ = saved_firmware;
    wait_.active = false;
    until_ = saved_until;
    return true;
}

void* HostEngine::lookup(const std::string& symbol) const {
    if (void* p = dlsym(module_, symbol.c_str())) return p;
    // A C++ function without parameters, by its source name.
    return dlsym(module_, util::mangled_void_function(symbol).c_str());
}

void* HostEngine::global(const std::string& symbol, std::size_t size) const {
    auto known = globals_.find(symbol);
    if (known == globals_.end()) {
        GlobalSymbol found_symbol;
        found_symbol.address = dlsym(module_, symbol.c_str());
        // The symbol's own entry in the module's symbol table: its size, so that no read or
        // write reaches past the object into whatever the loader put after it.
        Dl_info info{};
        void* found = nullptr;
        if (found_symbol.address && dladdr1(found_symbol.address, &info, &found, RTLD_DL_SYMENT) && found) {
            const auto* entry = static_cast<const ElfW(Sym)*>(found);
            found_symbol.object = ELF64_ST_TYPE(entry->st_info) == STT_OBJECT;
            found_symbol.size = entry->st_size;
        }
        known = globals_.emplace(symbol, found_symbol).first;
    }
    void* p = known->second.address;
    if (!p || !known->second.object || size > known->second.size) return nullptr;
#if ROVER_HOST_ASAN
    // AddressSanitizer appends a redzone to each global of an instrumented module and counts it
    // in the symbol's size; the redzone is poisoned, the object itself is not.
    if (__asan_region_is_poisoned(p, size)) return nullptr;
#endif
    return p;
}

bool HostEngine::read_global(const std::string& symbol, void* out, std::size_t size) {
    void* p = global(symbol, size);
    if (!p) return false;
    std::memcpy(out, p, size);
    return true;
}

bool HostEngine::write_global(const std::string& symbol, const void* in, std::size_t size) {
    void* p = global(symbol, size);
    if (!p) return false;
    std::memcpy(p, in, size);
    touched_ = true;
    return true;
}

void HostEngine::halt(std::string reason) {
    halted_ = true;
    halt_reason_ = std::move(reason);
    // Never resumed: the world sees a stopped CPU while the chip's time goes on.
    swapcontext(&firmware_context_, &host_context_);
}

void HostEngine::take_requests() {
    while (ie_ && !halted_) {
        auto request = chip_.pending_interrupt(ipl_);
        if (!request) {
            idle_intc_version_ = chip_.intc.version();
            idle_ipl_ = ipl_;
            return;
        }
        int vector = request->vector;
        void (*handler)() = vector >= 0 && vector < kVectorCount ? handlers_[vector] : nullptr;
        if (!handler) {
            halt("software reset: no handler for interrupt vector " + std::to_string(vector));
            return;
        }
        int interrupted = ipl_;
        ipl_ = request->priority;
        ++handlers_taken_;
        chip_.advance(static_cast<Time>(kInterruptEntryCycles) * chip_.osc.sysclk_period());
        if (handler_observer) handler_observer(HandlerEvent{chip_.now(), vector, request->priority, true, std::nullopt});
        handler();
        if (handler_observer) handler_observer(HandlerEvent{chip_.now(), vector, request->priority, false, std::nullopt});
        ipl_ = interrupted;
    }
}

void HostEngine::yield_to_host() {
    in_firmware_ = false;
    ucontext_t* self = &firmware_context_;
    swapcontext(self, &host_context_);
    in_firmware_ = true;
}

void HostEngine::skip_poll(std::uint32_t addr) {
    Bus& bus = chip_.bus;
    if (bus.moves_between_events(addr) || bus.read_takes_data(addr)) return;
    Time next = chip_.sched.next_time();
    Time target = std::min(next, until_);
    if (target > chip_.now()) {
        chip_.advance_to(target);
        // Cut at the end of the run slice: after the pause the skip goes on to the event.
        while (target < next && pause_at_slice_end()) {
            next = chip_.sched.next_time();
            target = std::min(next, until_);
            if (target <= chip_.now()) break;
            chip_.advance_to(target);
        }
    }
    poll_reads_ = 0;
}

// The firmware is in the middle of a skip to the next event that the end of the run slice cut
// short: it pauses here, and on resuming the skip goes on to where it was going, so a run cut
// in slices is the same as a run in one piece. Returns false when the world touched the
// firmware during the pause (called a function, wrote a global): then the firmware must look
// again, as after any other pause.
bool HostEngine::pause_at_slice_end() {
    if (!in_firmware_) return false;
    touched_ = false;
    yield_if_due();
    return !touched_;
}

std::uint32_t HostEngine::cb_sfr_read(void* ctx, std::uint32_t addr) {
    auto* e = static_cast<HostEngine*>(ctx);
    e->cost(kSfrAccessCycles);
    std::uint32_t value = e->chip_.bus.read(addr);
    // A read of RSWRST after the unlock and SWRST: the chip resets, the firmware stops here.
    if (e->chip_.software_reset.requested()) e->halt("software reset");
    e->note_read(addr, value);
    e->dispatch();
    e->yield_if_due();
    return value;
}

void HostEngine::cb_sfr_write(void* ctx, std::uint32_t addr, std::uint32_t value) {
    auto* e = static_cast<HostEngine*>(ctx);
    e->cost(kSfrAccessCycles);
    e->chip_.bus.write(addr, value);
    e->dispatch();
    e->yield_if_due();
}

std::uint32_t HostEngine::cb_core_timer(void* ctx) {
    auto* e = static_cast<HostEngine*>(ctx);
    e->poll_reads_ = 0;  // a wait with a time-out: it must see the core timer tick by tick
    e->cost(kCoreTimerReadCycles);
    std::uint32_t count = e->chip_.core_timer.count();
    e->yield_if_due();
    return count;
}

void HostEngine::cb_enable_interrupts(void* ctx) {
    auto* e = static_cast<HostEngine*>(ctx);
    e->ie_ = true;
    e->cost(1);
    e->yield_if_due();
}

std::uint32_t HostEngine::cb_dma_address(void* ctx, volatile void* buffer, std::uint32_t bytes) {
    auto* e = static_cast<HostEngine*>(ctx);
    std::optional<std::uint32_t> phys = e->dma_memory_.place(buffer, bytes);
    if (!phys) {
        e->halt("the DMA controller's buffers exceed the chip's RAM (" + std::to_string(bytes) + " bytes more)");
        return 0;
    }
    return *phys;
}

int HostEngine::cb_current_priority(void* ctx) { return static_cast<HostEngine*>(ctx)->ipl_; }

void HostEngine::cb_nop(void* ctx) {
    auto* e = static_cast<HostEngine*>(ctx);
    e->cost(1);
    e->yield_if_due();
}

void HostEngine::cb_idle(void* ctx) {
    auto* e = static_cast<HostEngine*>(ctx);
    Chip& chip = e->chip_;
    // The pass that just ended made no access before this call, and no handler ran and the DMA
    // controller wrote no memory since the last one: it read nothing but firmware memory, which
    // only a handler or the DMA controller changes, so every pass after it does the same until
    // one of them does. Those passes are not run: time goes on from event to event here until a
    // handler is taken, the DMA controller writes the firmware's memory (at a chip event), or the
    // run slice ends.
    bool silent_pass = e->pass_skipping_ && e->accesses_ == e->idle_accesses_ &&
                       e->handlers_taken_ == e->idle_handlers_ && e->dma_memory_.writes() == e->idle_dma_writes_;
    ++e->accesses_;
    for (;;) {
        bool cut = false;  // a skip to the next event that the end of the run slice cut short
        const std::uint64_t dma_writes = e->dma_memory_.writes();
        if (chip.bus.changes() == e->idle_changes_) {
            // The last pass changed nothing the chip can see: nothing happens before the next event.
            Time next = chip.sched.next_time();
            Time target = std::min(next, e->until_);
            if (target > chip.now()) {
                chip.advance_to(target);
                cut = target < next;
            } else {
                chip.advance(static_cast<Time>(kIdlePassCycles) * chip.osc.sysclk_period());
            }
        } else {
            chip.advance(static_cast<Time>(kIdlePassCycles) * chip.osc.sysclk_period());
        }
        e->idle_changes_ = chip.bus.changes();
        std::uint64_t handlers = e->handlers_taken_;
        e->dispatch();
        bool woken = e->handlers_taken_ != handlers || e->dma_memory_.writes() != dma_writes;
        if (cut && !woken) {
            if (e->pause_at_slice_end()) continue;
            break;
        }
        if (!silent_pass || woken || chip.now() >= e->until_) break;
        ++e->idle_passes_skipped_;
    }
    e->idle_accesses_ = e->accesses_;
    e->idle_handlers_ = e->handlers_taken_;
    e->idle_dma_writes_ = e->dma_memory_.writes();
    e->yield_if_due();
}

// A pass of a busy-wait on the core timer (a delay, a wait for a flag with a time-out). Once
// two passes of the same wait in a row took the same time and the same accesses, and the last
// one saw no event, no handler and no change of the bus, every further pass that ends before the next
// event, before the end of the run slice and before Count can reach the end of the wait reads
// the same values and takes the same path: time jumps over those passes whole, so the wait
// goes on from the same point of its pass as read by read, and ends at the same clock.
void HostEngine::cb_wait_core_timer(void* ctx, std::uint32_t start, std::uint32_t ticks) {
    auto* e = static_cast<HostEngine*>(ctx);
    Chip& chip = e->chip_;
    Time now = chip.now();
    std::uint32_t elapsed = chip.core_timer.count() - start;  // modulo 2^32, as the firmware counts
    WaitPass& w = e->wait_;
    bool same_wait = w.active && w.start == start && w.ticks == ticks && w.handlers == e->handlers_taken_ &&
                     w.changes == chip.bus.changes() && w.events == chip.sched.events_run();
    Time pass_time = now - w.time;
    std::uint64_t pass_accesses = e->accesses_ - w.accesses;
    if (elapsed >= ticks) {
        w.active = false;
        return;
    }
    if (e->pass_skipping_ && same_wait && pass_time > 0 && pass_time == w.pass_time &&
        pass_accesses == w.pass_accesses) {
        // Passes end at now + k * pass_time; a pass is skipped whole only if it ends before
        // the first event or the slice's end, and while Count stays below the end of the wait.
        // Count at now + x is at most its value now plus x / tick, plus one for the phase.
        Time limit = std::min(chip.sched.next_time(), e->until_);
        Time by_events = limit > now ? (limit - now - 1) / pass_time : 0;
        Time remaining = static_cast<Time>(ticks - elapsed);
        Time by_count = remaining >= 2 ? ((remaining - 1) * chip.core_timer.tick() - 1) / pass_time : 0;
        Time passes = std::min(by_events, by_count);
        if (passes > 0) {
            e->wait_passes_skipped_ += static_cast<std::uint64_t>(passes);
            now += passes * pass_time;
            chip.advance_to(now);  // no event lies on the way
        }
    }
    w.active = true;
    w.start = start;
    w.ticks = ticks;
    w.handlers = e->handlers_taken_;
    w.changes = chip.bus.changes();
    w.events = chip.sched.events_run();
    w.pass_time = same_wait ? pass_time : 0;
    w.pass_accesses = same_wait ? pass_accesses : 0;
    w.time = now;
    w.accesses = e->accesses_;
}

}  // namespace sim
