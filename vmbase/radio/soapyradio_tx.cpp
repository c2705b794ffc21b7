// SoapyRadio's transmit path: queued float blocks are mixed to their carrier
// offset, resampled up to the transmit rate, converted to 16-bit pairs and
// written to a SoapySDR transmit stream in blocks of SOAPY_IO_LENGTH pairs.
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/diag.h"
#include "radio/soapyradio.h"
#include "radio/soapystream.h"

namespace {

// Function signatures used as the prefix of each diagnostic line, naming where the message came
// from.
const char* const kTxOnFn = "virtual bool SoapyRadio::txOn(int64_t, int)";
const char* const kTxAddFn = "virtual bool SoapyRadio::txQueueAddBlock(CpxBlock*)";
const char* const kTxOffFn = "virtual bool SoapyRadio::txOff()";
const char* const kMinRateFn = "virtual int SoapyRadio::getMinTxSampleRate()";
const char* const kTxFn = "void tx_thread(soapytx_thread_config*)";

// Capacity of both transmit queues, the float input queue and the 16-bit queue; txOn creates both.
constexpr uint32_t kTxQueueCapacity = 20;
// Waits of the transmit threads are cut into slices so that they see `stop`.
constexpr int64_t kSliceMs = 50;

// Pushes, waiting for room until the configuration is stopped; false (the
// block freed) when the stop came first.
bool push_tx(BlockingQueue<CS16Block>* q, CS16Block* b, const soapytx_thread_config* cfg) {
    // Each wait lasts at most kSliceMs, so the upsampler thread notices a stop within about 50 ms
    // even when the transmit thread has stopped consuming.
    while (!q->pushFor(b, kSliceMs)) {
        if (cfg->stop) {
            free_cs16_block(b);
            return false;
        }
    }
    return true;
}

// Writes all n pairs, completing partial writes; false on a failed write.
bool write_all(SoapyStream& stream, const int16_t* buffer, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        int w = stream.write(buffer + 2 * static_cast<size_t>(done), n - done);
        // A return of 0 is treated as a failure too, so a write that times out ends the loop
        // instead of spinning forever.
        if (w <= 0) {
            diag_err("%s() Soapy Error : %s\n", kTxFn, SoapyStream::errorText(w));
            return false;
        }
        done += static_cast<uint32_t>(w);
    }
    return true;
}

// Sends the blocks of the upsampler until its end marker or the stop, then a
// block of silence; false when the stream could not be started.
bool transmit(soapytx_thread_config* cfg) {
    const uint32_t n = cfg->blockLength;
    SoapyStream stream(cfg->device, SOAPY_SDR_TX, SOAPY_SDR_CS16);
    if (!stream.isOpen() || !stream.activate()) {
        diag_err("%s() Soapy Error : %s\n", kTxFn, SoapyStream::lastError());
        return false;
    }
    // Each pair is two 16-bit values, 4 bytes. Example: n = 1024 pairs needs 4096 bytes.
    int16_t* buffer = static_cast<int16_t*>(stream.scratch(static_cast<size_t>(n) * 4));
    // Returns without setting running, so txOn's start-up wait gives up after about 1000 ms.
    if (!buffer) return false;
    // Set only once the stream is active and the buffer exists. txOn waits for this before it
    // starts the upsampler thread.
    cfg->running = true;
    bool ok = true;
    while (ok && !cfg->stop) {
        CS16Block* b = cfg->soapyQueue->popFor(kSliceMs);
        if (!b) continue;
        // A zero-length block ends the transmission normally, and silence is still written after
        // it.
        if (b->length == 0) {
            free_cs16_block(b);
            break;
        }
        memcpy(buffer, b->samples, static_cast<size_t>(std::min(n, b->length)) * 4);
        free_cs16_block(b);
        // Exactly n pairs are written for every block.
        ok = write_all(stream, buffer, n);
    }
    // End on silence.
    memset(buffer, 0, static_cast<size_t>(n) * 4);
    // Silence is written only when no write failed.
    if (ok) write_all(stream, buffer, n);
    // Cleared on every path after start-up. txQueueAddBlock, txOff and txOn all watch this flag to
    // learn the stream has ended.
    cfg->running = false;
    // true even after a write failure. Only a stream that never started returns false, and then no
    // "ending" line is printed.
    return true;
}

}  // namespace

void tx_thread(soapytx_thread_config* cfg) {
    diag_out("%s() Starting\n", kTxFn);
    if (transmit(cfg)) diag_out("%s() ending\n", kTxFn);
}

