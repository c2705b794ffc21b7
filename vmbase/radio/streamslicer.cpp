/*
 * Cuts narrow channels out of one input stream: a bank either takes a port on its radio's stream
 * hub or reads a queue it is given, and builds one overlap-save engine for all its channels. The
 * first startChannel launches slicer_thread, which pops input blocks, pushes them into the engine
 * in chunks under bankLock and moves each running channel's output blocks into that channel's
 * SliceOuputQueue. m_input is the state the bank and the thread share: the stop and running flags
 * and pointers to the port, queue, engine, bankLock and channel list. shutdown ends the thread,
 * and the destructor calls it before it releases channels, port and engine.
 */
#include "radio/streamslicer.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdlib>

#include "base/diag.h"
#include "base/taskdirectory.h"
#include "dsp/overlapsavechannelbank.h"
#include "radio/ddcbankchannelregistry.h"
#include "radio/radiodevice.h"
#include "radio/sliceouputqueue.h"
#include "radio/streamhub.h"
#include "radio/streamhubport.h"
#include "radio/streamhubregistry.h"

namespace {
// How long the slicer waits for input before it looks at its stop flag.
constexpr int64_t kInputSliceMs = 100;
}  // namespace

DDCBank::DDCBank(int64_t taskTid, std::shared_ptr<RadioDevice> radio, int maxChannels, uint32_t blockSize)
    : m_taskTid(taskTid), m_radio(std::move(radio)) {
    m_blockSize = blockSize ? blockSize : kDefaultBlockSize;
    // Each pushSamples call takes at most half a block, e.g. 65536 samples for the default 131072;
    // the engine is built with the same limit, so the slicer's chunks never exceed it.
    m_maxChunk = m_blockSize / 2;
    // Without a radio, or with no hub for it, the bank has no port and no input queue, and
    // startChannel then starts no thread.
    StreamHub* hub = m_radio ? StreamHubRegistry::instance().getHubForRadio(m_radio) : nullptr;
    if (hub) m_port = hub->addPort(-1);
    m_input.port = m_port;
    m_input.input = m_port ? m_port->getDataQueue() : nullptr;
    // A bank without a radio gets an engine rate of 0.
    makeEngine(maxChannels, m_radio ? static_cast<float>(m_radio->getRxSampleRate()) : 0.0f);
}

DDCBank::DDCBank(int64_t taskTid, CpxSampleQueue* input, int maxChannels, uint32_t blockSize, float sampleRate)
    : m_taskTid(taskTid) {
    m_blockSize = blockSize ? blockSize : kDefaultBlockSize;
    m_maxChunk = m_blockSize / 2;
    m_input.input = input;
    makeEngine(maxChannels, sampleRate);
}

// The engine is kept even when it is not valid; the error is only logged.
void DDCBank::makeEngine(int maxChannels, float rate) {
    m_engine = new OverlapSaveChannelBank(maxChannels, m_blockSize, static_cast<int>(m_maxChunk), rate);
    if (!m_engine->isValid())
        diag_err("DDCBank : block size %u not usable (above %d needed, or out of memory), no channel can be made\n",
                 m_blockSize, 2 * kOverlapHalfLength);
    m_input.engine = m_engine;
    m_input.lock = &m_bankLock;
    m_input.channels = &m_channels;
}

// shutdown runs first, so the slicer no longer reads m_channels while they are released. Ids and
// owners are copied under bankLock, but tasks are ended and registry entries removed after it is
// released, because the registry's mutex comes before bankLock in the lock order. A channel owned
// by the bank's own task, or with a negative owner, ends no task.
DDCBank::~DDCBank() {
    shutdown();
    std::vector<std::pair<std::string, int64_t>> gone;
    {
        std::lock_guard<std::mutex> lock(m_bankLock);
        for (SliceOuputQueue* c : m_channels) gone.emplace_back(c->getUUID(), c->getOwnerTask());
    }
    for (const auto& g : gone) {
        if (g.second >= 0 && g.second != m_taskTid)
            if (TaskDirectory* d = TaskDirectory::get()) d->killTask(g.second);
        DDCBankChannelRegistry::instance().remove(g.first);
    }
    {
        // Channels that another path made but never registered.
        std::lock_guard<std::mutex> lock(m_bankLock);
        m_channels.clear();
    }
    if (m_port) {
        // The port leaves its hub by name before it is deleted.
        if (StreamHub* hub = m_port->getHub()) hub->removePort(m_port->getName());
        delete m_port;
    }
    delete m_engine;
}

