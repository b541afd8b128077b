// I/O ports B to G of the virtual chip: TRIS (1 = input, reset state), PORT (pin levels),
// LAT (output latches; writing PORT writes LAT), ODC. A pin driven as an output shows its
// latch bit unless a peripheral owns it (output compare 2 on RD1, a UART's transmit pin while
// its transmitter is on). Observers hear every change of a port's pin levels at the simulated
// time it happens. The part has no port A: its place in the map holds no register
// (regmap::ports::kLayout), so the bus reports an access there as a fault. The model sees
// offsets from port A's place.
//
// Reset values: the bench knows none for LATx or TRISx. The directions start as inputs (the bench's long-standing assumption, kept); a latch bit holds
// no known value until a write sets it (LAT or PORT written whole, or the bit named in a SET
// or CLR write; INV leaves an unknown bit unknown). An output driven from such a bit has an
// undefined level: the level view shows it ('x'), and where a device of the board listens on
// that pin it is a chip fault. An input no device drives floats ('z').
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "peripheral.h"
#include "regmap/ports.h"

namespace sim {

enum class Port : int { B = 0, C, D, E, F, G };
inline constexpr int kPortCount = regmap::ports::kPortCount;
inline char port_letter(Port p) { return static_cast<char>('B' + static_cast<int>(p)); }

// One pin: its port and its bit in the port's registers.
struct PinId {
    Port port;
    int bit;
};

// A pin's level as a logic analyser shows it (the characters are the value-change dump's).
enum class Level : char { Low = '0', High = '1', Undefined = 'x', Floating = 'z' };

class Ports : public Peripheral {
public:
    // Offset within the ports' block (the model's) and physical address of register `reg`
    // (regmap::ports::TRIS, ...) of port `p`.
    static constexpr std::uint32_t offset(Port p, std::uint32_t reg) {
        return regmap::ports::kPortSpan * static_cast<std::uint32_t>(regmap::ports::kFirstPort + static_cast<int>(p)) +
               reg;
    }
    static constexpr std::uint32_t address(Port p, std::uint32_t reg) { return regmap::ports::kPortA + offset(p, reg); }

    using Observer = std::function<void(Port, std::uint32_t before, std::uint32_t after)>;
    // Told which pins of the port changed level (Level: undefined and floating included).
    using LevelObserver = std::function<void(Port, std::uint32_t changed)>;

    // Pin levels as the chip reads them back (an undefined or floating pin reads as its stored
    // latch bit or 0).
    std::uint32_t pins(Port p) const { return state_[idx(p)].pins; }
    bool pin(Port p, int n) const { return (pins(p) >> n) & 1u; }
    Level level(Port p, int n) const;
    std::uint32_t lat(Port p) const { return state_[idx(p)].lat; }
    std::uint32_t tris(Port p) const { return state_[idx(p)].tris; }
    // Latch bits that no write has set since reset.
    std::uint32_t lat_unknown(Port p) const { return ~state_[idx(p)].lat_known & regmap::ports::kPinMask; }

    // Level an outside device drives onto an input pin.
    void drive_input(Port p, int n, bool level);
    // A peripheral takes over (or releases, with `owned` false) an output pin.
    void peripheral_output(Port p, int n, bool owned, bool level);
    // `device` of the board listens on pin n: an undefined level driven into it is a chip fault.
    void listen(Port p, int n, std::string device);

    void observe(Observer obs) { observers_.push_back(std::move(obs)); }
    void observe_levels(LevelObserver obs) { level_observers_.push_back(std::move(obs)); }

    // Pins of port `p` the in-circuit debugger owns (the pair DEVCFG0.ICESEL selects, when
    // DEVCFG0.DEBUG enables it): a TRIS write that makes one of them an output is a fault,
    // described with `why`. The pins' levels still follow the port (no debugger is attached).
    // The ports as at power-up (a software reset): every pin an input, every latch 0 and
    // undefined; what devices drive, who listens and the debugger's pins stay.
    void reset();

    void reserve_for_debugger(Port p, std::uint32_t pins, std::string why);

    std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
    std::uint32_t peek(std::uint32_t offset) override;
    // A write to PORT goes to the latch: it combines with LAT, not with the pins' levels.
    std::uint32_t written_value(std::uint32_t offset) override;
    bool write(std::uint32_t offset, const Write& w) override;

private:
    struct State {
        std::uint32_t tris = regmap::ports::kPinMask;  // all inputs at reset
        std::uint32_t lat = 0;
        std::uint32_t lat_known = 0;  // latch bits a write has set
        std::uint32_t odc = 0;
        std::uint32_t inputs = 0;
        std::uint32_t driven = 0;     // input pins an outside device drives
        std::uint32_t owned = 0;      // pins a peripheral drives
        std::uint32_t owned_level = 0;
        std::uint32_t pins = 0;
        std::uint32_t undefined = 0;  // outputs driven from an unknown latch bit
        std::uint32_t floating = regmap::ports::kPinMask;  // inputs nothing drives (all, at reset)
        std::uint32_t listened = 0;   // pins a device listens on
        std::array<std::string, 16> listener{};
        std::uint32_t debugger = 0;   // pins the debugger owns
    };
    static int idx(Port p) { return static_cast<int>(p); }
    // The port whose registers `offset` is among (one of B to G: the bus hands the model no
    // other), and the register within that port's block.
    static Port port_of(std::uint32_t offset) {
        return static_cast<Port>(static_cast<int>(offset / regmap::ports::kPortSpan) - regmap::ports::kFirstPort);
    }
    static std::uint32_t register_of(std::uint32_t offset) { return offset % regmap::ports::kPortSpan; }
    // Recomputes the pins of `p` after a change made by the write to the register at offset
    // `cause` (0, port A's place: a device or a peripheral changed it).
    void update(Port p, std::uint32_t cause = 0);
    // A TRIS write to `offset` that made debugger pins outputs: a fault.
    void check_debugger_pins(Port p, std::uint32_t offset, std::uint32_t tris_before, std::uint32_t tris_after);

    std::array<State, kPortCount> state_{};
    std::vector<Observer> observers_;
    std::vector<LevelObserver> level_observers_;
    std::string debugger_why_;
};

}  // namespace sim
