/*
 * Each channel wraps one slot of a DDC bank. Every call into the bank holds m_bankAccess, so
 * detachFromBank cannot take the bank away while such a call runs. Blocks reach the channel
 * through enqueue, which drops them when the queue is full, and leave through popBlock. Once the
 * channel has left its bank, or is not running, or its slicer was stopped, popBlock answers null.
 */
#include "radio/sliceouputqueue.h"

#include "base/diag.h"
#include "base/uuid.h"

namespace {
// How long a waiting pop sleeps before it looks at the channel's state again.
constexpr int64_t kPopSliceMs = 20;
}  // namespace

SliceOuputQueue::SliceOuputQueue(DDCBankAccess* bank, int index, int64_t sampleRate)
    : m_bank(bank), m_uuid(makeUuid()), m_index(index), m_sampleRate(sampleRate) {
    m_output = new CpxSampleQueue("DDCBankChannel#" + m_uuid, 10);
}

std::shared_ptr<SliceOuputQueue> SliceOuputQueue::create(DDCBankAccess* bank, int index, int64_t sampleRate) {
    return std::shared_ptr<SliceOuputQueue>(new SliceOuputQueue(bank, index, sampleRate));
}

SliceOuputQueue::~SliceOuputQueue() {
    // Once a hub has taken the queue, both the queue and the blocks still in it are left for the
    // hub.
    if (m_outputShared.load()) return;
    while (CpxBlock* b = m_output->tryPop()) free_cpx_block(b);
    delete m_output;
}

bool SliceOuputQueue::start() {
    std::lock_guard<std::mutex> lock(m_bankAccess);
    if (!m_bank) return false;
    // The running flag takes the bank's answer, but start answers true whenever a bank is
    // attached.
    m_running.store(m_bank->startChannel(m_index));
    return true;
}

bool SliceOuputQueue::stop() {
    std::lock_guard<std::mutex> lock(m_bankAccess);
    // The exchange lets only one stop reach the bank per run, and none for a channel that never
    // started.
    if (m_running.exchange(false) && m_bank) m_bank->stopChannel(m_index);
    return true;
}

void SliceOuputQueue::setOffset(float hz) {
    std::lock_guard<std::mutex> lock(m_bankAccess);
    if (m_bank) m_bank->setChannelOffset(m_index, hz);
}

float SliceOuputQueue::getOffset() {
    std::lock_guard<std::mutex> lock(m_bankAccess);
    return m_bank ? m_bank->getChannelOffset(m_index) : 0.0f;
}

int64_t SliceOuputQueue::getCenterFrequency() {
    std::lock_guard<std::mutex> lock(m_bankAccess);
    return m_bank ? m_bank->getChannelCenterFrequency(m_index) : 0;
}

int64_t SliceOuputQueue::getDeviceFrequency() {
    std::lock_guard<std::mutex> lock(m_bankAccess);
    return m_bank ? m_bank->getDeviceFrequency() : 0;
}

DDCBankAccess* SliceOuputQueue::getBank() {
    std::lock_guard<std::mutex> lock(m_bankAccess);
    return m_bank;
}

void SliceOuputQueue::detachFromBank() {
    std::lock_guard<std::mutex> lock(m_bankAccess);
    if (m_bank) m_bank->removeChannel(m_index);
    m_bank = nullptr;
    // Clearing the running flag makes every popBlock, waiting or not, answer null from now on.
    m_running.store(false);
}

CpxBlock* SliceOuputQueue::popBlock(bool wait, const StopPredicate& stop) {
    // A non-waiting pop on an empty queue returns at once, before the state checks below.
    if (!wait && m_output->isEmpty()) return nullptr;
    for (;;) {
        // The state is checked before every slice, so a wait ends within about one 20 ms slice of
        // a stop.
        if (m_slicerStopped.load() || !m_running.load()) return nullptr;
        if (CpxBlock* b = wait ? m_output->popFor(kPopSliceMs) : m_output->tryPop()) return b;
        // The caller's stop is only asked after a slice that brought no block.
        if (!wait || (stop && stop())) return nullptr;
    }
}

int SliceOuputQueue::enqueue(CpxBlock* block) {
    if (!m_output->tryPush(block)) {
        m_fullRepeats.tellf("%s : Queue is full\n", "int SliceOuputQueue::enqueue(CpxBlock*)");
        free_cpx_block(block);
        return 0;
    }
    // A successful push ends the count of repeated full-queue messages; the answer is the queue's
    // size after the push.
    m_fullRepeats.end();
    return static_cast<int>(m_output->size());
}
