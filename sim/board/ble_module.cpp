// The Bluetooth module model: a scenario's lines onto its serial line, one timeline entry each.
// Runs in scenario calls and scheduler callbacks.
#include "ble_module.h"

#include <stdexcept>

namespace sim {

BleModule::BleModule(Scheduler& sched, Timeline& timeline, int number)
    : sched_(sched),
      timeline_(timeline),
      number_(number),
      name_("ble" + std::to_string(number)),
      line_(sched, kBaud) {
    if (number < 1 || number > 3) throw std::invalid_argument("Bluetooth module number must be 1, 2 or 3");
}

void BleModule::send_line(std::string text) {
    std::string bytes = text + "\r\n";
    line_.send(std::move(bytes), [this, text = std::move(text)] { timeline_.add(sched_.now(), name_, text); });
}

}  // namespace sim
