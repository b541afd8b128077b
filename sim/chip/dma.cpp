// DMA controller of the virtual chip.
#include "dma.h"

#include <algorithm>

namespace sim {
namespace {
using namespace regmap::dma;
// Bits software writes (the bus reports those of them the model leaves out: kLayout).
constexpr std::uint32_t kConWritable = CON_ON | CON_SUSPEND;
constexpr std::uint32_t kChconWritable =
    CHCON_CHPRI.mask() | CHCON_CHAEN | CHCON_CHCHN | CHCON_CHAED | CHCON_CHEN | CHCON_CHCHNS;
constexpr std::uint32_t kCheconWritable = CHECON_AIRQEN | CHECON_SIRQEN | CHECON_PATEN | CHECON_CHSIRQ.mask() |
                                          CHECON_CHAIRQ.mask();
constexpr std::uint32_t kChintWritable = CHINT_FLAGS.mask() | CHINT_ENABLES.mask();

// cell() wraps its pointers by testing for equality after an increment, and loops while a counter
// is below the cell size. A raw 0 would never match as a block size and would move nothing as a
// cell size, so it is turned into the full size here.
std::uint32_t bytes_of(std::uint32_t size) { return size == 0 ? kSizeOfZero : size; }
}  // namespace

Dma::Dma(Bus& bus, InterruptController& intc) : bus_(bus), intc_(intc) {
    // The listener captures this, so the object must stay at its address for as long as the
    // interrupt controller can raise events.
    intc_.set_event_listener([this](int irq) { on_event(irq); });
}

std::uint32_t Dma::peek(std::uint32_t off) {
    // Returning here also keeps the unsigned subtraction below from wrapping into a huge channel
    // index.
    if (off < kFirstChannel) return off == CON ? con_ : 0;
    // The quotient picks the channel and the remainder the register: kFirstChannel + 2 *
    // kChannelSpan + CHSSA is the source address of channel 2.
    const Channel& ch = channels_[(off - kFirstChannel) / kChannelSpan];
    switch ((off - kFirstChannel) % kChannelSpan) {
    case CHCON: return ch.con;
    case CHECON: return ch.econ;
    case CHINT: return ch.flags;
    case CHSSA: return ch.ssa;
    case CHDSA: return ch.dsa;
    case CHSSIZ: return ch.ssiz;
    case CHDSIZ: return ch.dsiz;
    case CHSPTR: return ch.sptr;
    case CHDPTR: return ch.dptr;
    case CHCSIZ: return ch.csiz;
    default: return 0;  // CPTR: every cell is moved whole at its event
    }
}

std::uint32_t Dma::unmodelled_setting(std::uint32_t off) const {
    if (off < kFirstChannel || (off - kFirstChannel) % kChannelSpan != CHECON) return 0;
    const Channel& ch = channels_[(off - kFirstChannel) / kChannelSpan];
    // This is the opposite of the range test in listening(), so a setting reported here is also
    // one that never starts a transfer. With SIRQEN clear the number has no effect and is not
    // reported.
    const bool no_such_source = CHECON_CHSIRQ.get(ch.econ) >= static_cast<unsigned>(irq::kCount);
    return (ch.econ & CHECON_SIRQEN) && no_such_source ? CHECON_CHSIRQ.mask() : 0;
}

bool Dma::write(std::uint32_t off, const Write& w) {
    auto store = [&](std::uint32_t& target, std::uint32_t writable) {
        std::uint32_t old = target;
        // Bits outside the writable mask keep their old value, and the result tells the caller
        // whether the register really changed.
        target = (old & ~writable) | (w.value & writable);
        return target != old;
    };
    if (off == CON) {
        bool changed = store(con_, kConWritable);
        // ON is part of listening() for every channel, so switching it changes the whole set of
        // watched sources at once.
        update_watch();
        return changed;
    }
    Channel& ch = channels_[(off - kFirstChannel) / kChannelSpan];
    bool changed = false;
    switch ((off - kFirstChannel) % kChannelSpan) {
    case CHCON: changed = store(ch.con, kChconWritable); break;
    case CHECON: changed = store(ch.econ, kCheconWritable); break;
    case CHINT: changed = store(ch.flags, kChintWritable); break;
    case CHSSA: changed = store(ch.ssa, ~0u); break;
    case CHDSA: changed = store(ch.dsa, ~0u); break;
    // Only the size field is kept: a written 0x100 is stored as 0, which bytes_of() turns back
    // into 256.
    case CHSSIZ: changed = store(ch.ssiz, SIZE.mask()); break;
    case CHDSIZ: changed = store(ch.dsiz, SIZE.mask()); break;
    case CHCSIZ: changed = store(ch.csiz, SIZE.mask()); break;
    default: return false;  // SPTR, DPTR, CPTR are read-only
    }
    // Runs even when the value stayed the same. The new build count is how on_event() learns that
    // a transfer wrote these registers.
    update_watch();
    return changed;
}

void Dma::reset() {
    con_ = 0;
    channels_ = {};
    // watched_ is left alone above on purpose: update_watch() compares against it to find the
    // sources it must stop watching. The byte count and the memory port survive a reset.
    update_watch();
}

bool Dma::listening(const Channel& ch) const {
    // The range test also guards update_watch(), which uses the source number to index its array
    // of words.
    return (con_ & CON_ON) && (ch.con & CHCON_CHEN) && (ch.econ & CHECON_SIRQEN) &&
           CHECON_CHSIRQ.get(ch.econ) < static_cast<unsigned>(irq::kCount);
}

// The interrupt controller calls out only for the sources some enabled channel listens to.
void Dma::update_watch() {
    std::array<std::uint32_t, regmap::intc::kFlagWords> wanted{};
    for (const Channel& ch : channels_) {
        if (!listening(ch)) continue;
        unsigned n = CHECON_CHSIRQ.get(ch.econ);
        // Source 37 sets bit 5 of word 1. Channels sharing a source share the bit, so the watch
        // stays until the last of them stops listening.
        wanted[n / 32] |= 1u << (n % 32);
    }
    for (std::size_t word = 0; word < wanted.size(); ++word) {
        // Only the sources whose state differs from the last build are passed on; a bit set in
        // both or in neither costs no call.
        std::uint32_t differ = wanted[word] ^ watched_[word];
        while (differ) {
            int bit = __builtin_ctz(differ);
            // Clears the lowest set bit, so 0b10100 yields bit 2, then bit 4, then ends the loop.
            differ &= differ - 1;
            intc_.watch_events(static_cast<int>(word) * 32 + bit, (wanted[word] >> bit) & 1u);
        }
    }
    watched_ = wanted;
    ++order_builds_;
    order_count_ = 0;
    // With channels 0 and 5 at priority 1 and channel 3 at priority 3, the order becomes 3, 0, 5.
    for (int priority = 3; priority >= 0; --priority) {
        for (int n = 0; n < regmap::dma::kChannels; ++n) {
            const Channel& ch = channels_[static_cast<std::size_t>(n)];
            if (static_cast<int>(CHCON_CHPRI.get(ch.con)) == priority && listening(ch)) {
                order_[static_cast<std::size_t>(order_count_++)] = static_cast<std::uint8_t>(n);
            }
        }
    }
}

void Dma::on_event(int irq) {
    // The channels as update_watch ordered them, while the settings stay as they were then; a
    // channel that disabled itself was served already and is not met again.
    const std::uint64_t builds = order_builds_;
    bool disabled = false;
    for (int i = 0; i < order_count_; ++i) {
        const int n = order_[static_cast<std::size_t>(i)];
        Channel& ch = channels_[static_cast<std::size_t>(n)];
        // order_ covers all sources, hence the match on irq. Enablement is tested again because a
        // cell may have cleared CHEN while the rebuild is still pending, and a nested event can
        // walk the list in that state.
        if (!listening(ch) || static_cast<int>(CHECON_CHSIRQ.get(ch.econ)) != irq) continue;
        // Taken before the transfer, which may overwrite this channel's own CHCON; serve_from()
        // needs the position at which the channel was served.
        const int priority = static_cast<int>(CHCON_CHPRI.get(ch.con));
        if (cell(ch)) disabled = true;
        if (order_builds_ != builds) {
            // The transfer wrote the controller's registers (a destination in the SFR window),
            // or an event it caused disabled a channel: the rest reads the settings afresh.
            serve_from(irq, priority, n + 1);
            disabled = true;
            break;
        }
    }
    // Left until after the loop, since a rebuild inside it would rewrite the list being walked.
    if (disabled) update_watch();  // a block end may have disabled a channel
}

void Dma::serve_from(int irq, int priority, int first) {
    // After channel 2 at priority 1, the scan goes on with channels 3 and up at priority 1, then
    // starts again from channel 0 at priority 0.
    for (; priority >= 0; --priority, first = 0) {
        for (int n = first; n < regmap::dma::kChannels; ++n) {
            Channel& ch = channels_[static_cast<std::size_t>(n)];
            if (static_cast<int>(CHCON_CHPRI.get(ch.con)) != priority) continue;
            if (listening(ch) && static_cast<int>(CHECON_CHSIRQ.get(ch.econ)) == irq) cell(ch);
        }
    }
}

bool Dma::cell(Channel& ch) {
    // The sizes are read once, so a transfer that rewrites its own size registers finishes this
    // cell with the old ones.
    const std::uint32_t ssize = bytes_of(ch.ssiz), dsize = bytes_of(ch.dsiz), csize = bytes_of(ch.csiz);
    // With a source of 1 byte, a destination of 8 and a cell of 1, eight events read the same
    // address and fill destination bytes 0 to 7; the eighth ends the block.
    const std::uint32_t block = std::max(ssize, dsize);
    for (std::uint32_t i = 0; i < csize; ++i) {
        const std::uint32_t from = ch.ssa + ch.sptr, to = ch.dsa + ch.dptr;
        std::optional<std::uint8_t> byte = read_byte(from);
        // On an error the pointers stay at the failing byte, and bytes moved earlier in the cell
        // stay moved.
        if (!byte) return address_error(ch, from, false);
        if (!write_byte(to, *byte)) return address_error(ch, to, true);
        ++moved_;
        if (++ch.sptr == ssize) {
            ch.sptr = 0;
            ch.flags |= CHINT_CHSDIF;
        } else if (ch.sptr == ssize / 2) {
            ch.flags |= CHINT_CHSHIF;
        }
        if (++ch.dptr == dsize) {
            ch.dptr = 0;
            ch.flags |= CHINT_CHDDIF;
        } else if (ch.dptr == dsize / 2) {
            ch.flags |= CHINT_CHDHIF;
        }
        if (++ch.block_moved == block) {
            // The smaller side may be partway through: with sizes 3 and 8 the source pointer
            // stands at 2 after the eighth byte and is forced back to 0.
            ch.sptr = ch.dptr = ch.block_moved = 0;
            ch.flags |= CHINT_CHBCIF | CHINT_CHCCIF;
            if (!(ch.con & CHCON_CHAEN)) {
                ch.con &= ~CHCON_CHEN;
                return true;
            }
            // The end of a block cuts the cell short: with a block of 10 and a cell of 16, the
            // event moves 10 bytes and the remaining 6 are not carried over.
            return false;
        }
    }
    // The cell ended inside the block. The pointers and block_moved keep their values, and the
    // next event continues from there.
    ch.flags |= CHINT_CHCCIF;
    return false;
}

std::optional<std::uint8_t> Dma::read_byte(std::uint32_t phys) {
    if (regmap::in_sfr_window(phys)) return static_cast<std::uint8_t>(bus_.read_sized(phys, 1));
    if (!memory_) return std::nullopt;
    return memory_->read(phys);
}

bool Dma::write_byte(std::uint32_t phys, std::uint8_t byte) {
    if (regmap::in_sfr_window(phys)) {
        // This write can come back into Dma::write() or raise another event before it returns,
        // which is why on_event() checks the build count after each cell.
        bus_.write_sized(phys, byte, 1);
        return true;
    }
    return memory_ && memory_->write(phys, byte);
}

// An address nothing answers at: the channel stops with CHERIF, and the run has a fault.
bool Dma::address_error(Channel& ch, std::uint32_t phys, bool write) {
    ch.flags |= CHINT_CHERIF;
    ch.con &= ~CHCON_CHEN;
    bus_.report_unmapped(phys, write);
    // Always true, so cell() can return it directly as its "channel disabled" result.
    return true;
}

}  // namespace sim
