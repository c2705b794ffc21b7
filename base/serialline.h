// Opening and configuring serial lines: the one place that knows termios.
//
// Lines are opened with O_NOCTTY (a serial device never becomes the
// program's controlling terminal) and O_NONBLOCK (a FIFO or a modem line
// without carrier cannot hold the opener). Readers and writers wait in
// poll() with a time-out, so whoever stops them is never kept waiting.
#pragma once
#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "base/stoppredicate.h"

// The descriptor, or -1 with errno set. `access` is O_RDONLY or O_RDWR.
// The descriptor stays non-blocking.
int open_serial_line(const char* path, int access);

// The termios speed constant of a baud rate, or false when there is none.
bool serial_speed_constant(int baud, speed_t* out);

// Receiver mode: only the control flags change (8 data bits, no parity, one
// stop bit, no hardware flow control, local line, receiver on), VTIME 1 s,
// VMIN 0 and the input speed. Input, output and local modes stay as the port
// had them.
void serial_receiver_mode(struct termios& t, speed_t speed);

// Raw mode for byte exchange: no echo, canonical input or signals; no output
// processing; 8N1 without flow control; no input translation or software
// flow control (CR and LF, XON and XOFF arrive as sent); VTIME 1 s, VMIN 0;
// both speeds.
void serial_raw_mode(struct termios& t, speed_t speed);

// Waits up to `ms` for the descriptor to become readable (or writable);
// true when it is, false on time-out or error.
bool serial_wait_readable(int fd, int ms);
bool serial_wait_writable(int fd, int ms);

// Writes all `n` bytes, retrying after interruptions and partial writes and
// waiting for room in slices of `sliceMs` until `stop` says to give up.
// Answers the bytes written: fewer than n when the line failed, took nothing
// or the wait was stopped.
size_t serial_write_all(int fd, const uint8_t* data, size_t n, int sliceMs, const StopPredicate& stop);
