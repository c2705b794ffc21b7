// "DDC": a digital down-converter for scripts. Blocks written at any input
// rate come out at the output rate chosen with setOutBandwidth, centred on
// the offset chosen with setCenter, optionally dropped by a squelch,
// demodulated in place by an "NBFM" or "AMPModem" and levelled by an AGC.
// The processing is one DdcChain, rebuilt when the input or the output rate
// changes; the class keeps the settings, feeds the chain and queues its
// outputs as blocks.
//
// The work runs on the thread of the writer. The DDC's lock guards the
// chain and its settings; the output queue has its own. No wait happens
// under the DDC's lock: a write that finds the queue full waits for room in
// short steps that poll the writer's stop test. The written block is never
// changed: each chunk is copied into the chain's own buffer first.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/lockedshare.h"
#include "base/stoppredicate.h"
#include "dsp/analogdemodulator.h"
#include "dsp/ddcchain.h"
#include "js/scriptclass.h"
#include "sampledata/cpxblock.h"

class JSDDC : public js::ScriptClass<JSDDC> {
public:
    static constexpr uint32_t kQueueCapacity = 10;
    // Chunk length when the down-converter sets no limit, and the most it
    // is given at once in any case.
    static constexpr int kDefaultChunk = DdcChain::kDefaultChunk;

    JSDDC(duk_context* ctx, JSTask* task, const char* name = "DDC");
    ~JSDDC() override;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    // new DDC([name]): more than one argument throws; none names it "DDC",
    // a string gives its name, anything else leaves no object.
    static JSDDC* construct(duk_context* ctx, js::ClassHolder<JSDDC>& holder);

    const char* getName() const { return m_name.c_str(); }

    void setOutBandwidth(int n);
    void setAgc(bool on);
    void setSquelch(bool on, float levelDb);
    void setDemodulator(LockedShare<AnalogDemodulator> demodulator);
    // Moves the signal at +offsetHz to 0 Hz. Before the first block (input
    // rate unknown) the offset is kept for the first configuration and the
    // answer is false; afterwards an offset of at least half the input rate
    // (or one that is not finite) is refused and changes nothing.
    bool setCenter(float offsetHz);

    enum class PushResult { Done, Refused, Stopped };
    // Runs one block through the chain and queues the outputs (Refused: no
    // block, a full queue, no output rate, or a chain that cannot be built;
    // Stopped: `stop` answered true between two runs of the chain or while
    // waiting for room).
    PushResult push(const CpxBlock* block, const StopPredicate& stop);
    // The oldest output block without waiting, or null.
    CpxBlock* pop();
    size_t queued() { return m_queue.size(); }

    // Rates of the current chain (0 before the first configuration).
    float inputRate();
    float downConvertedRate();
    int chunkLength();

    duk_ret_t js_setOutBandwidth(duk_context* ctx);
    duk_ret_t js_setCenter(duk_context* ctx);
    duk_ret_t js_write(duk_context* ctx);
    // Throws without a native object: a static function.
    static duk_ret_t js_read(duk_context* ctx);
    duk_ret_t js_setSquelchLevel(duk_context* ctx);
    duk_ret_t js_setDemodulator(duk_context* ctx);
    duk_ret_t js_setAGC(duk_context* ctx);

private:
    // Under m_lock: rebuilds the chain for the input and output rates;
    // false (not configured) when it cannot be built.
    bool reconfigure();
    // Under m_lock: appends c samples of the block's first channel from
    // `pos` to the chain's held input (as float samples).
    void copyIn(const CpxBlock* block, uint32_t pos, uint32_t c);
    // Under m_lock: a new block of the chain's n outputs, labelled from
    // `block`; null when it cannot be had.
    CpxBlock* outputBlock(const CpxBlock* block, int n);

    std::string m_name;
    CpxSampleQueue m_queue;
    std::mutex m_lock;
    float m_inRate = 0.0f;
    float m_outRate = 0.0f;
    float m_offset = 0.0f;
    DdcChain m_chain;
    bool m_configured = false;
};
