// One SoapySDR stream against the test radio: set-up and clean-up, and the
// fill that the captures read through.
#include <gtest/gtest.h>

#include <SoapySDR/Device.h>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "radio/soapydevices.h"
#include "radio/soapystream.h"
#include "testsupport.h"

namespace {

// A unit of the test radio of its own (equal queries share one handle).
struct SimDevice {
    SoapySDRDevice* dev;
    explicit SimDevice(const std::string& extra) {
        const std::string q = "driver=simradio,hw_serial=" + uniqueName("stream") + (extra.empty() ? "" : "," + extra);
        dev = SoapyDevices::make(q.c_str());
    }
    ~SimDevice() {
        SoapyDevices::unmake(dev);
    }
};

// The counter signal: sample k carries I = k mod 32768, Q = k / 32768.
template <class T>
uint64_t counter_at(const std::vector<T>& v, size_t k) {
    return static_cast<uint64_t>(v[2 * k]) + 32768u * static_cast<uint64_t>(v[2 * k + 1]);
}

// Runs f on a thread of its own; a fill that never ends fails here, by this
// deadline, instead of by the test runner's.
template <class F>
auto within_deadline(F f, const char* what) -> decltype(f()) {
    auto done = std::async(std::launch::async, f);
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        fprintf(stderr, "%s did not end within 30 s\n", what);
        std::abort();
    }
    return done.get();
}

template <class T>
void check_fill(const char* format, bool bounce, uint64_t have, uint64_t enough, uint64_t room, uint64_t held) {
    SCOPED_TRACE(std::string(format) + (bounce ? " through a bounce buffer" : " in place") + ", have " +
                 std::to_string(have) + ", enough " + std::to_string(enough) + ", room " + std::to_string(room));
    SimDevice sim("mtu=1000");
    ASSERT_TRUE(sim.dev);
    SoapyStream stream(sim.dev, SOAPY_SDR_RX, format);
    ASSERT_TRUE(stream.isOpen());
    ASSERT_EQ(stream.mtu(), 1000u);
    ASSERT_TRUE(stream.activate());
    const T sentinel = static_cast<T>(-7);
    std::vector<T> data(2 * (room + 16), sentinel);  // 16 pairs beyond the room stay untouched
    void* buffer = bounce ? stream.scratch(2 * sizeof(T) * 1000) : nullptr;
    bool stalled = false;
    const uint64_t got = within_deadline(
        [&] { return stream.fill({data.data(), 2 * sizeof(T), have, room}, enough, 1000, buffer, "test", &stalled); },
        "a fill");
    EXPECT_EQ(got, held);
    EXPECT_FALSE(stalled);
    for (size_t k = 0; k < have; k++) ASSERT_EQ(data[2 * k], sentinel) << "pair " << k << " was read already";
    for (size_t k = have; k < held; k++) ASSERT_EQ(counter_at(data, k), k - have) << "pair " << k;
    for (size_t k = held; k < room + 16; k++) ASSERT_EQ(data[2 * k], sentinel) << "pair " << k << " beyond";
}

std::vector<std::string> stream_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        if (l.find("Stream") != std::string::npos) lines.push_back(l);
    return lines;
}

}  // namespace

// Reads of at most the transfer size add up to consecutive samples, stored
// from the first free element on and never beyond the room; the fill ends at
// the first read that reaches `enough`.
TEST(SoapyStream, FillGivesConsecutiveCounterSamples) {
    check_fill<int16_t>(SOAPY_SDR_CS16, true, 0, 2500, 2500, 2500);
    check_fill<float>(SOAPY_SDR_CF32, true, 0, 2500, 2500, 2500);
    check_fill<int16_t>(SOAPY_SDR_CS16, false, 0, 2500, 2500, 2500);
    check_fill<int16_t>(SOAPY_SDR_CS16, false, 0, 2499, 2500, 2500);  // the last read asks for the room left
    check_fill<int16_t>(SOAPY_SDR_CS16, false, 700, 2500, 2500, 2500);
    check_fill<int16_t>(SOAPY_SDR_CS16, true, 0, 1, 2500, 1000);       // one whole transfer
    check_fill<float>(SOAPY_SDR_CF32, true, 0, 2500, 2200, 2200);      // asking beyond the room fills the room
}

