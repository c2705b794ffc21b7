/*
 * Keeps channels in fixed slots and feeds them from one input buffer. pushSamples appends samples,
 * and once a full FFT size is buffered, process takes the lock. processLocked then transforms each
 * F-sample window once, hands the spectrum to every running channel, and slides the buffer by F -
 * 2H, so windows overlap by 2H. Channel management and queries use the same mutex and reach
 * channels only by slot index. m_reference names a slot; pushSamples refuses input while it is -1,
 * and processLocked sets it to -1 when a window finds no running channel.
 */
#include "dsp/overlapsavechannelbank.h"

#include <cstring>
#include <new>

#include "base/fftwmt.h"

OverlapSaveChannelBank::OverlapSaveChannelBank(int maxChannels, uint32_t fftSize, int outCapacity, float inRate)
    : m_inRate(inRate), m_outCapacity(outCapacity), m_fftSize(fftSize) {
    // A negative count gives an empty bank.
    if (maxChannels < 0) maxChannels = 0;
    m_maxChannels = maxChannels;
    try {
        // A failed allocation leaves zero slots and an invalid bank.
        m_slots.assign(static_cast<size_t>(maxChannels), nullptr);
    } catch (const std::bad_alloc&) {
        m_maxChannels = 0;
        return;
    }
    if (fftSize <= static_cast<uint32_t>(2 * m_halfLength) || fftSize > (1u << 30) || outCapacity <= 0) return;
    // After processing, fewer than F samples remain, so a push of up to outCapacity + 2H + 1
    // samples always fits.
    m_inCapacity = static_cast<int64_t>(fftSize) + outCapacity + 2 * m_halfLength + 1;
    m_input = static_cast<TYPECPX*>(alloc_sample_buffer(sizeof(TYPECPX) * static_cast<size_t>(m_inCapacity)));
    m_fftIn = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * fftSize));
    m_spectrum = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * fftSize));
    if (!m_input || !m_fftIn || !m_spectrum) return;
    // The forward plan is bound to m_fftIn -> m_spectrum; processLocked copies each window into
    // m_fftIn before executing it.
    m_forward = FFTWMT::instance().PlanCreate(static_cast<int>(fftSize), m_fftIn, m_spectrum, -1);
    m_valid = m_forward != nullptr;
}

OverlapSaveChannelBank::~OverlapSaveChannelBank() {
    if (m_forward) FFTWMT::instance().PlanFree(m_forward);
    free_sample_buffer(m_input);
    fftwf_free(m_fftIn);
    fftwf_free(m_spectrum);
    // The bank owns its channels and deletes every one still in a slot.
    for (OverlapSaveChannel* c : m_slots) delete c;
}

// Called under m_lock. Returns the lowest running slot other than except, or -1.
int OverlapSaveChannelBank::firstRunning(int except) const {
    for (int i = 0; i < m_maxChannels; i++)
        if (i != except && m_slots[i] && m_slots[i]->isRunning()) return i;
    return -1;
}

int OverlapSaveChannelBank::runningChannelCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    int n = 0;
    for (OverlapSaveChannel* c : m_slots)
        if (c && c->isRunning()) n++;
    return n;
}

bool OverlapSaveChannelBank::hasSpareChannel() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_valid) return false;
    for (OverlapSaveChannel* c : m_slots)
        if (!c) return true;
    return false;
}

int OverlapSaveChannelBank::createChannel(int bandwidthHz, int oversample) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_valid || bandwidthHz <= 0) return -1;
    for (int i = 0; i < m_maxChannels; i++) {
        if (m_slots[i]) continue;
        // The nothrow form turns a failed allocation into a null pointer, which is reported as -1
        // like a channel that is not valid.
        OverlapSaveChannel* c = new (std::nothrow) OverlapSaveChannel(oversample, m_outCapacity, m_fftSize, m_inRate,
                                                                      static_cast<float>(bandwidthHz));
        if (!c || !c->isValid()) {
            delete c;
            return -1;
        }
        c->setId(i);
        m_slots[i] = c;
        // The first channel created becomes the reference while none exists, even though it is
        // still stopped, so pushSamples stops returning NO_REFERENCE.
        if (m_reference.load() < 0) m_reference.store(i);
        return i;
    }
    return -1;
}

void OverlapSaveChannelBank::deleteChannel(int i) {
    std::lock_guard<std::mutex> lock(m_lock);
    OverlapSaveChannel* c = at(i);
    if (!c) return;
    delete c;
    m_slots[i] = nullptr;
    // Only losing the reference needs a new one: the lowest running slot is preferred, then the
    // lowest existing slot, else -1.
    if (m_reference.load() != i) return;
    int ref = firstRunning(-1);
    if (ref < 0)
        for (int k = 0; k < m_maxChannels && ref < 0; k++)
            if (m_slots[k]) ref = k;
    m_reference.store(ref);
}

void OverlapSaveChannelBank::startChannel(int i) {
    std::lock_guard<std::mutex> lock(m_lock);
    OverlapSaveChannel* c = at(i);
    if (!c) return;
    c->setStopped(false);
    const int ref = m_reference.load();
    OverlapSaveChannel* refChannel = at(ref);
    // The started channel takes the reference when there is none, when the reference slot is empty
    // or stopped, or when the started slot is 0.
    if (ref < 0 || i == 0 || !refChannel || refChannel->isStopped()) m_reference.store(i);
}

void OverlapSaveChannelBank::stopChannel(int i) {
    std::lock_guard<std::mutex> lock(m_lock);
    OverlapSaveChannel* c = at(i);
    if (!c || c->isStopped()) return;
    c->setStopped(true);
    // The reference passes to the lowest other running channel, or to -1 when none runs.
    if (m_reference.load() == i) m_reference.store(firstRunning(i));
}

