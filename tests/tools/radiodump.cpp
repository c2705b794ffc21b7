// Writes what captures of the test radio hold into files of a folder, for the
// numpy checks of tests/scripts/radio/test_capture_numpy.py:
//     radiodump folder
// The test radio is found through SOAPY_SDR_PLUGIN_PATH. Each block goes into
// NAME (its samples) and NAME.txt ("length centre-frequency sample-rate").
// Answers 0 when every capture gave what was asked, else 1 with the reason.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "js/objects/jsradio.h"
#include "radio/radiodevicefactory.h"
#include "radio/subbandcapture.h"
#include "radio/soapyradio.h"

namespace {

std::string g_dir;

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "radiodump: %s\n", what.c_str());
    exit(1);
}

void check(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

void write_file(const std::string& name, const void* data, size_t bytes) {
    FILE* f = fopen((g_dir + "/" + name).c_str(), "wb");
    check(f != nullptr, "cannot write " + name);
    bool written = bytes == 0 || fwrite(data, 1, bytes, f) == bytes;
    check(fclose(f) == 0 && written, "cannot write " + name);
}

void write_info(const std::string& name, uint32_t length, int64_t frequency, uint64_t rate) {
    FILE* f = fopen((g_dir + "/" + name + ".txt").c_str(), "w");
    check(f != nullptr, "cannot write " + name + ".txt");
    fprintf(f, "%u %lld %llu\n", length, static_cast<long long>(frequency), static_cast<unsigned long long>(rate));
    check(fclose(f) == 0, "cannot write " + name + ".txt");
}

void write_block(const std::string& name, CpxBlock* b) {
    check(b != nullptr, "no block for " + name);
    write_file(name, b->samples, sizeof(TYPECPX) * b->length);
    write_info(name, b->length, b->centerFrequency, b->sampleRate);
    free_cpx_block(b);
}

SoapyRadio* open_radio(const char* query) {
    SoapyRadio* r = new SoapyRadio(query, nullptr, nullptr);
    check(r->isValid(), std::string("cannot open ") + query);
    return r;  // the registry keeps it
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: radiodump folder\n");
        return 2;
    }
    g_dir = argv[1];

    // A tone at 100.3 MHz with noise, received at 100 MHz and 2 MS/s.
    SoapyRadio* tone = open_radio("driver=simradio,hw_serial=DUMP1,signal=tone,tone_hz=100.3e6,noise=0.02,mtu=8192");
    check(tone->setRxSampleRate(2000000), "sample rate 2 MS/s refused");
    write_block("tone.cf32", tone->capture(65536));
    check(tone->setRxCenterFreq(100500000) == 1, "retune to 100.5 MHz refused");
    write_block("retuned.cf32", tone->capture(65536));

    // The band around the tone, brought to 0 Hz and decimated by 8.
    check(tone->setRxCenterFreq(100000000) == 1, "retune to 100 MHz refused");
    float rel = 0;
    int d = JSRadio::subBandDecimation(2000000.0f, 250000, &rel);
    check(d == 8, "decimation " + std::to_string(d) + ", not 8");
    write_block("subband.cf32", SubBandCapture(50000, d, 300000.0f, rel).capture(*tone));

    // Without noise and 10 kHz beside the tone: a clean tone whose phase
    // must advance evenly through every chunk boundary of the filter.
    SoapyRadio* clean = open_radio("driver=simradio,hw_serial=DUMP2,signal=tone,tone_hz=100.3e6,noise=0,mtu=5000");
    check(clean->setRxSampleRate(2000000), "sample rate 2 MS/s refused");
    write_block("grid.cf32", SubBandCapture(40000, 7, 290000.0f, 1.0f / 7).capture(*clean));

    // The counter through a direct capture and a multi-frequency capture.
    SoapyRadio* counter = open_radio("driver=simradio,hw_serial=DUMP3,mtu=4096");
    write_block("counter.cf32", counter->capture(300000));
    tune_request steps[] = {{1, 0, 101000000, 10000, 0}, {0, 1, 0, 0, 0}, {1, 2, 433920000, 20000, 1000000}};
    CS16SampleQueue q("", 2);
    check(counter->multiCaptureCS16(&q, steps, 3), "multi-frequency capture failed");
    int i = 0;
    while (CS16Block* b = q.tryPop()) {
        std::string name = "multi" + std::to_string(i++) + ".cs16";
        write_file(name, b->samples, 4 * static_cast<size_t>(b->length));
        write_info(name, b->length, b->centerFrequency, b->sampleRate);
        free_cs16_block(b);
    }
    check(i == 2, std::to_string(i) + " blocks of the multi-frequency capture, not 2");
    return 0;
}
