// Capture throughput from the test radio (no pacing, counter signal: the
// cheapest signal it makes), best of three runs, each beside a reference of
// the same run:
//   - capture and multiCapture beside a direct readStream loop of a second
//     test radio of the same settings, straight into one buffer, so that the
//     radio's own cost is in the anchor too and the ratio shows the program's;
//   - captureSubBand (shift, low-pass, decimate by 8) beside that direct read
//     plus an FFTW overlap-save fast convolution (transforms of 2048, the
//     shift folded into the taps), or plus liquid-dsp's NCO mix and firdecim,
//     of the same samples with as many taps;
//   - the sub-band extractor alone beside the overlap-save alone.
#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <SoapySDR/Device.h>
#include <SoapySDR/Formats.h>
#include <fftw3.h>
#include <liquid/liquid.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fftwmt.h"
#include "benchtable.h"
#include "benchtiming.h"
#include "dsp/fftshiftfilter.h"
#include "dsp/subbandextractor.h"
#include "js/objects/jsradio.h"
#include "radio/soapydevices.h"
#include "js/vmsystem.h"
#include "radio/soapyradio.h"
#include "radio/subbandcapture.h"
#include "testradio.h"

namespace {

constexpr uint32_t kSamples = 10000000;
constexpr int kRounds = 3;
constexpr int kDecimation = 8;
constexpr float kOffset = 100000.0f;
constexpr double kRate = 2000000.0;
constexpr int kFft = 2048;

SoapyRadio* openRadio(const std::string& query) {
    SoapyRadio* r = new SoapyRadio(query.c_str(), nullptr, nullptr);
    if (!r->isValid()) {
        fprintf(stderr, "radio_bench: cannot open %s (SOAPY_SDR_PLUGIN_PATH)\n", query.c_str());
        exit(1);
    }
    return r;
}

// The best times of a figure and its anchor, run in turns so that a change
// of the machine's load meets both alike.
std::pair<double, double> bestInTurns(const std::function<void()>& figure, const std::function<void()>& anchor) {
    double f = 1e300, a = 1e300;
    for (int i = 0; i < kRounds; i++) {
        f = std::min(f, bench::bestSeconds(1, figure));
        a = std::min(a, bench::bestSeconds(1, anchor));
    }
    return {f, a};
}

// A plain capture through SoapySDR's C API: `count` samples in MTU pieces
// straight into one fresh buffer of `bytesPerSample` per sample.
std::function<void()> directRead(SoapySDRDevice* dev, const char* format, size_t bytesPerSample, uint32_t count) {
    return [=] {
        std::unique_ptr<char[]> buffer(new char[bytesPerSample * count]);
        SoapySDRStream* s = SoapySDRDevice_setupStream(dev, SOAPY_SDR_RX, format, nullptr, 0, nullptr);
        if (!s || SoapySDRDevice_activateStream(dev, s, 0, 0, 0) != 0) {
            fprintf(stderr, "radio_bench: direct stream failed\n");
            exit(1);
        }
        const size_t mtu = SoapySDRDevice_getStreamMTU(dev, s);
        for (uint32_t have = 0; have < count;) {
            void* buffs[] = {buffer.get() + bytesPerSample * have};
            int flags = 0;
            long long timeNs = 0;
            int got =
                SoapySDRDevice_readStream(dev, s, buffs, std::min<size_t>(mtu, count - have), &flags, &timeNs, 1000000);
            if (got < 0) {
                fprintf(stderr, "radio_bench: direct read failed\n");
                exit(1);
            }
            have += static_cast<uint32_t>(got);
        }
        SoapySDRDevice_deactivateStream(dev, s, 0, 0);
        SoapySDRDevice_closeStream(dev, s);
        bench::keep(buffer[count / 2]);
    };
}

// Overlap-save fast convolution with FFTW, the shift folded into the taps:
// the band-pass taps h[k]·exp(+j·2π·f·k) select the band around f, and only
// the outputs kept after decimation are turned down to 0 Hz, so no sample
// is mixed at the full rate.
double fftwSubBand(const TYPECPX* in, size_t n, const std::vector<float>& taps, double relShift) {
    const int L = static_cast<int>(taps.size());
    const int step = kFft - L + 1;
    auto* work = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kFft));
    auto* spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kFft));
    // Measured plans (the manager's are estimated), made under its lock.
    fftwf_plan fwd = FFTWMT::instance().WithPlanLock(
        [&] { return fftwf_plan_dft_1d(kFft, work, work, FFTW_FORWARD, FFTW_MEASURE); });
    fftwf_plan inv = FFTWMT::instance().WithPlanLock(
        [&] { return fftwf_plan_dft_1d(kFft, work, work, FFTW_BACKWARD, FFTW_MEASURE); });
    for (int i = 0; i < kFft; i++) {
        const double w = 2.0 * M_PI * relShift * i;
        work[i][0] = i < L ? static_cast<float>(taps[i] * std::cos(w) / kFft) : 0.0f;
        work[i][1] = i < L ? static_cast<float>(taps[i] * std::sin(w) / kFft) : 0.0f;
    }
    fftwf_execute(fwd);
    memcpy(spectrum, work, sizeof(fftwf_complex) * kFft);
    std::vector<TYPECPX> out(n / kDecimation + 1);
    const std::complex<double> turn = std::polar(1.0, -2.0 * M_PI * relShift * kDecimation);
    const double s = bench::bestSeconds(kRounds, [&] {
        size_t produced = 0;
        int phase = 0;
        std::complex<double> osc = 1.0;
        for (size_t p = 0; p + kFft <= n; p += step) {
            memcpy(work, in + p, sizeof(fftwf_complex) * kFft);
            fftwf_execute(fwd);
            for (int i = 0; i < kFft; i++) {
                const float re = work[i][0] * spectrum[i][0] - work[i][1] * spectrum[i][1];
                const float im = work[i][0] * spectrum[i][1] + work[i][1] * spectrum[i][0];
                work[i][0] = re;
                work[i][1] = im;
            }
            fftwf_execute(inv);
            int i = phase;
            for (; i < step; i += kDecimation) {
                const std::complex<float> o =
                    std::complex<float>(work[L - 1 + i][0], work[L - 1 + i][1]) * std::complex<float>(osc);
                out[produced++] = TYPECPX{o.real(), o.imag()};
                osc *= turn;
            }
            osc /= std::abs(osc);
            phase = i - step;
        }
        bench::keep(out[produced / 2]);
    });
    FFTWMT::instance().WithPlanLock([&] {
        fftwf_destroy_plan(fwd);
        fftwf_destroy_plan(inv);
    });
    fftwf_free(work);
    fftwf_free(spectrum);
    return s;
}

