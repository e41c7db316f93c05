// RobustHeaderState: a recording whose movie header is kept current in the reserved area (switch and two
// slots, iso/header_slots.h), refreshed at video key frames by the schedule. The filter lock guards it;
// GetInfo reads the two telemetry values from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/header_refresh.h"
#include "iso/header_slots.h"

struct RobustHeaderState {
    bool kept = false;  // this recording keeps its header current
    HeaderSlots slots;
    int live = 0;  // the slot a reader sees
    RefreshSchedule schedule;
    std::atomic<std::int64_t> recoverableUntil{0};  // 100 ns of media on disk and described there
    std::atomic<std::int64_t> reserveLeft{0};       // bytes the next header may grow by and still fit
};
