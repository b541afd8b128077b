// Software reset of the virtual chip: the SYSKEY unlock sequence and RSWRST.
#include "reset.h"

namespace sim {

std::uint32_t SoftwareReset::peek(std::uint32_t offset) {
    if (offset == kSyskey) return syskey_;
    if (offset == kRswrst) return armed_ ? kSwrst : 0;
    return 0;
}

std::uint32_t SoftwareReset::read(std::uint32_t offset) {
    if (offset == kRswrst && armed_) requested_ = true;
    return peek(offset);
}

bool SoftwareReset::write(std::uint32_t offset, const Write& w) {
    if (offset == kSyskey) {
        // Each write moves the sequence on or starts it again: the first key begins it, the
        // second completes it only right after the first, anything else locks.
        Unlock before = unlock_;
        std::uint32_t old = syskey_;
        syskey_ = w.value;
        if (syskey_ == kUnlock1) {
            unlock_ = Unlock::FirstKey;
        } else if (syskey_ == kUnlock2 && unlock_ == Unlock::FirstKey) {
            unlock_ = Unlock::Unlocked;
        } else {
            unlock_ = Unlock::Locked;
        }
        return unlock_ != before || syskey_ != old;
    }
    if (offset == kRswrst) {
        // A write or a SET with SWRST arms while unlocked; nothing disarms an armed reset.
        bool sets = (w.op == WriteOp::Write || w.op == WriteOp::Set) && (w.bits & kSwrst);
        if (!sets || !unlocked() || armed_) return false;
        armed_ = true;
        return true;
    }
    return false;
}

}  // namespace sim
