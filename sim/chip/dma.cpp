// DMA controller of the virtual chip.
#include "dma.h"

#include <algorithm>

namespace sim {
namespace {
using namespace regmap::dma;
// Bits software writes, and of those the ones that ask for what the model does not do.
constexpr std::uint32_t kConWritable = CON_ON | CON_SUSPEND;
constexpr std::uint32_t kConUnmodelled = CON_SUSPEND;
constexpr std::uint32_t kChconWritable =
    CHCON_CHPRI.mask() | CHCON_CHAEN | CHCON_CHCHN | CHCON_CHAED | CHCON_CHEN | CHCON_CHCHNS;
constexpr std::uint32_t kChconUnmodelled = CHCON_CHCHN | CHCON_CHAED | CHCON_CHCHNS;
constexpr std::uint32_t kCheconWritable = CHECON_AIRQEN | CHECON_SIRQEN | CHECON_PATEN | CHECON_CHSIRQ.mask() |
                                          CHECON_CHAIRQ.mask();
// CABORT and CFORCE are commands (they read 0).
constexpr std::uint32_t kCheconUnmodelled = CHECON_AIRQEN | CHECON_PATEN | CHECON_CABORT | CHECON_CFORCE;
constexpr std::uint32_t kChintWritable = CHINT_FLAGS.mask() | CHINT_ENABLES.mask();

std::uint32_t bytes_of(std::uint32_t size) { return size == 0 ? kSizeOfZero : size; }
}  // namespace

Dma::Dma(Bus& bus, InterruptController& intc) : bus_(bus), intc_(intc) {
    intc_.set_event_listener([this](int irq) { on_event(irq); });
}

bool Dma::has_companions(std::uint32_t reg) const {
    std::uint32_t off = reg - kBase;
    if (off < kFirstChannel) return kControllerLayout.has_companions(off);
    return off < kSpan && kChannelLayout.has_companions((off - kFirstChannel) % kChannelSpan);
}

std::uint32_t Dma::peek(std::uint32_t reg) {
    std::uint32_t off = reg - kBase;
    if (off == CON) return con_;
    if (off < kFirstChannel || off >= kSpan) return 0;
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
    default: return 0;  // CPTR: every cell is moved whole at its event; DAT is not modelled
    }
}

std::uint32_t Dma::read(std::uint32_t reg) {
    std::uint32_t off = reg - kBase;
    bool modelled = off == CON;
    if (off >= kFirstChannel && off < kSpan) {
        std::uint32_t r = (off - kFirstChannel) % kChannelSpan;
        modelled = kChannelLayout.has(r) && r != CHDAT;
    }
    if (!modelled) unmodelled(reg, false);
    return peek(reg);
}

bool Dma::write(std::uint32_t reg, WriteOp op, std::uint32_t value) {
    std::uint32_t off = reg - kBase;
    auto store = [&](std::uint32_t& target, std::uint32_t writable, std::uint32_t not_modelled) {
        std::uint32_t old = target;
        std::uint32_t next = apply_write(op, old, value);
        if (next & not_modelled & ~old) unmodelled_bits(reg, next & not_modelled & ~old);
        target = (old & ~writable) | (next & writable);
        return target != old;
    };
    if (off == CON) {
        bool changed = store(con_, kConWritable, kConUnmodelled);
        update_watch();
        return changed;
    }
    if (off < kFirstChannel || off >= kSpan) {
        unmodelled(reg, true);
        return false;
    }
    Channel& ch = channels_[(off - kFirstChannel) / kChannelSpan];
    bool changed = false;
    switch ((off - kFirstChannel) % kChannelSpan) {
    case CHCON: changed = store(ch.con, kChconWritable, kChconUnmodelled); break;
    case CHECON: {
        changed = store(ch.econ, kCheconWritable, kCheconUnmodelled);
        unsigned source = CHECON_CHSIRQ.get(ch.econ);
        if ((ch.econ & CHECON_SIRQEN) && source >= static_cast<unsigned>(irq::kCount)) {
            unmodelled_bits(reg, CHECON_CHSIRQ.mask());  // no such interrupt source
        }
        break;
    }
    case CHINT: changed = store(ch.flags, kChintWritable, CHINT_ENABLES.mask()); break;
    case CHSSA: changed = store(ch.ssa, ~0u, 0); break;
    case CHDSA: changed = store(ch.dsa, ~0u, 0); break;
    case CHSSIZ: changed = store(ch.ssiz, SIZE.mask(), ~SIZE.mask()); break;
    case CHDSIZ: changed = store(ch.dsiz, SIZE.mask(), ~SIZE.mask()); break;
    case CHCSIZ: changed = store(ch.csiz, SIZE.mask(), ~SIZE.mask()); break;
    case CHSPTR:
    case CHDPTR:
    case CHCPTR: return false;  // read-only
    default:
        unmodelled(reg, true);  // DAT (pattern match), or an offset with no register
        return false;
    }
    update_watch();
    return changed;
}

