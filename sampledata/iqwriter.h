// Writes blocks of complex samples to a file.
#pragma once

#include "base/stoppredicate.h"
#include "sampledata/cpxblock.h"

class IQWriter {
public:
    virtual ~IQWriter();
    // The sample rate the file was created with (0 when not known).
    virtual int getSampleRate() = 0;
    // Writes one channel of the block and frees the block, whatever happens.
    // False when the file could not be opened or the samples not fully written.
    virtual bool append(CpxBlock* block, int channel) {
        bool ok = write(block, channel);
        free_cpx_block(block);
        return ok;
    }
    // The same without taking the block: it stays with its owner.
    virtual bool write(const CpxBlock* block, int channel) = 0;
    // Closes the file; false when what was written could not be flushed.
    virtual bool close() = 0;
    // Checks before any block comes that the file can be opened for writing.
    virtual bool prepare() = 0;

    // Waits of the writer (a FIFO without reader, a full pipe) end when this
    // answers true.
    void setCancel(StopPredicate cancel) { m_cancel = std::move(cancel); }

    // The file to write is the one open as fd (a temporary file that the
    // caller renames over the path once written, say): the writer owns the
    // descriptor from now on and opens nothing by the path, which still
    // names the file in what the writer prints.
    void giveFile(int fd);

    // Why the last write that answered false failed (an errno value) when
    // the file refused the samples (a full disk, an I/O error); 0 when it
    // failed for another reason (a cancel, a FIFO whose reader went).
    int writeError() const { return m_writeError; }
    // After a write error: cuts the file back to the size it had before the
    // block that failed (what other writers appended before stays); false
    // when that failed. A writer that keeps no such mark leaves the file as
    // it is.
    virtual bool dropPartialBlock() { return true; }

protected:
    // Whether a file was given, and its descriptor once (-1 after that).
    bool fileGiven() const { return m_fileGiven; }
    int takeGivenFile();
    bool cancelled() const { return m_cancel && m_cancel(); }
    void setWriteError(int err) { m_writeError = err; }
    // The first sample of the selected channel: c >= 2 is channel c when the
    // block has that many channels (else null); smaller numbers the first.
    static const void* channelStart(const CpxBlock* b, int channel);

private:
    StopPredicate m_cancel;
    int m_writeError = 0;
    bool m_fileGiven = false;
    int m_givenFd = -1;
};
