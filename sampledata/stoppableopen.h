// Opening files whose path may name a FIFO. A plain open of a FIFO waits for
// the other end without bound; these open without blocking and wait in short
// slices that look at a stop predicate, so that a stop or a kill ends them.
#pragma once
#include <sys/types.h>

#include <cstdio>

#include "base/stoppredicate.h"

// Opens path with the given flags (O_RDONLY, or O_WRONLY with O_CREAT,
// O_TRUNC or O_APPEND) and mode; the descriptor is close-on-exec and in
// blocking mode. A FIFO opened for writing waits until a reader has it open;
// one opened for reading waits until a writer has come (its first bytes or
// its close). Those waits end when `stop` answers true: -1 with errno
// ECANCELED. A path that is a socket file (or a device without its hardware)
// is refused at once with ENXIO. Any other failure: -1 with the open's errno.
int stoppable_open(const char* path, int flags, mode_t mode, const StopPredicate& stop);

// The same for reading through stdio ("rb"); null on failure, errno set.
FILE* stoppable_fopen_read(const char* path, const StopPredicate& stop);

// True when path names a FIFO (after symbolic links).
bool is_fifo_path(const char* path);

// Opens path for reading only when it is a regular file, never waiting: the
// open of a FIFO would wait for a writer, and a device would be read (or
// touched) for nothing. Answers the descriptor (close-on-exec, blocking
// mode), or -1 with errno set; errno is EISDIR for a directory, and
// `notRegular` is set for the other kinds.
int open_regular_file(const char* path, bool* notRegular);
