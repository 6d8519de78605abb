// The two clocks the programs read: the steady one for waits, deadlines and
// elapsed time, the wall one for dates (Retry-After, the answer store's
// fetch times). Named once here so that every module means the same clock.
#pragma once

#include <chrono>

using SteadyClock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;
