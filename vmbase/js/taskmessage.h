// A console-mode message between a task and the program that drives it.
#pragma once
#include <cstdint>

#include "sampledata/blockingqueue.h"

// Allocated with malloc, through new_task_message.
struct TaskMessage {
    int32_t type;   // 1 output line, 2 exit command, 3 done, 4 script loaded, -1 error text
    char* text;     // heap, zero-terminated, may be null
    int32_t length;
    char* sourcePath;  // commands only: run the text with a new loader for this path
};
using TaskMessageQueue = BlockingQueue<TaskMessage>;

TaskMessage* new_task_message(int32_t type, const char* text, const char* sourcePath = nullptr);
void free_task_message(TaskMessage* msg);
