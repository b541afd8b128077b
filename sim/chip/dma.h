// DMA controller of the virtual chip: DMACON.ON and eight channels, each started by the event
// of the IRQ it listens to (DCHxECON.CHSIRQ with SIRQEN). At each such event an enabled channel
// makes one cell transfer (DCHxCSIZ bytes) at once, in the event itself: every byte read from
// the source block (DCHxSSA + DCHxSPTR) and written into the destination block (DCHxDSA +
// DCHxDPTR), each pointer going back to 0 at its block's size. The block ends when the larger
// of the two sizes has been moved: both pointers back to 0, CHBCIF, and the channel stays
// enabled if CHAEN (a ring) or is disabled. Addresses are physical: the SFR window is read and
// written through the chip's bus (a read of a UART's receive buffer takes the byte from its
// FIFO as a CPU read does), RAM through the memory port the CPU front-end gives (the front-end
// owns the firmware's memory). Channels serve one event in the order of CHPRI (3 first), then
// of their number.
//
// Not modelled, and reported when the firmware reaches for it (by the bus, from
// regmap::dma::kLayout; a start IRQ the chip does not have, by the model): suspend, pattern
// match, abort and forced transfers, the abort IRQ, chaining, events while disabled, channel
// interrupts (the enables of DCHxINT), the CRC block, DMASTAT/DMAADDR and DCHxDAT. DMABUSY,
// CHBUSY and CHEDET read 0: a transfer is over before the CPU can look. It sees offsets within
// its block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "bus.h"
#include "intc.h"
#include "peripheral.h"
#include "regmap/dma.h"

namespace sim {

// The firmware's RAM as the DMA controller reaches it, by physical address (0x00000000 up):
// given by the CPU front-end that holds the firmware's memory.
class MemoryPort {
public:
    virtual ~MemoryPort() = default;
    // One byte at `phys`; false / nothing where no RAM is behind the address.
    virtual bool write(std::uint32_t phys, std::uint8_t byte) = 0;
    virtual std::optional<std::uint8_t> read(std::uint32_t phys) = 0;
};

class Dma : public Peripheral {
public:
    Dma(Bus& bus, InterruptController& intc);

    // The front-end's RAM (null: none; a transfer into RAM is then an address error).
    void set_memory(MemoryPort* port) { memory_ = port; }
    MemoryPort* memory() const { return memory_; }

    std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
    std::uint32_t peek(std::uint32_t offset) override;
    bool write(std::uint32_t offset, const Write& w) override;
    // DCHxECON with SIRQEN naming a start IRQ the chip does not have.
    std::uint32_t unmodelled_setting(std::uint32_t offset) const override;

    // The controller as at power-up: off, every channel's registers 0 (a software reset).
    void reset();

    // Bytes moved since power-up (for tests and traces).
    std::uint64_t bytes_moved() const { return moved_; }

private:
    struct Channel {
        std::uint32_t con = 0, econ = 0, flags = 0;  // flags: DCHxINT (its enables are never set)
        std::uint32_t ssa = 0, dsa = 0;
        std::uint32_t ssiz = 0, dsiz = 0, csiz = 0;  // as written (8 bits; 0 means 256)
        std::uint32_t sptr = 0, dptr = 0;
        std::uint32_t block_moved = 0;  // bytes of the block under way
    };
    void on_event(int irq);
    // One cell transfer; true when it disabled the channel (its block ended, or an address
    // error stopped it).
    bool cell(Channel& ch);
    std::optional<std::uint8_t> read_byte(std::uint32_t phys);
    bool write_byte(std::uint32_t phys, std::uint8_t byte);
    bool address_error(Channel& ch, std::uint32_t phys, bool write);
    bool listening(const Channel& ch) const;
    void update_watch();
    // Serves the event from priority `priority` and channel `first` on, in the order of
    // CHPRI and then of the channel number, reading each channel's settings as it comes to it.
    void serve_from(int irq, int priority, int first);

    // The channels listening to some IRQ (as update_watch last found them), in the order an
    // event serves them: CHPRI 3 first, then by number; counted at each build, so that an
    // event during which the settings changed goes on reading them afresh.
    std::array<std::uint8_t, regmap::dma::kChannels> order_{};
    int order_count_ = 0;
    std::uint64_t order_builds_ = 0;

    Bus& bus_;
    InterruptController& intc_;
    MemoryPort* memory_ = nullptr;
    std::uint32_t con_ = 0;
    std::array<Channel, regmap::dma::kChannels> channels_{};
    std::array<std::uint32_t, regmap::intc::kFlagWords> watched_{};
    std::uint64_t moved_ = 0;
};

}  // namespace sim
