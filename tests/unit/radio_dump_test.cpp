// Writes what captures of the test radio hold into files for the numpy checks
// of tests/scripts/radio/test_capture_numpy.py, which runs this case with
// ORV_RADIO_DUMP_DIR set. Skipped otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "js/objects/jsradio.h"
#include "radio/radiodevicefactory.h"
#include "radio/soapyradio.h"

namespace {

std::string dump_dir() {
    const char* d = getenv("ORV_RADIO_DUMP_DIR");
    return d ? d : "";
}

void write_file(const std::string& name, const void* data, size_t bytes) {
    FILE* f = fopen((dump_dir() + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    if (bytes) ASSERT_EQ(fwrite(data, 1, bytes, f), bytes);
    fclose(f);
}

void write_block(const std::string& name, CpxBlock* b) {
    ASSERT_NE(b, nullptr) << name;
    write_file(name, b->samples, sizeof(TYPECPX) * b->length);
    FILE* f = fopen((dump_dir() + "/" + name + ".txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%u %lld %llu\n", b->length, static_cast<long long>(b->centerFrequency),
            static_cast<unsigned long long>(b->sampleRate));
    fclose(f);
    free_cpx_block(b);
}

SoapyRadio* open_radio(const char* query) {
    SoapyRadio* r = new SoapyRadio(query, nullptr, nullptr);
    EXPECT_TRUE(r->isValid()) << query;
    return r;  // the registry keeps it
}

}  // namespace

TEST(RadioDump, Captures) {
    if (dump_dir().empty()) GTEST_SKIP() << "ORV_RADIO_DUMP_DIR not set";

    // A tone at 100.3 MHz with noise, received at 100 MHz and 2 MS/s.
    SoapyRadio* tone = open_radio("driver=simradio,hw_serial=DUMP1,signal=tone,tone_hz=100.3e6,noise=0.02,mtu=8192");
    ASSERT_TRUE(tone->setRxSampleRate(2000000));
    write_block("tone.cf32", tone->capture(65536));
    ASSERT_EQ(tone->setRxCenterFreq(100500000), 1);
    write_block("retuned.cf32", tone->capture(65536));

    // The band around the tone, brought to 0 Hz and decimated by 8.
    ASSERT_EQ(tone->setRxCenterFreq(100000000), 1);
    float rel = 0;
    int d = JSRadio::subBandDecimation(2000000.0f, 250000, &rel);
    ASSERT_EQ(d, 8);
    write_block("subband.cf32", tone->captureSubBand(50000, d, 300000.0f, rel));

    // Without noise and 10 kHz beside the tone: a clean tone whose phase
    // must advance evenly through every chunk boundary of the filter.
    SoapyRadio* clean = open_radio("driver=simradio,hw_serial=DUMP2,signal=tone,tone_hz=100.3e6,noise=0,mtu=5000");
    ASSERT_TRUE(clean->setRxSampleRate(2000000));
    write_block("grid.cf32", clean->captureSubBand(40000, 7, 290000.0f, 1.0f / 7));

    // The counter through a direct capture and a multi-frequency capture.
    SoapyRadio* counter = open_radio("driver=simradio,hw_serial=DUMP3,mtu=4096");
    write_block("counter.cf32", counter->capture(300000));
    tune_request steps[] = {{1, 0, 101000000, 10000, 0}, {0, 1, 0, 0, 0}, {1, 2, 433920000, 20000, 1000000}};
    CS16SampleQueue q("", 2);
    ASSERT_TRUE(counter->multiCaptureCS16(&q, steps, 3));
    int i = 0;
    while (CS16Block* b = q.tryPop()) {
        std::string name = "multi" + std::to_string(i++) + ".cs16";
        write_file(name, b->samples, 4 * static_cast<size_t>(b->length));
        FILE* f = fopen((dump_dir() + "/" + name + ".txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "%u %lld %llu\n", b->length, static_cast<long long>(b->centerFrequency),
                static_cast<unsigned long long>(b->sampleRate));
        fclose(f);
        free_cs16_block(b);
    }
    EXPECT_EQ(i, 2);
}