std::shared_ptr<SliceOuputQueue> DDCBank::createChannel(float bandwidthHz, float offsetHz) {
    int index = -1;
    float rate = 0.0f;
    {
        std::lock_guard<std::mutex> lock(m_bankLock);
        if (!m_engine->hasSpareChannel()) return nullptr;
        // The negated test also refuses NaN; the upper bound keeps the cast to int defined. A
        // bandwidth of 0.5 Hz is refused.
        if (!(bandwidthHz >= 1.0f) || bandwidthHz > 2147483647.0f) return nullptr;
        index = m_engine->createChannel(static_cast<int>(bandwidthHz), 1);
        if (index < 0) return nullptr;
        m_engine->setChannelOffset(index, offsetHz);
        rate = m_engine->getChannelSampleRate(index);
    }
    // Registered outside bankLock: the registry's mutex comes first.
    std::shared_ptr<SliceOuputQueue> c = SliceOuputQueue::create(this, index, static_cast<int64_t>(rate));
    DDCBankChannelRegistry::instance().insert(c);
    std::lock_guard<std::mutex> lock(m_bankLock);
    // A channel made while the slicer is stopped is marked stopped straight away.
    c->setSlicerStopped(m_input.stop.load());
    m_channels.push_back(c.get());
    return c;
}

bool DDCBank::startChannel(int index) {
    // The engine's channel starts without bankLock; only the first start, while no thread exists,
    // launches the slicer.
    m_engine->startChannel(index);
    std::lock_guard<std::mutex> lock(m_bankLock);
    if (m_inputThread || !m_input.input) return true;
    m_input.stop.store(false);
    m_input.running.store(false);
    m_input.blockSize = m_blockSize;
    m_input.maxChunk = m_maxChunk;
    // Every existing channel loses its stopped mark before the thread runs.
    for (SliceOuputQueue* c : m_channels) c->setSlicerStopped(false);
    m_inputThread = new std::thread(slicer_thread, &m_input);
    m_slicerStarts++;
    while (!m_input.running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

bool DDCBank::stopChannel(int index) {
    std::lock_guard<std::mutex> lock(m_bankLock);
    m_engine->stopChannel(index);
    return true;
}

bool DDCBank::deleteChannel(int index) {
    std::lock_guard<std::mutex> lock(m_bankLock);
    m_engine->deleteChannel(index);
    return true;
}

// An index not held by any channel of this bank changes nothing, not even the engine.
void DDCBank::removeChannel(int index) {
    std::lock_guard<std::mutex> lock(m_bankLock);
    auto it = std::find_if(m_channels.begin(), m_channels.end(),
                           [&](SliceOuputQueue* c) { return c->getIndex() == index; });
    if (it == m_channels.end()) return;
    m_engine->deleteChannel(index);
    m_channels.erase(it);
}

void DDCBank::setChannelOffset(int index, float hz) { m_engine->setChannelOffset(index, hz); }
float DDCBank::getChannelOffset(int index) { return m_engine->getChannelOffset(index); }

int64_t DDCBank::getDeviceFrequency() const { return m_radio ? m_radio->getRxCenterFreq() : 0; }

int64_t DDCBank::getChannelCenterFrequency(int index) {
    // The offset is truncated toward zero: a device at 100000000 Hz and an offset of 12500.7 give
    // 100012500.
    return getDeviceFrequency() + static_cast<int64_t>(m_engine->getChannelOffset(index));
}

bool DDCBank::hasSpareChannel() { return m_engine->hasSpareChannel(); }

float DDCBank::getHalfBandwidth() const { return m_radio ? static_cast<float>(m_radio->getRxSampleRate()) / 2.0f : 0.0f; }

// The descriptor's bandwidth field holds the channel's sample rate, and position is the channel's
// place in the bank's list.
std::vector<DDCChannelDescriptor> DDCBank::getChannels() {
    std::vector<DDCChannelDescriptor> out;
    std::lock_guard<std::mutex> lock(m_bankLock);
    int32_t position = 0;
    for (SliceOuputQueue* c : m_channels)
        out.push_back({c->getUUID(), static_cast<int32_t>(c->getSampleRate()), m_engine->getChannelOffset(c->getIndex()),
                       position++});
    return out;
}

bool DDCBank::shutdown() {
    std::thread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_bankLock);
        // The flag and the channels' stopped marks change under bankLock, so a channel made
        // meanwhile sees the same state.
        m_input.stop.store(true);
        for (SliceOuputQueue* c : m_channels) c->setSlicerStopped(true);
        if (m_input.running.load() && m_inputThread) {
            // The port's stop is given a predicate that is already true.
            if (m_port) m_port->stop([this] { return m_input.stop.load(); });
            // A zero-length block wakes the slicer's pop without waiting out its 100 ms timeout;
            // the slicer skips empty blocks. A block the queue refuses is freed here.
            if (m_input.input->isEmpty()) {
                CpxBlock* end = new_cpx_block(0);
                if (end && !m_input.input->tryPush(end)) free_cpx_block(end);
            }
        }
        thread = m_inputThread;
    }
    if (!thread) return true;
    // Joined outside bankLock, because the slicer takes that lock for every chunk and could
    // otherwise never finish.
    thread->join();
    std::lock_guard<std::mutex> lock(m_bankLock);
    delete m_inputThread;
    m_inputThread = nullptr;
    return true;
}

