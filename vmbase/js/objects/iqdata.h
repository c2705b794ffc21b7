// "IQData": the script class that holds one CpxBlock.
//
// Channel numbers come in two senses. One-based (getSample, setSample,
// getRealBlock, getImagBlock, freqShift, powerSpectrum, autocorrelation):
// c <= 1 is the first channel, c >= 2 is channel c (samples from
// (c - 1) * length), accepted while c <= channels. Zero-based (rms, part,
// setFromIQData): channel k at k * length, 0 <= k < channels.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/stoppredicate.h"

#include "dsp/peaksearch.h"
#include "js/scriptclass.h"
#include "sampledata/cpxblock.h"

class Autocorrelation;
class JSTask;
class PowerSpectrum;

// A serialised block: `size` bytes in `bytes`, both from malloc; the caller
// frees the buffer and the record (free_serialized_block).
struct SerializedBlock {
    uint64_t size;
    char* bytes;
};
void free_serialized_block(SerializedBlock* s);

class IQData : public js::ScriptClass<IQData> {
public:
    IQData(duk_context* ctx, JSTask* task, const char* name = "no_name");
    ~IQData() override;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    static IQData* construct(duk_context* ctx, js::ClassHolder<IQData>& holder);

    // ---- native operations used by other classes and modules ----

    // push(ctx, task) makes a new object (no block) and wraps it;
    // fromStack(ctx, idx) is the object of a script value (borrowed).
    static bool isIQData(duk_context* ctx, duk_idx_t idx) { return isInstance(ctx, idx); }

    // Frees the block held and takes ownership of the given one.
    void setBlock(CpxBlock* block);
    // Forgets the block; with freeIt the block is freed first.
    void releaseBlock(bool freeIt);
    // The block held (borrowed); with asFloat a 16-bit block is converted first.
    CpxBlock* getBlock(bool asFloat = false);

    void setName(const char* name) { m_name = name ? name : ""; }
    const char* getName() const { return m_name.c_str(); }
    uint32_t getId() const { return m_id; }

    uint32_t getLength() const;
    uint64_t getSampleRate() const;
    int64_t getCenterFrequency() const;
    int64_t getTimestamp() const;
    uint32_t getChannelCount() const;

    // Converts a 16-bit block to float samples: the first n samples of each
    // channel (n = maxSamples when 0 < maxSamples < length, else length).
    // False when the new buffer could not be allocated (block unchanged).
    bool convertIDataFloat(uint32_t maxSamples);
    // Sets the length (see the class notes for multi-channel blocks: the result
    // holds the first channel only). False when the size is refused.
    bool setLength(int64_t n);
    // Replaces the block by a copy of `count` samples of `source` from
    // `offset` of channel srcChannel (zero-based), placed in channel dstChannel.
    void setFromIQData(const CpxBlock* source, uint32_t offset, uint32_t count, uint32_t srcChannel,
                       uint32_t dstChannel);
    // Appends the first channel of `other` (converted to float when needed).
    // False when the joined block could not be made.
    bool append(const CpxBlock* other);

    TYPECPX getSample(uint32_t index, int channel);
    void setSample(uint32_t index, int channel, TYPECPX value);
    // New FloatBlock (caller owns) of the in-phase / quadrature values of a
    // channel (one-based), or null.
    FloatBlock* getRealBlock(int channel);
    FloatBlock* getImagBlock(int channel);

    // Copies `count` samples of the first channel from `offset`; false when
    // the range is not inside the block.
    bool copySamplesOut(uint32_t offset, uint32_t count, TYPECPX* out);
    bool copySamplesIn(uint32_t offset, uint32_t count, const TYPECPX* in);

    // Level in dB of a channel (zero-based); 0 without samples.
    double rms(int channel);
    // Shifts a channel (one-based) by hz and moves the centre frequency.
    // False, with nothing changed, without samples or rate, for a channel that
    // is not accepted, and for a shift that is not finite or would move the
    // centre beyond the int64 range of whole Hz.
    bool freqShift(int channel, double hz);

    // Replaces the attribute by a copy of the text (a new empty block when the
    // object has none). False when the copy could not be made.
    bool setAttribute(const char* text);
    const char* getAttribute() const;