void Dma::reset() {
    con_ = 0;
    channels_ = {};
    update_watch();
}

bool Dma::listening(const Channel& ch) const {
    return (con_ & CON_ON) && (ch.con & CHCON_CHEN) && (ch.econ & CHECON_SIRQEN) &&
           CHECON_CHSIRQ.get(ch.econ) < static_cast<unsigned>(irq::kCount);
}

// The interrupt controller calls out only for the sources some enabled channel listens to.
void Dma::update_watch() {
    std::array<std::uint32_t, regmap::intc::kFlagWords> wanted{};
    for (const Channel& ch : channels_) {
        if (!listening(ch)) continue;
        unsigned n = CHECON_CHSIRQ.get(ch.econ);
        wanted[n / 32] |= 1u << (n % 32);
    }
    for (std::size_t word = 0; word < wanted.size(); ++word) {
        std::uint32_t differ = wanted[word] ^ watched_[word];
        while (differ) {
            int bit = __builtin_ctz(differ);
            differ &= differ - 1;
            intc_.watch_events(static_cast<int>(word) * 32 + bit, (wanted[word] >> bit) & 1u);
        }
    }
    watched_ = wanted;
}

void Dma::on_event(int irq) {
    for (int priority = 3; priority >= 0; --priority) {
        for (Channel& ch : channels_) {
            if (static_cast<int>(CHCON_CHPRI.get(ch.con)) != priority) continue;
            if (listening(ch) && static_cast<int>(CHECON_CHSIRQ.get(ch.econ)) == irq) cell(ch);
        }
    }
    update_watch();  // a block end may have disabled a channel
}

void Dma::cell(Channel& ch) {
    const std::uint32_t ssize = bytes_of(ch.ssiz), dsize = bytes_of(ch.dsiz), csize = bytes_of(ch.csiz);
    const std::uint32_t block = std::max(ssize, dsize);
    for (std::uint32_t i = 0; i < csize; ++i) {
        const std::uint32_t from = ch.ssa + ch.sptr, to = ch.dsa + ch.dptr;
        std::optional<std::uint8_t> byte = read_byte(from);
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
            ch.sptr = ch.dptr = ch.block_moved = 0;
            ch.flags |= CHINT_CHBCIF | CHINT_CHCCIF;
            if (!(ch.con & CHCON_CHAEN)) ch.con &= ~CHCON_CHEN;
            return;
        }
    }
    ch.flags |= CHINT_CHCCIF;
}

std::optional<std::uint8_t> Dma::read_byte(std::uint32_t phys) {
    if (regmap::in_sfr_window(phys)) return static_cast<std::uint8_t>(bus_.read_sized(phys, 1));
    if (!memory_) return std::nullopt;
    return memory_->read(phys);
}

bool Dma::write_byte(std::uint32_t phys, std::uint8_t byte) {
    if (regmap::in_sfr_window(phys)) {
        bus_.write_sized(phys, byte, 1);
        return true;
    }
    return memory_ && memory_->write(phys, byte);
}

// An address nothing answers at: the channel stops with CHERIF, and the run has a fault.
void Dma::address_error(Channel& ch, std::uint32_t phys, bool write) {
    ch.flags |= CHINT_CHERIF;
    ch.con &= ~CHCON_CHEN;
    bus_.report_unmapped(phys, write);
}

}  // namespace sim