// The bank's running flag is set first so startChannel's wait ends, then the port is started.
void slicer_thread(InputThread* in) {
    in->input->setName("DDCBankInput");
    in->running.store(true);
    const StopPredicate stopped = [in] { return in->stop.load(); };
    if (in->port) in->port->start(0, 0, stopped);
    while (!in->stop.load()) {
        // The timeout lets the stop flag be checked at least every kInputSliceMs plus the time one
        // block takes.
        CpxBlock* block = in->input->popFor(kInputSliceMs);
        if (!block) continue;
        // Owned from here, so every continue frees the block.
        CpxBlockPtr owned(block);
        // Shutdown's empty wake-up block, and any block arriving while no channel runs, are
        // dropped unprocessed.
        if (block->length == 0 || in->engine->runningChannelCount() == 0) continue;
        // 16-bit samples are converted to float before use; a block that cannot be converted is
        // dropped.
        if (!block->floatdata && !do_cs16_to_f32(block)) continue;
        const int64_t centre = block->centerFrequency;
        const int64_t timestamp = block->timestamp;
        const TYPECPX* samples = block->cpx();
        for (uint32_t done = 0; done < block->length;) {
            // A block of 131072 samples with maxChunk 65536 is pushed in two chunks, each under
            // bankLock.
            const uint32_t n = std::min(in->maxChunk, block->length - done);
            std::lock_guard<std::mutex> lock(*in->lock);
            const int rc = in->engine->pushSamples(samples + done, n);
            done += n;
            assert(rc != OverlapSaveChannelBank::INPUT_TOO_LONG);
            if (rc == OverlapSaveChannelBank::INPUT_TOO_LONG) {
                diag_err("slicer_thread : rc != INPUT_TOO_LONG\n");
                abort();
            }
            // Channel outputs are collected only when pushSamples answers 1.
            if (rc != 1) continue;
            for (SliceOuputQueue* c : *in->channels) {
                const int index = c->getIndex();
                if (!in->engine->isChannelRunning(index)) continue;
                // Every output block is stamped with the input block's centre plus the channel's
                // offset and with the input block's timestamp.
                const float f = in->engine->getChannelOffset(index) + static_cast<float>(centre);
                const int64_t frequency = static_cast<int64_t>(f);
                while (in->engine->channelHasOutput(index, 0)) {
                    CpxBlock* out = in->engine->popChannelBlock(index, -1);
                    if (!out) break;
                    out->centerFrequency = frequency;
                    out->timestamp = timestamp;
                    c->enqueue(out);
                }
            }
        }
    }
    // running is cleared last, so shutdown only treats the thread as running while its loop can
    // still be woken.
    if (in->port) in->port->stop(stopped);
    in->running.store(false);
}
