// "Resampler": changes the rate of a stream of "IQData" blocks by a factor
// given with each write; the resampled blocks wait in a queue of ten until
// read. The resampler's history and fractional position carry over from
// write to write. A lock guards the resampler, so two writers never run it
// at once; no wait happens under that lock, and every wait polls the stop
// test of the task that waits.
#pragma once
#include <memory>
#include <mutex>

#include "base/stoppredicate.h"
#include "dsp/fractresampler.h"
#include "js/scriptclass.h"
#include "sampledata/cpxblock.h"

class JResampler : public js::ScriptClass<JResampler> {
public:
    static constexpr uint32_t kChunk = 65536;
    static constexpr uint32_t kQueueCapacity = 10;
    static constexpr double kMinRatio = 0.001;
    static constexpr double kMaxRatio = 1000.0;

    JResampler(duk_context* ctx, JSTask* task);
    ~JResampler() override;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    static JResampler* construct(duk_context* ctx, js::ClassHolder<JResampler>& holder);

    enum class WriteResult { Done, NoMemory, Stopped };
    // Resamples the block's first channel (float or 16-bit samples; the
    // block is not changed) in chunks of at most kChunk inputs, one queued
    // block per chunk. A full queue is waited on until `stop` answers true.
    WriteResult write(const CpxBlock* block, float ratio, const StopPredicate& stop);
    // The oldest queued block, waiting while there is none; null when `stop`
    // answered true first.
    CpxBlock* pop(const StopPredicate& stop);
    // Without waiting; null when the queue is empty.
    CpxBlock* tryPop();
    size_t queued() { return m_queue.size(); }

    static duk_ret_t js_write(duk_context* ctx);
    static duk_ret_t js_read(duk_context* ctx);

private:
    std::mutex m_lock;  // guards the resampler and the chunk buffer
    CFractResampler m_resampler;
    TYPECPX* m_chunk = nullptr;  // 16-bit chunks converted to float
    CpxSampleQueue m_queue;
};