void data_upsample_thread(soapytx_thread_config* cfg) {
    // Built from the rate, block length and full scale that txOn stored in the configuration
    // before starting this thread.
    TxUpsampler upsampler(cfg->blockLength, cfg->txSampleRate, cfg->fullScale);
    // Every block the upsampler emits goes to the transmit thread's queue. If a stop arrives while
    // waiting for room, the block is freed.
    const TxUpsampler::Emit emit = [cfg](CS16Block* b) { return push_tx(cfg->soapyQueue, b, cfg); };
    while (upsampler.isReady() && !cfg->stop) {
        CpxBlockPtr b(cfg->txQueue->popFor(kSliceMs));
        if (!b) continue;
        // The zero-length end marker queued by txOff. The loop stops here, and finish() below
        // still runs.
        if (b->length == 0) break;
        if (upsampler.accept(b.get())) upsampler.process(b.get(), emit);
    }
    // Runs on every exit path, whether after an end marker, a stop or an upsampler that is not
    // ready.
    upsampler.finish(emit);
}

// Only a positive result is cached, so a search that finds 0 is repeated on the next call.
int SoapyRadio::getMinTxSampleRate() {
    if (m_minTxSampleRate > 0) return m_minTxSampleRate;
    if (!m_device) return 0;
    DeviceLock lock;
    if (acquireDevice(lock, "getMinTxSampleRate") != DeviceAccess::Granted) return 0;
    size_t count = 0;
    // Uses the first discrete rate above 500000, or the first continuous range that spans 500000.
    // The range list is freed below.
    SoapySDRRange* ranges = SoapySDRDevice_getSampleRateRange(m_device, SOAPY_SDR_TX, 0, &count);
    fprintf(stderr, "%s() Found %zu sample rate range(s): ", kMinRateFn, count);
    int32_t rate = 0;
    for (size_t i = 0; i < count; i++) {
        const SoapySDRRange& r = ranges[i];
        if (r.minimum == r.maximum) {
            fprintf(stderr, "%.0f ", r.minimum);
            if (r.minimum > 500000) {
                // Example: discrete rates 250000, 1000000 give 1000000, because 250000 is only
                // printed and skipped.
                rate = static_cast<int32_t>(r.minimum);
                break;
            }
            continue;
        }
        diag_err("%.0f - %.0f (step %.0f) ", r.minimum, r.maximum, r.step);
        if (r.minimum <= 500000 && r.maximum > 500000) {
            const double step = r.step < 1 ? 1000000 : r.step;
            while (rate < r.minimum && rate < 500000) rate = static_cast<int32_t>(rate + step);
            break;
        }
    }
    diag_err("\n");
    free(ranges);
    // With no match the rate is still 0 here, and it is set on the device as is.
    SoapySDRDevice_setSampleRate(m_device, SOAPY_SDR_TX, 0, rate);
    SoapySDRDevice_setBandwidth(m_device, SOAPY_SDR_TX, 0, rate);
    m_minTxSampleRate = rate;
    m_txSampleRate = static_cast<uint32_t>(rate);
    return rate;
}

// Both threads check stop at least every slice, so these joins end. Only after both are joined can
// the queues be emptied without a thread pushing into them.
void SoapyRadio::stopTxThreads() {
    soapytx_thread_config& c = m_txConfig;
    c.stop = true;
    if (c.upsampleThread) {
        c.upsampleThread->join();
        delete c.upsampleThread;
        c.upsampleThread = nullptr;
    }
    if (c.txThread) {
        c.txThread->join();
        delete c.txThread;
        c.txThread = nullptr;
    }
    // Nothing is left behind for the next start, end markers included.
    if (m_txQueue)
        while (CpxBlock* b = m_txQueue->tryPop()) free_cpx_block(b);
    if (m_soapyQueue)
        while (CS16Block* b = m_soapyQueue->tryPop()) free_cs16_block(b);
}

