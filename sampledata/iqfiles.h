// Whole-block load and save of IQ files, the file kind chosen by the name.
#pragma once

#include "base/stoppredicate.h"
#include "sampledata/cpxblock.h"

// The kind of file a name asks for: the first of the texts found in its
// upper-cased copy.
enum IQFileKind { IQFILE_NONE, IQFILE_WAV, IQFILE_CF32, IQFILE_CS16, IQFILE_CS8 };
// For loading: ".WAV"; ".CF32", ".FC32", ".IQ32"; ".CS16"; else none (a block file).
IQFileKind iq_load_kind(const char* name);
// For saving: ".WAV"; ".CF32", ".FC32", ".IQ32"; ".CS16"; ".CS8"; else none.
IQFileKind iq_save_kind(const char* name);
// True when the upper-cased copy of at most 1023 characters of name contains text.
bool name_has(const char* name, const char* text);

// Reads a whole IQ file (kind chosen by `name`, read from `path`) into a new
// float block stamped with the current time. Null when nothing could be read;
// then *clearOld tells whether the caller's block is to be dropped (a block
// file without samples) or kept (a WAV or raw file that could not be read).
// `cancel` ends the wait of a FIFO for its writer.
CpxBlock* load_iq_file(const char* name, const char* path, bool* clearOld, const StopPredicate& cancel);

// Writes the first channel of a float block to `path` (kind chosen by
// `name`); true only when the file was opened and every sample written.
// `cancel` ends the waits of a FIFO without reader.
bool save_iq_block(const CpxBlock* block, const char* name, const char* path, bool append, int channel,
                   StopPredicate cancel);

// Writes real samples as a one-channel WAV file; `cancel` ends the wait of
// a FIFO for its reader.
bool save_float_block_wav(const FloatBlock* block, const char* path, StopPredicate cancel);
