#include "radio/hubcapture.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "base/diag.h"
#include "radio/capturepolicy.h"
#include "radio/radiodevice.h"
#include "radio/streamhub.h"
#include "radio/streamhubregistry.h"

namespace {

// The capture polls its port in slices of kHubPollMs and gives up once the
// stream has delivered nothing for kHubIdleMs.
constexpr int64_t kHubPollMs = 50;
constexpr int64_t kHubIdleMs = 6000;

}  // namespace

HubCapture::HubCapture(std::shared_ptr<RadioDevice> device, const std::string& queueName)
    : m_device(std::move(device)), m_queueName(queueName) {}

HubCapture::~HubCapture() {
    if (m_port && m_hub) {
        m_hub->removePort(m_port->getName());
        delete m_port;
    }
}

CpxBlock* HubCapture::capture(uint32_t n, uint64_t frequency, const StopPredicate& stop) {
    if (!m_device || n > CapturePolicy::maxCaptureSamples()) return nullptr;
    if (!m_hub) m_hub = StreamHubRegistry::instance().getHubForRadio(m_device);
    if (!m_hub) return nullptr;
    if (!m_port) {
        m_port = m_hub->addPort(-1);
        if (m_port && !m_queueName.empty()) m_port->getDataQueue()->setName(m_queueName);
    }
    if (!m_port) return nullptr;

    // Filled from the stream; what a stop leaves unfilled is cleared below.
    CpxBlockPtr result(new_cpx_block_unfilled(n, 1));
    if (!result) return nullptr;
    result->fullScale = 1.0f;

    m_port->start(frequency, 0, stop);
    CpxSampleQueue* q = m_port->getDataQueue();
    uint64_t arrived = 0;
    bool stopped = false;
    int64_t lastBlock = steadyMs();
    while (arrived < n) {
        CpxBlock* b = q->popFor(kHubPollMs);
        if (!b) {
            if (stop && stop()) {
                stopped = true;
                break;
            }
            if (steadyMs() - lastBlock >= kHubIdleMs) break;
            continue;
        }
        CpxBlockPtr in(b);
        // A block of length 0 marks an end of the device's stream.
        if (b->length == 0 || !b->samples || !b->floatdata) continue;
        lastBlock = steadyMs();
        if (result->length == 0) {
            result->copyHeaderFrom(*b);
            result->copyPositionFrom(*b);
        }
        uint32_t take = std::min<uint32_t>(b->length, n - result->length);
        memcpy(result->cpx() + result->length, b->cpx(), sizeof(TYPECPX) * take);
        result->length += take;
        arrived += b->length;
    }
    m_port->stop(stop);
    while (CpxBlock* left = q->tryPop()) free_cpx_block(left);
    zero_unfilled_samples(result.get());
    if (arrived < n && result->length == 0 && n > 0) {
        // A stop ends the wait without a word: only the idle stream is reported.
        if (stopped) return nullptr;
        diag_err("%s() : no samples from the stream for %lld ms\n", "captureFromHub",
                 static_cast<long long>(kHubIdleMs));
        return nullptr;
    }
    return result.release();
}