// Reads that give nothing are retried; a device that stops delivering ends
// the fill with what it has, named on standard error.
TEST(SoapyStream, FillRetriesZeroReadsThenEnds) {
    {
        SimDevice sim("mtu=1000,zero_reads=3");
        ASSERT_TRUE(sim.dev);
        SoapyStream stream(sim.dev, SOAPY_SDR_RX, SOAPY_SDR_CS16);
        ASSERT_TRUE(stream.activate());
        std::vector<int16_t> data(2 * 2500);
        bool stalled = false;
        const uint64_t held = within_deadline(
            [&] { return stream.fill({data.data(), 4, 0, 2500}, 2500, 1000, nullptr, "zeros", &stalled); },
            "a fill over reads of nothing");
        EXPECT_EQ(held, 2500u);
        EXPECT_FALSE(stalled);
        for (size_t k = 0; k < 2500; k++) ASSERT_EQ(counter_at(data, k), k) << "pair " << k;
    }
    SimDevice sim("mtu=1000,error_after=2");
    ASSERT_TRUE(sim.dev);
    SoapyStream stream(sim.dev, SOAPY_SDR_RX, SOAPY_SDR_CS16);
    ASSERT_TRUE(stream.activate());
    std::vector<int16_t> data(2 * 2500);
    void* bounce = stream.scratch(4 * 1000);
    bool stalled = false;
    testing::internal::CaptureStderr();
    const uint64_t held = within_deadline(
        [&] { return stream.fill({data.data(), 4, 0, 2500}, 2500, 1000, bounce, "stalled", &stalled); },
        "a fill from a device that stopped delivering");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(held, 2000u);
    EXPECT_TRUE(stalled);
    EXPECT_EQ(err, "stalled() : no samples from the device for 3000 ms, capture ends with 2000 of 2500 samples\n");
    for (size_t k = 0; k < 2000; k++) ASSERT_EQ(counter_at(data, k), k) << "pair " << k;
    // A failure answered as a code leaves no text behind: the code's own text.
    const int code = stream.read(bounce, 1000);
    EXPECT_EQ(code, SOAPY_SDR_STREAM_ERROR);
    EXPECT_STREQ(SoapyStream::lastError(), "");
    EXPECT_STREQ(SoapyStream::errorText(code), SoapySDR_errToStr(SOAPY_SDR_STREAM_ERROR));
}

// The destructor deactivates only an active stream and closes only an open
// one; a stream that could not be activated leaves the device free for the
// next.
TEST(SoapyStream, FailedActivationClosesTheStream) {
    struct Case {
        const char* args;
        bool opens, activates;
        std::vector<std::string> log;  // the stream calls of two streams, the first activated
    } cases[] = {
        {"", true, true,
         {"setupStream RX CS16 [0]", "activateStream RX", "deactivateStream RX", "closeStream RX",
          "setupStream RX CS16 [0]", "closeStream RX"}},
        {"fail_activate=1", true, false,
         {"setupStream RX CS16 [0]", "activateStream RX", "closeStream RX", "setupStream RX CS16 [0]",
          "closeStream RX"}},
        {"fail_setup=1", false, false, {"setupStream RX CS16 [0]", "setupStream RX CS16 [0]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string log = testing::TempDir() + uniqueName("orv_soapystream_" + std::to_string(getpid())) + ".log";
        std::remove(log.c_str());
        SimDevice sim(std::string("log=") + log + (*c.args ? "," : "") + c.args);
        ASSERT_TRUE(sim.dev);
        {
            SoapyStream first(sim.dev, SOAPY_SDR_RX, SOAPY_SDR_CS16);
            EXPECT_EQ(first.isOpen(), c.opens);
            if (!c.opens) EXPECT_NE(std::string(SoapyStream::lastError()).find("fail_setup"), std::string::npos);
            EXPECT_EQ(first.activate(), c.activates);
            EXPECT_EQ(first.isActive(), c.activates);
        }
        {
            SoapyStream second(sim.dev, SOAPY_SDR_RX, SOAPY_SDR_CS16);
            EXPECT_EQ(second.isOpen(), c.opens);
        }
        EXPECT_EQ(stream_lines(log), c.log);
        std::remove(log.c_str());
    }
}
