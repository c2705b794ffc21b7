// Captures through a device's stream hub, on the test radio: the samples of
// the running stream without a gap, and a stop that ends the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "radio/hubcapture.h"
#include "radio/radiodevicefactory.h"
#include "radio/soapyradio.h"
#include "radio/streamhub.h"
#include "radio/streamhubregistry.h"
#include "testsupport.h"

namespace {

// The counter signal: sample k holds (k mod 32768, k / 32768) in full-scale units.
uint64_t counterOf(const TYPECPX& s) {
    return static_cast<uint64_t>(s.re) + 32768ull * static_cast<uint64_t>(s.im);
}

// A registered test radio of the given settings and its hub.
struct SimRadio {
    std::shared_ptr<RadioDevice> dev;
    StreamHub* hub = nullptr;
    explicit SimRadio(const std::string& settings) {
        std::string query = "driver=simradio,hw_serial=" + uniqueName("HUBCAP") + "," + settings;
        SoapyRadio* r = new SoapyRadio(query.c_str(), nullptr, nullptr);
        std::string key = r->getKey();
        if (!r->isValid()) delete r;
        dev = RadioDeviceFactory::instance().findDevice(key.c_str());
        if (dev) hub = StreamHubRegistry::instance().getHubForRadio(dev);
    }
};

// Another reader of the stream: a started port whose blocks are thrown away,
// so that the device streams before and after the captures.
class Streamer {
public:
    explicit Streamer(StreamHub* hub) : m_hub(hub), m_port(hub->addPort(-1)) {
        m_port->start(0, 0);
        m_drain = std::thread([this] {
            while (!m_stop) free_cpx_block(m_port->getDataQueue()->popFor(20));
        });
    }
    ~Streamer() {
        m_port->stop();
        m_stop = true;
        m_drain.join();
        while (CpxBlock* b = m_port->getDataQueue()->tryPop()) free_cpx_block(b);
        if (m_hub->removePort(m_port->getName())) delete m_port;
    }

private:
    StreamHub* m_hub;
    StreamHubPort* m_port;
    std::atomic<bool> m_stop{false};
    std::thread m_drain;
};

}  // namespace

TEST(HubCapture, ReadsConsecutiveCounterSamplesWhileStreaming) {
    SimRadio sim("pace=realtime");
    ASSERT_TRUE(sim.dev && sim.hub);
    const int portsBefore = sim.hub->getPortCount();
    {
        Streamer other(sim.hub);
        ASSERT_TRUE(waitUntil([&] { return sim.dev->isStreaming(); })) << "the device does not stream";
        uint64_t lastOfPrevious = 0;
        {
            HubCapture capture(sim.dev);
            for (int round = 0; round < 2; round++) {
                CpxBlockPtr b(capture.capture(50000, 0, StopPredicate()));
                ASSERT_TRUE(b) << "round " << round;
                ASSERT_EQ(b->length, 50000u) << "round " << round;
                EXPECT_EQ(b->sampleRate, sim.dev->getRxSampleRate());
                EXPECT_EQ(b->fullScale, 1.0f);
                const uint64_t first = counterOf(b->cpx()[0]);
                for (uint32_t i = 1; i < b->length; i++)
                    ASSERT_EQ(counterOf(b->cpx()[i]), first + i) << "round " << round << ", sample " << i;
                // The port is kept between captures: the second takes later samples.
                if (round > 0) EXPECT_GT(first, lastOfPrevious);
                lastOfPrevious = first + b->length - 1;
            }
            EXPECT_EQ(sim.hub->getPortCount(), portsBefore + 2);
        }
        // The capture's port leaves the hub with it; the other reader streams on.
        EXPECT_EQ(sim.hub->getPortCount(), portsBefore + 1);
        EXPECT_TRUE(sim.dev->isStreaming());
    }
    EXPECT_TRUE(waitUntil([&] { return !sim.dev->isBusy(); })) << "the stream did not end with its last port";
}

TEST(HubCapture, StopEndsTheWait) {
    // Every read of the stream answers no samples: only a stop or the idle
    // limit (6 s) ends the capture's wait.
    SimRadio sim("zero_reads=2000000000");
    ASSERT_TRUE(sim.dev && sim.hub);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> stoppedAt{0};
    std::atomic<bool> streamed{false};
    std::thread stopper([&] {
        streamed = waitUntil([&] { return sim.dev->isStreaming(); });
        stoppedAt = nowMs();
        stop = true;
    });
    HubCapture capture(sim.dev);
    testing::internal::CaptureStderr();
    CpxBlock* b = capture.capture(1000, 0, [&] { return stop.load(); });
    const int64_t returnedAt = nowMs();
    const std::string err = testing::internal::GetCapturedStderr();
    stopper.join();
    EXPECT_TRUE(streamed) << "the capture did not start the stream";
    ASSERT_TRUE(stop) << "the capture ended before the stop";
    EXPECT_LT(returnedAt - stoppedAt, 1000) << "the stop did not end the wait";
    EXPECT_EQ(b, nullptr);
    free_cpx_block(b);
    // The capture ended because of the stop, not an idle stream: no word of it.
    EXPECT_EQ(err.find("no samples from the stream"), std::string::npos) << err;
    EXPECT_TRUE(waitUntil([&] { return !sim.dev->isBusy(); })) << "the stream did not end after the capture";
}
