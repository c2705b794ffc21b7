/*
 * Holds the process's task host in one atomic pointer that any thread may read or replace.
 */
#include "js/jstaskhost.h"

#include <atomic>

namespace {
std::atomic<JSTaskHost*> g_host{nullptr};
}  // namespace

void JSTaskHost::install(JSTaskHost* host) { g_host.store(host); }

JSTaskHost* JSTaskHost::get() { return g_host.load(); }
