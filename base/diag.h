// Diagnostic lines: printed and flushed at once, so that a line reaches a
// pipe or a log in the order it was made, even when the program dies next.
#pragma once

// printf to standard output, then StandardOutput::flush (base/standardoutput.h).
void diag_out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// printf to standard error, then fflush.
void diag_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