// The same job with liquid's FIR decimator (which computes the kept outputs
// only): NCO mix, then firdecim.
double liquidSubBand(const TYPECPX* in, size_t n, const std::vector<float>& taps, double relShift) {
    std::vector<float> h(taps);
    std::vector<std::complex<float>> mixed(n);
    const unsigned outputs = static_cast<unsigned>(n / kDecimation);
    std::vector<std::complex<float>> out(outputs);
    return bench::bestSeconds(kRounds, [&] {
        nco_crcf nco = nco_crcf_create(LIQUID_NCO);
        nco_crcf_set_frequency(nco, static_cast<float>(2.0 * M_PI * relShift));
        nco_crcf_mix_block_down(nco, reinterpret_cast<std::complex<float>*>(const_cast<TYPECPX*>(in)), mixed.data(),
                                static_cast<unsigned>(n));
        nco_crcf_destroy(nco);
        firdecim_crcf q = firdecim_crcf_create(kDecimation, h.data(), static_cast<unsigned>(h.size()));
        firdecim_crcf_execute_block(q, mixed.data(), outputs, out.data());
        firdecim_crcf_destroy(q);
        bench::keep(out[outputs / 2]);
    });
}

}  // namespace

int main() {
    bench::useTestRadio();
    VMSystem::instance();
    const std::string common = ",signal=counter,rate=" + std::to_string(static_cast<long>(kRate));
    SoapyRadio* cs16 = openRadio("driver=simradio,hw_serial=BENCH16,format=CS16" + common);
    SoapyRadio* cf32 = openRadio("driver=simradio,hw_serial=BENCH32,format=CF32" + common);
    SoapySDRDevice* direct16 =
        SoapyDevices::make(("driver=simradio,hw_serial=DIRECT16,format=CS16" + common).c_str());
    SoapySDRDevice* direct32 =
        SoapyDevices::make(("driver=simradio,hw_serial=DIRECT32,format=CF32" + common).c_str());
    if (!direct16 || !direct32) {
        fprintf(stderr, "radio_bench: cannot open the direct test radios\n");
        return 1;
    }
    BenchTable table("Captures of " + std::to_string(kSamples) +
                     " samples from the test radio, no pacing (input Msamples/s; ratio = figure / anchor)");
    const double msamples = kSamples / 1e6;

    struct Case {
        const char* figure;
        SoapyRadio* radio;
        SoapySDRDevice* direct;
    } cases[] = {{"capture, CS16 native, CF32 stream", cs16, direct16},
                 {"capture, CF32 native, CF32 stream", cf32, direct32}};
    for (const Case& c : cases) {
        const auto t = bestInTurns(
            [&] {
                CpxBlock* b = c.radio->capture(kSamples);
                if (!b || b->length != kSamples) fprintf(stderr, "short capture\n");
                free_cpx_block(b);
            },
            directRead(c.direct, SOAPY_SDR_CF32, sizeof(TYPECPX), kSamples));
        table.add(c.figure, msamples / t.first, "direct readStream loop, same settings", msamples / t.second,
                  "Msamples/s");
    }

    const auto multi = bestInTurns(
        [&] {
            tune_request step{1, 0, 100000000, kSamples - 1, 0};
            CS16SampleQueue q("", 1);
            if (!cs16->multiCaptureCS16(&q, &step, 1)) fprintf(stderr, "multi-capture failed\n");
            while (CS16Block* b = q.tryPop()) {
                free_cs16_block(b);
            }
        },
        directRead(direct16, SOAPY_SDR_CS16, 4, kSamples));
    table.add("multiCapture, CS16 native, CS16 stream", msamples / multi.first, "direct readStream loop, CS16 stream",
              msamples / multi.second, "Msamples/s");

    // The sub-band path over the same input count: shift, filter, decimate by 8.
    const int count = static_cast<int>((kSamples - 32768) / kDecimation);
    float rel = 0;
    JSRadio::subBandDecimation(static_cast<float>(kRate), static_cast<int>(kRate / kDecimation), &rel);
    const auto sub = bestInTurns(
        [&] {
            CpxBlock* b = SubBandCapture(count, kDecimation, kOffset, rel).capture(*cs16);
            if (!b || b->length != static_cast<uint32_t>(count)) fprintf(stderr, "short sub-band capture\n");
            free_cpx_block(b);
        },
        directRead(direct16, SOAPY_SDR_CF32, sizeof(TYPECPX), kSamples));
    // The anchors filter the very samples such a capture reads, with as many taps.
    CpxBlock* raw = cs16->capture(kSamples);
    if (!raw || raw->length != kSamples) {
        fprintf(stderr, "radio_bench: short capture\n");
        return 1;
    }
    FFTShiftFilter filter;
    filter.initLowPass(32768, 32768, kFft, rel);
    std::vector<float> taps(static_cast<size_t>(filter.tapsCount()));
    liquid_firdes_kaiser(static_cast<unsigned>(taps.size()), rel / 2.0f, 55.0f, 0.0f, taps.data());
    const double relShift = kOffset / kRate;
    const double fftw = fftwSubBand(raw->cpx(), kSamples, taps, relShift);
    const double liquid = liquidSubBand(raw->cpx(), kSamples, taps, relShift);
    // The extractor alone over the same samples (it shifts them in place, so
    // it runs after the anchors), beside the overlap-save alone.
    std::vector<TYPECPX> band(static_cast<size_t>(count));
    const double extract = bench::bestSeconds(kRounds, [&] {
        SubBandExtractor x;
        x.configure(kRate, kOffset, rel, kDecimation);
        uint32_t made = x.process(raw->cpx(), kSamples, band.data(), static_cast<uint32_t>(count));
        made += x.flush(band.data() + made, static_cast<uint32_t>(count) - made);
        if (made != static_cast<uint32_t>(count)) fprintf(stderr, "short sub-band extraction\n");
        bench::keep(band[made / 2]);
    });
    free_cpx_block(raw);
    const std::string tapsText = std::to_string(taps.size()) + " taps";
    table.add("captureSubBand d=8, " + tapsText, msamples / sub.first, "direct read + FFTW overlap-save, same samples",
              msamples / (sub.second + fftw), "Msamples/s");
    table.add("captureSubBand d=8, " + tapsText, msamples / sub.first, "direct read + liquid firdecim, same samples",
              msamples / (sub.second + liquid), "Msamples/s");
    table.add("SubBandExtractor d=8, " + tapsText, msamples / extract, "FFTW overlap-save, same samples",
              msamples / fftw, "Msamples/s");
    table.print();
    SoapyDevices::unmake(direct16);
    SoapyDevices::unmake(direct32);
    return 0;
}
