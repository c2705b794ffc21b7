// Whole-block load and save of IQ files, the file kind chosen by the name.
#pragma once

#include <string>

#include "base/stoppredicate.h"
#include "sampledata/cpxblock.h"

// The kind of file a name asks for, told by the ending of the file's own
// name (the part after the last '/'), in any case: a folder's name or the
// middle of a name ("x.wav.d/cap.cf32", "rec.wavelet.cf32") does not count.
// Each use knows its own endings; a name with none of them is of kind none.
enum IQFileKind { IQFILE_NONE, IQFILE_WAV, IQFILE_CF32, IQFILE_CS16, IQFILE_CS8 };
enum IQFileUse { IQUSE_LOAD, IQUSE_SAVE, IQUSE_QUEUE_READ, IQUSE_QUEUE_WRITE };
// Loading: ".wav"; ".cf32", ".fc32", ".iq32"; ".cs16" (none: a block file).
// Saving: the same and ".cs8". A queue reads ".wav", ".cf32", ".cs16" and
// writes ".wav", ".cf32", ".fc32", ".cs16", ".cs8".
IQFileKind iq_file_kind(const char* name, IQFileUse use);
inline IQFileKind iq_load_kind(const char* name) { return iq_file_kind(name, IQUSE_LOAD); }
inline IQFileKind iq_save_kind(const char* name) { return iq_file_kind(name, IQUSE_SAVE); }

// Reads a whole IQ file (kind chosen by `name`, read from `path`) into a new
// float block stamped with the current time. Null when nothing could be read;
// then *clearOld tells whether the caller's block is to be dropped (a block
// file without samples) or kept (a WAV or raw file that could not be read).
// `cancel` ends the wait of a FIFO for its writer.
CpxBlock* load_iq_file(const char* name, const char* path, bool* clearOld, const StopPredicate& cancel);

// Says on standard error why a file gives no samples, in one line that
// names it ("Loading NAME failed: WHY"); nothing when `why` is empty.
void report_load_failure(const char* path, const std::string& why);

// Writes the first channel of a float block to `path` (kind chosen by
// `name`); true only when the file was opened and every sample written.
// `cancel` ends the waits of a FIFO without reader.
bool save_iq_block(const CpxBlock* block, const char* name, const char* path, bool append, int channel,
                   StopPredicate cancel);

// Writes real samples as a one-channel WAV file; `cancel` ends the wait of
// a FIFO for its reader.
bool save_float_block_wav(const FloatBlock* block, const char* path, StopPredicate cancel);