    // Hands the block to the queue; the object is left without a block. While
    // the queue is full the task is blocked; a kill ends the wait with
    // "Operation cancelled, task killed". False without a block or queue, and
    // (the block stays here) once `abandoned` answers true: nobody empties
    // the queue any more.
    bool writeToQueue(CpxSampleQueue* queue, const StopPredicate& abandoned = nullptr);
    // Takes the next block of the queue as the object's block (same waits).
    bool readFromQueue(CpxSampleQueue* queue);

    // ---- analysis ----
    // Average, max-hold and min-hold magnitude spectra of N bins.
    bool powerSpectrum(float* average, float* maxHold, float* minHold, int N, int* iterations,
                       int64_t maxSamples, int channel);
    // Normalised autocorrelation of size n.
    bool autocorrelation(float* values, int n, int* iterations, float* factor, int channel);
    // Peak search over v[0 .. n-1]; pushes the "peaks" array on the stack and
    // answers whether there were peaks.
    static bool findPeaks(duk_context* ctx, const float* v, int n, double start, double step, double unit);

    // ---- serialisation and upload ----
    static SerializedBlock* serialize(const CpxBlock* block);
    static CpxBlock* deserialize(char* bytes, uint64_t size);
    bool httpPost(const char* url);

    // ---- IQ files (defined with the file readers and writers) ----
    bool loadFromFile(const char* path);
    bool saveToFile(const char* path, bool append, int channel);

    // ---- script methods, in prototype order ----
    // Members run on the object of `this` (see the method table for what each
    // answers without one); getTimestamp answers the time without an object,
    // and readFromQueue looks at its argument first.
    duk_ret_t js_dump(duk_context* ctx);
    duk_ret_t js_setLength(duk_context* ctx);
    duk_ret_t js_getCenterFrequency(duk_context* ctx);
    duk_ret_t js_setSampleRate(duk_context* ctx);
    duk_ret_t js_setCenterFrequency(duk_context* ctx);
    static duk_ret_t js_getTimestamp(duk_context* ctx);
    duk_ret_t js_getDuration(duk_context* ctx);
    duk_ret_t js_getGPS(duk_context* ctx);
    duk_ret_t js_rms(duk_context* ctx);
    duk_ret_t js_loadFromFile(duk_context* ctx);
    duk_ret_t js_saveToFile(duk_context* ctx);
    duk_ret_t js_appendToFile(duk_context* ctx);
    duk_ret_t js_httpPost(duk_context* ctx);
    duk_ret_t js_getPowerSpectrum(duk_context* ctx);
    duk_ret_t js_getAC(duk_context* ctx);
    duk_ret_t js_getSamples(duk_context* ctx);
    duk_ret_t js_setSamples(duk_context* ctx);
    duk_ret_t js_part(duk_context* ctx);
    duk_ret_t js_append(duk_context* ctx);
    duk_ret_t js_getReal(duk_context* ctx);
    duk_ret_t js_getImag(duk_context* ctx);
    duk_ret_t js_freqShift(duk_context* ctx);
    static duk_ret_t js_readFromQueue(duk_context* ctx);
    duk_ret_t js_getAttribute(duk_context* ctx);
    duk_ret_t js_setAttribute(duk_context* ctx);

protected:
    duk_ret_t copySamples(duk_context* ctx, bool out);   // getSamples / setSamples
    duk_ret_t component(duk_context* ctx, bool imag);    // getReal / getImag
    // Start of channel c (one-based sense) in the float buffer, or null.
    TYPECPX* channelStart(int channel);
    // Waits while the queue is full (full) or empty (!full), task blocked,
    // until `giveUp` answers true.
    void waitQueue(CpxSampleQueue* queue, bool full, const StopPredicate& giveUp = nullptr);

    uint32_t m_id;
    std::string m_name;
    CpxBlock* m_block = nullptr;

    // The analysis workspaces, made at the first use and rebuilt only when
    // the size changes.
    std::unique_ptr<PowerSpectrum> m_spectrum;
    std::unique_ptr<Autocorrelation> m_autocorr;
    PeakSearch m_peakSearch;
};