bool OverlapSaveChannelBank::isChannelRunning(int i) {
    std::lock_guard<std::mutex> lock(m_lock);
    OverlapSaveChannel* c = at(i);
    return c && c->isRunning();
}

float OverlapSaveChannelBank::getChannelOffset(int i) {
    std::lock_guard<std::mutex> lock(m_lock);
    OverlapSaveChannel* c = at(i);
    return c ? c->getOffset() : -1.0f;
}

void OverlapSaveChannelBank::setChannelOffset(int i, float offsetHz) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (OverlapSaveChannel* c = at(i)) c->setCenterOfWindow(offsetHz);
}

void OverlapSaveChannelBank::resetChannel(int i) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Resetting the reference slot resets every channel at once; any other slot resets alone.
    if (i >= 0 && i == m_reference.load()) {
        for (OverlapSaveChannel* c : m_slots)
            if (c) c->reset();
    } else if (OverlapSaveChannel* c = at(i)) {
        c->reset();
    }
}

float OverlapSaveChannelBank::getChannelSampleRate(int i) {
    std::lock_guard<std::mutex> lock(m_lock);
    OverlapSaveChannel* c = at(i);
    return c ? c->getChannelRate() : -1.0f;
}

int OverlapSaveChannelBank::getChannelOversampling(int i) {
    std::lock_guard<std::mutex> lock(m_lock);
    OverlapSaveChannel* c = at(i);
    return c ? c->getOversampling() : -1;
}

void OverlapSaveChannelBank::setChannelThreshold(int i, float db) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (OverlapSaveChannel* c = at(i)) c->setThreshold(db);
}

float OverlapSaveChannelBank::getChannelThreshold(int i) {
    std::lock_guard<std::mutex> lock(m_lock);
    OverlapSaveChannel* c = at(i);
    return c ? c->getThreshold() : -160.0f;
}

void OverlapSaveChannelBank::resetChannelThreshold(int i) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (OverlapSaveChannel* c = at(i)) c->resetThreshold();
}

float OverlapSaveChannelBank::getChannelLevel(int i) {
    std::lock_guard<std::mutex> lock(m_lock);
    OverlapSaveChannel* c = at(i);
    return c ? c->getLevel() : 0.0f;
}

bool OverlapSaveChannelBank::isChannelAboveThreshold(int i) {
    std::lock_guard<std::mutex> lock(m_lock);
    OverlapSaveChannel* c = at(i);
    return c && c->isAboveThreshold();
}

bool OverlapSaveChannelBank::channelHasOutput(int i, int n) {
    std::lock_guard<std::mutex> lock(m_lock);
    OverlapSaveChannel* c = at(i);
    return c && c->hasOutput(n);
}

CpxBlock* OverlapSaveChannelBank::popChannelBlock(int i, int n) {
    std::lock_guard<std::mutex> lock(m_lock);
    OverlapSaveChannel* c = at(i);
    // A minimum of 0 means any waiting output is popped.
    return c ? c->popBlock(n, 0) : nullptr;
}

int OverlapSaveChannelBank::pushSamples(const TYPECPX* in, int64_t n) {
    // Null input, a negative count or an invalid bank are also reported as INPUT_TOO_LONG.
    if (!in || !m_valid || n < 0) return INPUT_TOO_LONG;
    if (m_reference.load() < 0) return NO_REFERENCE;
    // The >= keeps one place of the buffer unused; nothing is copied on refusal.
    if (m_inCount + n >= m_inCapacity) return INPUT_TOO_LONG;
    memcpy(m_input + m_inCount, in, sizeof(TYPECPX) * static_cast<size_t>(n));
    m_inCount += n;
    // Fewer than F samples buffered: they wait for the next push.
    if (m_inCount < static_cast<int64_t>(m_fftSize)) return INPUT_PARTIAL;
    // Returns 1 after processing even when no channel ran.
    process();
    return 1;
}

int OverlapSaveChannelBank::pushBlock(CpxBlock* block) {
    // A block without sample data is refused like null input.
    if (!block || !block->floatdata) return INPUT_TOO_LONG;
    return pushSamples(block->cpx(), block->length);
}

void OverlapSaveChannelBank::process() {
    std::lock_guard<std::mutex> lock(m_lock);
    processLocked();
}

void OverlapSaveChannelBank::processLocked() {
    if (!m_valid) return;
    const int64_t F = m_fftSize;
    // Each window advances by F - 2H samples, so the last 2H of one window begin the next; e.g. F
    // = 8192 advances 4096.
    const int64_t advance = F - 2 * m_halfLength;
    while (m_inCount >= F) {
        memcpy(m_fftIn, m_input, sizeof(TYPECPX) * static_cast<size_t>(F));
        fftwf_execute(m_forward);
        // The unused tail slides to the front; more than F may be buffered, so the loop can handle
        // several windows per push.
        memmove(m_input, m_input + advance, sizeof(TYPECPX) * static_cast<size_t>(m_inCount - advance));
        m_inCount -= advance;
        bool ran = false;
        // Every running channel gets the same spectrum, while stopped channels skip the window and
        // their grid does not advance.
        for (OverlapSaveChannel* c : m_slots) {
            if (c && c->isRunning()) {
                c->step2(m_spectrum);
                ran = true;
            }
        }
        // A window with no running channel clears the reference, so later pushes return
        // NO_REFERENCE until a create or start sets one.
        if (!ran) m_reference.store(-1);
    }
}
