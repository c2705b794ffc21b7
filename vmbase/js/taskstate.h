// The states a task goes through, as scripts and task descriptors see them.
#pragma once
#include <cstdint>

enum TaskState : int32_t {
    TASK_CREATED = 0,
    TASK_RUNNING = 1,
    TASK_SLEEPING = 2,
    TASK_BLOCKED = 3,
    TASK_ENDED = 4,
    TASK_STOPPING = 5,
    TASK_FATAL = 6,
};
