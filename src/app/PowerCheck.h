// The power check before a download: a notebook that loses power in the middle of a
// download leaves its camera without firmware, so a download does not start while the
// computer runs on a weak or missing battery without its mains adapter.
#pragma once

#include <functional>
#include <string>

#include "app/AppResult.h"
#include "platform/System.h"

namespace fw::app {

// The outcome for a power status: 0 to go on, else the code of the last condition that
// holds (99 mains offline, 20 charge below 25 percent, 33 charge unknown, 129 battery
// status unknown, 128 no battery while a battery time is known). `show` receives the
// message of every condition that holds, in order.
AppResult PowerOutcome(const PowerStatus& status, const std::function<void(const std::string&)>& show);

// The check itself: nothing (0) unless `checkac` is 1; messages go to `show` only when
// `show_messages`.
AppResult CheckPowerForUpdate(std::uint8_t checkac, System& system, bool show_messages,
                              const std::function<void(const std::string&)>& show);

}  // namespace fw::app
