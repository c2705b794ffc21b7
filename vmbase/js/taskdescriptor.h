// What the task set tells about one task.
#pragma once
#include <cstdint>
#include <string>

// Snapshot of one task; the caller deletes it.
struct TaskDescriptor {
    int64_t tid = 0;
    int64_t parentTid = 0;
    std::string name;
    int64_t runningTime = 0;
    bool hasMailBoxes = false;
    int32_t state = 0;
    uint64_t totalAllocated = 0;
    uint64_t maxTotalAllocated = 0;
};
