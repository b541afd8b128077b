// Symbolic walk through straight-line MIPS32r2 code (see mips_walker.h).
#include "mips_walker.h"

namespace cross {

namespace {

// A decoded jump or call, held back until its delay slot has run. An empty target means the
// register it jumps through is unknown.
struct Pending {
    bool call = false;
    Value target;
};

// Unknown stays unknown. The sum wraps at 32 bits, so a sign-extended offset of 0xFFFFFFF0
// subtracts 16.
Value add(Value a, std::uint32_t b) { return a ? Value(*a + b) : std::nullopt; }

// Both operands must be known, even where one alone would settle the result, such as an AND with
// zero.
template <typename F>
Value combine(Value a, Value b, F f) {
    return (a && b) ? Value(f(*a, *b)) : std::nullopt;
}

}  // namespace

Value MipsWalker::cp0(int reg, int sel) const {
    auto it = cp0_.find({reg, sel});
    return it == cp0_.end() ? std::nullopt : Value(it->second);
}

// Each round takes one instruction, with the delay slot of a jump or modelled branch included in
// its round, so slots do not use up max_steps. Registers, CP0 and memory stay in the object
// afterwards; the caller can inspect them, and a second run starts from them.
std::vector<Step> MipsWalker::run(std::uint32_t start, int max_steps) {
    std::vector<Step> steps;
    std::uint32_t pc = start;
    for (int n = 0; n < max_steps; ++n) {
        auto insn = elf_.read32(pc);
        if (!insn) {
            steps.push_back(Step::at(Step::Kind::Unknown, pc));
            return steps;
        }
        std::optional<std::uint32_t> next;
        bool stop = false;
        Pending pending;
        const std::uint32_t op = *insn >> 26;
        const std::uint32_t funct = *insn & 63;
        const int rs = static_cast<int>((*insn >> 21) & 31);
        const int rd = static_cast<int>((*insn >> 11) & 31);
        // The target keeps the top four bits of the delay slot's address: from 0x9FC01200, a field
        // of 0x03F00124 leads to 0x9FC00490.
        const std::uint32_t jump26 = ((pc + 4) & 0xF0000000u) | ((*insn & 0x03FFFFFFu) << 2);
        if (op == 2 || op == 3) {
            pending = {op == 3, jump26};
            if (op == 3) regs_[reg::ra] = pc + 8;
        } else if (op == 0 && (funct == 8 || funct == 9)) {
            // The target is read before the link register is written and before the slot runs,
            // since either may overwrite rs.
            pending = {funct == 9, regs_[static_cast<std::size_t>(rs)]};
            if (funct == 9) write(rd, pc + 8);
        } else {
            execute(pc, *insn, steps, next, stop);
            if (stop) return steps;
            // Execute sets next for the branches it resolves; otherwise the walk moves on by one
            // word.
            pc = next.value_or(pc + 4);
            continue;
        }
        // Jump or call: the delay slot runs first.
        auto slot = elf_.read32(pc + 4);
        if (!slot) {
            steps.push_back(Step::at(Step::Kind::Unknown, pc + 4));
            return steps;
        }
        std::optional<std::uint32_t> ignored;
        execute(pc + 4, *slot, steps, ignored, stop);
        if (stop) return steps;
        Step s = Step::at(pending.call ? Step::Kind::Call : Step::Kind::Jump, pc);
        s.target = pending.target;
        // Taken after the delay slot, so an argument or stack adjustment made there shows in the
        // step.
        s.a0 = regs_[reg::a0];
        s.a1 = regs_[reg::a1];
        s.regs = regs_;
        steps.push_back(s);
        if (pending.call) {
            // A C function may change at, v0-v1, a0-a3, t0-t9, ra, hi and lo.
            for (int r : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 31}) regs_[static_cast<std::size_t>(r)].reset();
            hi_.reset();
            lo_.reset();
            // Resumes behind the slot as if the callee had returned. The registers s0-s7, gp, sp
            // and fp, which an o32 callee preserves, keep their values.
            pc += 8;
        } else {
            // With an unknown target the walk ends, and the Jump step just recorded is its last.
            if (!pending.target) return steps;
            pc = *pending.target;
        }
    }
    return steps;
}