bool SoapyRadio::txOn(int64_t frequency, int minSampleRate) {
    if (!m_device) return false;
    // Called before this method takes its own device lock, because getMinTxSampleRate takes one
    // itself.
    const int r0 = getMinTxSampleRate();
    DeviceLock lock;
    if (acquireDevice(lock, "txOn") != DeviceAccess::Granted) return false;
    // Both queues are created once and kept across transmissions.
    if (!m_soapyQueue) m_soapyQueue = new BlockingQueue<CS16Block>("", kTxQueueCapacity);
    if (!m_txQueue) m_txQueue = new CpxSampleQueue("", kTxQueueCapacity);
    // An ongoing transmission is left alone. The frequency and minSampleRate passed here are then
    // ignored.
    if (m_txConfig.running) return true;
    // Threads left by a transmission that ended on a write failure.
    stopTxThreads();

    // The device minimum wins over a smaller requested rate.
    const int rate = std::max(r0, minSampleRate);
    if (SoapySDRDevice_setSampleRate(m_device, SOAPY_SDR_TX, 0, rate) < 0) {
        diag_err("%s() ERROR: set Tx samplerate failed: %s\n", kTxOnFn, SoapyStream::lastError());
        return false;
    }
    if (SoapySDRDevice_setFrequency(m_device, SOAPY_SDR_TX, 0, static_cast<double>(frequency), nullptr) < 0) {
        diag_err("%s() ERROR: set Tx freq failed: %s\n", kTxOnFn, SoapyStream::lastError());
        return false;
    }
    // The return value is not checked, unlike for the rate and the frequency.
    SoapySDRDevice_setBandwidth(m_device, SOAPY_SDR_TX, 0, rate);

    m_txCenterFreq = frequency;
    m_txSampleRate = static_cast<uint32_t>(rate);
    m_txConfig.txSampleRate = rate;
    m_txConfig.device = m_device;
    m_txConfig.soapyQueue = m_soapyQueue;
    m_txConfig.txQueue = m_txQueue;
    m_txConfig.fullScale = static_cast<float>(m_fullScale);
    m_readChunk = SOAPY_IO_LENGTH;
    m_txBlockLength = SOAPY_IO_LENGTH;
    m_txConfig.blockLength = SOAPY_IO_LENGTH;
    // Must be cleared before the threads start, or they would end at once.
    m_txConfig.stop = false;

    diag_out("%s() Starting TX on %.3f MHz with Sample Rate : %.3f MHz\n", kTxOnFn, frequency / 1000000.0,
             rate / 1000000.0);

    // The transmit thread starts first, so the upsampler only produces blocks once a consumer has
    // an active stream.
    m_txConfig.txThread = new std::thread(tx_thread, &m_txConfig);
    const int64_t started = nowMs();
    // Polls every 50 ms for up to about 1000 ms.
    while (!m_txConfig.running) {
        if (nowMs() - started > 1000) {
            diag_err("%s() Failed to start TX\n", kTxOnFn);
            // Sets stop and joins whatever was started, then empties the queues.
            stopTxThreads();
            return false;
        }
        sleepMs(50);
    }
    m_txConfig.upsampleThread = new std::thread(data_upsample_thread, &m_txConfig);
    return true;
}

// Takes ownership of the block: every false return frees it, except the null case.
bool SoapyRadio::txQueueAddBlock(CpxBlock* block) {
    if (!m_txConfig.running || !m_txQueue) {
        free_cpx_block(block);
        diag_err("%s() turn TX on first !!!\n", kTxAddFn);
        return false;
    }
    // Checked after the running test, so a null block while transmission is off is also reported
    // as "turn TX on first".
    if (!block) return false;
    if (!block->floatdata) {
        diag_err("%s() only float data to TX\n", kTxAddFn);
        free_cpx_block(block);
        return false;
    }
    // Waits for room while the transmission runs.
    while (!m_txQueue->pushFor(block, kSliceMs)) {
        // The transmit thread has ended, for example on a write failure, so nothing would ever
        // make room.
        if (!m_txConfig.running) {
            free_cpx_block(block);
            return false;
        }
    }
    return true;
}

bool SoapyRadio::txOff() {
    soapytx_thread_config& c = m_txConfig;
    // Nothing was started, or a previous stopTxThreads already cleaned up.
    if (!c.txThread && !c.upsampleThread) return true;
    if (c.running && m_txQueue) {
        // The end marker that makes the upsample loop stop. If allocation fails, the drain waits
        // below still run.
        CpxBlock* end = new_cpx_block(0, 1);
        while (end && !m_txQueue->pushFor(end, kSliceMs)) {
            if (!c.running) {
                free_cpx_block(end);
                break;
            }
        }
        // Each wait also ends if the transmit thread stops running, so a failed stream cannot hang
        // txOff.
        if (!m_txQueue->isEmpty() && c.running) {
            diag_err("%s() Waiting for TX queue to be processed...\n", kTxOffFn);
            while (!m_txQueue->isEmpty() && c.running) sleepMs(50);
        }
        if (!m_soapyQueue->isEmpty() && c.running) {
            diag_err("%s() Waiting for Soapy queue to be processed...\n", kTxOffFn);
            while (!m_soapyQueue->isEmpty() && c.running) sleepMs(50);
            diag_err("%s() Soapy queue processed\n", kTxOffFn);
        }
        // The transmit thread ends on the upsampler's end marker, after its
        // block of silence.
        while (c.running) sleepMs(10);
    }
    // Also reached when the stream had already ended. It joins both threads and frees any blocks
    // still queued.
    stopTxThreads();
    return true;
}
