/*
 * Prints a diagnostic to standard output or standard error and flushes that stream at once.
 */
#include "base/diag.h"

#include <cstdarg>
#include <cstdio>

#include "base/standardoutput.h"

void diag_out(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vfprintf(stdout, fmt, args);
    va_end(args);
    StandardOutput::flush();
}

void diag_err(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
    fflush(stderr);
}
