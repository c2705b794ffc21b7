// Writing to a FIFO (or any pipe) paced by the room left in it: a piece goes
// only when the pipe has room for it, so that a reader that takes its bytes
// in big reads gets them in pieces of a steady size, and the waits for room
// look at a cancel between short sleeps instead of blocking in the write.
#pragma once
#include <cstddef>

#include "base/stoppredicate.h"

// The largest piece written at once.
constexpr size_t kFifoChunk = 16384;

enum FifoWriteResult { FIFO_WRITTEN, FIFO_READER_GONE, FIFO_CANCELLED, FIFO_FAILED };

// Puts a FIFO's descriptor in non-blocking mode (the pacing waits itself)
// and answers the pipe's capacity in bytes (-1 when not known).
int fifo_prepare(int fd);

// Writes `bytes` from `data` in pieces of min(total, 16 KiB, the pipe's
// capacity), each once the pipe has room for it. `pipeSize` is the capacity
// known so far (brought up to date here: the reader may resize the pipe).
// FIFO_READER_GONE when the reader has closed its end (the rest is not
// written), FIFO_CANCELLED when `cancelled` answered true while waiting,
// FIFO_FAILED on any other error (errno set).
FifoWriteResult fifo_write_paced(int fd, int* pipeSize, const char* data, size_t bytes, size_t total,
                                 const StopPredicate& cancelled);