// Applies one instruction to the state, for the main walk and for delay slots alike. It leaves
// next empty unless a branch decides the way, and sets stop when the walk must end.
void MipsWalker::execute(std::uint32_t pc, std::uint32_t insn, std::vector<Step>& steps,
                         std::optional<std::uint32_t>& next, bool& stop) {
    const std::uint32_t op = insn >> 26;
    const int rs = static_cast<int>((insn >> 21) & 31);
    const int rt = static_cast<int>((insn >> 16) & 31);
    const int rd = static_cast<int>((insn >> 11) & 31);
    const std::uint32_t sa = (insn >> 6) & 31;
    const std::uint32_t funct = insn & 63;
    const std::uint32_t imm = insn & 0xFFFFu;
    const std::uint32_t simm = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(imm)));
    // Copies, so an instruction whose destination is also a source still computes from the old
    // values.
    const Value vs = regs_[static_cast<std::size_t>(rs)], vt = regs_[static_cast<std::size_t>(rt)];
    // The register snapshot is taken at this call, so its place relative to write decides whether
    // the step shows the old or the new value.
    auto record = [&](Step s) {
        s.regs = regs_;
        steps.push_back(s);
    };
    auto unknown = [&] {
        record(Step::at(Step::Kind::Unknown, pc));
        stop = true;
    };

    // Tested before the switch, where it would pass as an ordinary shift into register 0 and leave
    // no step.
    if (insn == 0xC0u) {  // ehb (sll $0, $0, 3)
        record(Step::at(Step::Kind::Ehb, pc));
        return;
    }
    switch (op) {
    case 0x00:  // SPECIAL
        switch (funct) {
        case 0x00: write(rd, vt ? Value(*vt << sa) : std::nullopt); return;
        case 0x02: write(rd, vt ? Value(*vt >> sa) : std::nullopt); return;
        case 0x10:
        case 0x12: {
            write(rd, funct == 0x10 ? hi_ : lo_);
            Step s = Step::at(Step::Kind::Mfhilo, pc);
            s.reg = funct == 0x10 ? 0 : 1;
            record(s);
            return;
        }
        case 0x11:
        case 0x13: {
            (funct == 0x11 ? hi_ : lo_) = vs;
            Step s = Step::at(Step::Kind::Mthilo, pc);
            s.reg = funct == 0x11 ? 0 : 1;
            s.value = vs;
            record(s);
            return;
        }
        case 0x21: write(rd, combine(vs, vt, [](auto a, auto b) { return a + b; })); return;
        case 0x23: write(rd, combine(vs, vt, [](auto a, auto b) { return a - b; })); return;
        case 0x24: write(rd, combine(vs, vt, [](auto a, auto b) { return a & b; })); return;
        case 0x25: write(rd, combine(vs, vt, [](auto a, auto b) { return a | b; })); return;
        case 0x26: write(rd, combine(vs, vt, [](auto a, auto b) { return a ^ b; })); return;
        case 0x27: write(rd, combine(vs, vt, [](auto a, auto b) { return ~(a | b); })); return;
        default: unknown(); return;
        }
    case 0x01:  // REGIMM branches: not taken
        return;
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07: {
        // The offset counts words from the delay slot: 0xFFFF is -1 and gives pc itself, the
        // self-loop tested below.
        const std::uint32_t target = pc + 4 + (simm << 2);
        // Comparing a register with itself always succeeds; this is how a plain b is encoded.
        const bool unconditional = op == 0x04 && rs == rt;
        if (unconditional && target == pc) {
            record(Step::at(Step::Kind::SelfLoop, pc));
            stop = true;
            return;
        }
        // The delay slot runs in either case; then a forward unconditional branch is taken and
        // everything else falls through (a loop's body is walked once).
        std::optional<std::uint32_t> ignored;
        auto slot = elf_.read32(pc + 4);
        if (!slot) {
            unknown();
            return;
        }
        execute(pc + 4, *slot, steps, ignored, stop);
        next = (unconditional && target > pc) ? target : pc + 8;
        return;
    }
    case 0x09: write(rt, add(vs, simm)); return;
    // The logical immediates are zero-extended, unlike addiu's: lui 0x9FC0 then ori 0x1000 gives
    // 0x9FC01000.
    case 0x0C: write(rt, vs ? Value(*vs & imm) : std::nullopt); return;
    case 0x0D: write(rt, vs ? Value(*vs | imm) : std::nullopt); return;
    case 0x0E: write(rt, vs ? Value(*vs ^ imm) : std::nullopt); return;
    case 0x0F: write(rt, imm << 16); return;
    case 0x10: {  // COP0
        const int sel = static_cast<int>(insn & 7);
        // This bit marks the coprocessor operations, which funct tells apart; rs then no longer
        // selects a move.
        if (rs & 0x10) {
            if (funct == 0x18) {
                record(Step::at(Step::Kind::Eret, pc));
                stop = true;
                return;
            }
            unknown();
            return;
        }
        switch (rs) {
        case 0x00: write(rt, cp0(rd, sel)); return;
        case 0x04: {
            if (vt) {
                cp0_[{rd, sel}] = *vt;
            } else {
                // Writing an unknown value must forget the old one, or a later mfc0 would return
                // it as known.
                cp0_.erase({rd, sel});
            }
            Step s = Step::at(Step::Kind::Mtc0, pc);
            s.reg = rd;
            s.sel = sel;
            s.value = vt;
            record(s);
            return;
        }
        case 0x0A:
        case 0x0E: {
            const Value srsctl = cp0(12, 2);
            Step s = Step::at(rs == 0x0A ? Step::Kind::Rdpgpr : Step::Kind::Wrpgpr, pc);
            s.reg = rd;
            s.reg2 = rt;
            // SRSCtl.PSS is bits 9 to 6, so 0x40 gives 1. It is recorded for the tests and does
            // not select a set here: previous_ is the one other set modelled.
            s.value = srsctl ? Value((*srsctl >> 6) & 0xF) : std::nullopt;
            if (rs == 0x0A) {
                write(rd, previous_[static_cast<std::size_t>(rt)]);
            } else {
                previous_[static_cast<std::size_t>(rd)] = vt;
            }
            record(s);
            return;
        }
        case 0x0B: {  // di / ei
            const bool enable = (insn >> 5) & 1;
            // The destination gets Status as it was before the change, so this read must stay
            // ahead of the update.
            write(rt, cp0(12, 0));
            if (auto status = cp0(12, 0)) cp0_[{12, 0}] = enable ? (*status | 1u) : (*status & ~1u);
            record(Step::at(enable ? Step::Kind::Ei : Step::Kind::Di, pc));
            return;
        }
        default: unknown(); return;
        }
    }
    case 0x1F:  // SPECIAL3: ext, ins
        if (funct == 0x00) {
            // For ext the rd field holds the size less one: sa 10 and rd 5 take six bits, turning
            // 0x1C00 into 7. Size 32 has its own case because a 32-bit shift by 32 is undefined.
            const std::uint32_t size = static_cast<std::uint32_t>(rd) + 1;
            const std::uint32_t mask = size >= 32 ? 0xFFFFFFFFu : ((1u << size) - 1u);
            write(rt, vs ? Value((*vs >> sa) & mask) : std::nullopt);
            return;
        }
        if (funct == 0x04) {
            // For ins the rd field is the highest bit written: sa 10 and rd 15 give size 6 and
            // mask 0xFC00. Bits outside the mask keep rt's value.
            const std::uint32_t size = static_cast<std::uint32_t>(rd) - sa + 1;
            const std::uint32_t mask = (size >= 32 ? 0xFFFFFFFFu : ((1u << size) - 1u)) << sa;
            write(rt, combine(vt, vs, [&](auto t, auto s) { return (t & ~mask) | ((s << sa) & mask); }));
            return;
        }
        unknown();
        return;
    case 0x23: {  // lw
        const Value addr = add(vs, simm);
        Value v;
        if (addr) {
            // Values stored during the walk come first, then the section linked at that address,
            // then the loadable segments by physical address. The last finds the data image at its
            // flash load address.
            auto it = memory_.find(*addr);
            if (it != memory_.end()) {
                v = it->second;
            } else {
                v = elf_.read32(*addr);
                if (!v) v = elf_.read32_physical(*addr);
            }
        }
        Step s = Step::at(Step::Kind::Load, pc);
        s.addr = addr;
        s.reg = rt;
        s.offset = static_cast<std::int32_t>(simm);
        s.value = v;
        // Recorded before the write, so the step's registers still show the destination's old
        // value; the loaded word is in value.
        record(s);
        write(rt, v);
        return;
    }
    case 0x2B: {  // sw
        const Value addr = add(vs, simm);
        if (addr) {
            if (vt) {
                memory_[*addr] = *vt;
            } else {
                memory_.erase(*addr);
            }
        }
        Step s = Step::at(Step::Kind::Store, pc);
        s.addr = addr;
        s.value = vt;
        s.reg = rt;
        s.offset = static_cast<std::int32_t>(simm);
        record(s);
        return;
    }
    default: unknown(); return;
    }
}

}  // namespace cross
