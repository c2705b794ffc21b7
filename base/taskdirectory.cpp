/*
 * Holds the process's directory in an atomic pointer that any thread may read.
 */
#include "base/taskdirectory.h"

#include <atomic>

namespace {
std::atomic<TaskDirectory*> g_directory{nullptr};
}  // namespace

void TaskDirectory::install(TaskDirectory* directory) { g_directory.store(directory); }

TaskDirectory* TaskDirectory::get() { return g_directory.load(); }
