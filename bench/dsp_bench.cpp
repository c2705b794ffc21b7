// The block computations of the signal-processing objects, each beside a
// plain reference measured in the same run on the same samples (one core,
// input samples per second, best of five runs):
//   - the block low-pass (FFT filter of 2048 and decimation by 4, without and
//     with a shift in front) beside
//     the raw FFTW cost of the forward and inverse transforms it needs;
//   - the block resampler beside liquid-dsp's resamp_crcf at the same ratio
//     with as many taps per output (2 x 19);
//   - FM demodulation beside liquid's freqdem;
//   - the decomposition into 64 bands (32 taps per band) beside liquid's
//     firpfbch_crcf analyzer with the same prototype.
//   - the down-converter from 2.4 Msps (oscillator and decimate-by-2 chain to
//     75 kHz, the rate a 48 kHz channel is resampled from; and to 37.5 kHz)
//     beside liquid's nco_crcf mixing plus msresamp_crcf at the same ratio;
//   - the 2049-tap fast FIR filter beside liquid's fftfilt_cccf with the
//     same taps and the same block of 2048.
//     dsp_bench [filter|resample|fmdemod|decompose|downconvert|fastfir]
//     (all parts without an argument)
#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <fftw3.h>
#include <liquid/liquid.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fftwmt.h"
#include "benchtable.h"
#include "benchtiming.h"
#include "dsp/banddecomposer.h"
#include "dsp/blockresampler.h"
#include "dsp/decimatingfilter.h"
#include "dsp/downconvert.h"
#include "dsp/fastfir.h"
#include "dsp/fmdemodulator.h"
#include "dsp/polyphasefilterbank.h"

namespace {

constexpr uint32_t kSamples = 1 << 21;
constexpr int kRounds = 5;

std::vector<TYPECPX> test_signal(uint32_t n) {
    std::vector<TYPECPX> v(n);
    uint32_t s = 12345;
    for (uint32_t i = 0; i < n; i++) {
        s = s * 1664525u + 1013904223u;
        const float noise = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
        v[i] = {std::cos(i * 0.0123f) + 0.1f * noise, std::sin(i * 0.0123f) - 0.1f * noise};
    }
    return v;
}

double msps(double seconds) { return kSamples / seconds / 1e6; }

liquid_float_complex* lq(TYPECPX* p) { return reinterpret_cast<liquid_float_complex*>(p); }

void benchFilter(const std::vector<TYPECPX>& x, BenchTable& table) {
    const int D = 4;
    std::vector<TYPECPX> out(DecimatingFilter::outputCapacity(kSamples, D));
    uint32_t made = 0;
    // Without and with the shift (whose renormalised oscillator is one
    // serial chain of float and double steps per sample).
    double t[2];
    for (int shifted = 0; shifted < 2; shifted++) {
        t[shifted] = bench::bestSeconds(kRounds, [&] {
            DecimatingFilter f;
            f.configure(200000, 2400000, D, shifted ? 150000.0f : 0.0f);
            made = f.process(x.data(), kSamples, out.data(), static_cast<uint32_t>(out.size()));
        });
        bench::keep(made);
    }
    // The transforms alone: one forward and one inverse FFT of 2048 per 1536
    // inputs, on the same samples, in place in one aligned buffer.
    const int fft = DecimatingFilter::kFftSize, step = fft - 512;
    TYPECPX* work = static_cast<TYPECPX*>(fftwf_malloc(sizeof(TYPECPX) * fft));
    fftwf_plan fwd = FFTWMT::instance().PlanCreate(fft, work, work, -1);
    fftwf_plan inv = FFTWMT::instance().PlanCreate(fft, work, work, +1);
    const double a = bench::bestSeconds(kRounds, [&] {
        for (uint32_t p = 0; p + fft <= kSamples; p += step) {
            memcpy(work, x.data() + p, sizeof(TYPECPX) * fft);
            fftwf_execute(fwd);
            fftwf_execute(inv);
        }
    });
    bench::keep(work[7]);
    FFTWMT::instance().PlanFree(fwd);
    FFTWMT::instance().PlanFree(inv);
    fftwf_free(work);
    const std::string anchor = "FFTW forward + inverse 2048 per 1536 inputs";
    table.add("low-pass and decimation by 4 (FFT 2048)", msps(t[0]), anchor, msps(a), "Msamples/s");
    table.add("shift, low-pass and decimation by 4", msps(t[1]), anchor, msps(a), "Msamples/s");
}

void benchResample(const std::vector<TYPECPX>& x, BenchTable& table) {
    for (float ratio : {0.5f, 1.37f}) {
        std::vector<TYPECPX> out(BlockResampler::outputCapacity(kSamples, ratio));
        uint32_t made = 0;
        const double t = bench::bestSeconds(kRounds, [&] {
            BlockResampler r;
            r.configure(kSamples, ratio);
            made = r.process(x.data(), kSamples, out.data(), static_cast<uint32_t>(out.size()));
        });
        bench::keep(made);
        std::vector<TYPECPX> lout(out.size() + 64);
        const double a = bench::bestSeconds(kRounds, [&] {
            resamp_crcf q = resamp_crcf_create(ratio, 19, 0.45f, 60.0f, 64);
            unsigned int total = 0;
            for (uint32_t p = 0; p < kSamples; p += BlockResampler::kChunk) {
                unsigned int n = 0;
                const uint32_t c = std::min(BlockResampler::kChunk, kSamples - p);
                if (total + c * ratio + 16 > lout.size()) break;
                resamp_crcf_execute_block(q, lq(const_cast<TYPECPX*>(x.data()) + p), c, lq(lout.data()) + total, &n);
                total += n;
            }
            resamp_crcf_destroy(q);
            bench::keep(total);
        });
        char name[96];
        snprintf(name, sizeof(name), "resample by %.2f (38 taps)", ratio);
        table.add(name, msps(t), "liquid resamp_crcf, same ratio, m = 19", msps(a), "Msamples/s");
    }
}

void benchFmDemod(const std::vector<TYPECPX>& x, BenchTable& table) {
    std::vector<float> out(kSamples);
    const double t = bench::bestSeconds(kRounds, [&] {
        FmDemodulator d;
        d.process(x.data(), out.data(), kSamples);
    });
    bench::keep(out[kSamples / 2]);
    const double a = bench::bestSeconds(kRounds, [&] {
        freqdem q = freqdem_create(0.5f);
        freqdem_demodulate_block(q, lq(const_cast<TYPECPX*>(x.data())), kSamples, out.data());
        freqdem_destroy(q);
    });
    bench::keep(out[kSamples / 2]);
    table.add("FM demodulation", msps(t), "liquid freqdem_demodulate_block", msps(a), "Msamples/s");
}

void benchDecompose(const std::vector<TYPECPX>& x, BenchTable& table) {
    const int K = 64;
    const int T = BandDecomposer::tapsPerBand(K);
    const uint32_t P = kSamples / K;
    std::vector<TYPECPX> out(kSamples);
    std::vector<TYPECPX*> rows(K);
    for (int j = 0; j < K; j++) rows[j] = out.data() + static_cast<size_t>(j) * P;
    const double t = bench::bestSeconds(kRounds, [&] {
        BandDecomposer d;
        d.configure(K, kSamples, 2400000, false, 0.0f);
        d.process(x.data(), rows.data());
    });
    bench::keep(out[12345]);
    // liquid's analyzer with the same prototype, outputs to the same rows.
    PolyphaseFilterBank bank(K, T);
    std::vector<float> h(static_cast<size_t>(K) * T);
    for (int b = 0; b < K; b++)
        for (int j = 0; j < T; j++) h[static_cast<size_t>(j) * K + b] = static_cast<float>(bank.branchTaps(b)[j]);
    std::vector<TYPECPX> y(K);
    const double a = bench::bestSeconds(kRounds, [&] {
        firpfbch_crcf q = firpfbch_crcf_create(LIQUID_ANALYZER, K, T, h.data());
        for (uint32_t p = 0; p < P; p++) {
            firpfbch_crcf_analyzer_execute(q, lq(const_cast<TYPECPX*>(x.data())) + static_cast<size_t>(p) * K,
                                           lq(y.data()));
            for (int j = 0; j < K; j++) rows[j][p] = y[j];
        }
        firpfbch_crcf_destroy(q);
    });
    bench::keep(out[12345]);
    table.add("decompose into 64 bands (T = " + std::to_string(T) + ")", msps(t),
              "liquid firpfbch_crcf analyzer, same prototype", msps(a), "Msamples/s");
}

void benchDownConvert(const std::vector<TYPECPX>& x, BenchTable& table) {
    std::vector<TYPECPX> work(kSamples);
    for (float bw : {24000.0f, 12000.0f}) {
        CDownConvert probe;
        probe.SetDataRate(2400000, bw);
        const float outRate = probe.GetOutputRate();
        const int chunk = probe.GetMaxInputLength() > 0 ? probe.GetMaxInputLength() : 262144;
        int made = 0;
        const double t = bench::bestSeconds(kRounds, [&] {
            CDownConvert dc;
            dc.SetDataRate(2400000, bw);
            dc.SetFrequency(-300000);
            memcpy(work.data(), x.data(), sizeof(TYPECPX) * kSamples);
            made = 0;
            for (uint32_t p = 0; p < kSamples; p += static_cast<uint32_t>(chunk)) {
                const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(chunk), kSamples - p));
                made += dc.ProcessData(n, work.data() + p, work.data() + p);
            }
        });
        bench::keep(made);
        const float ratio = outRate / 2400000.0f;
        std::vector<TYPECPX> mixed(kSamples), lout(static_cast<size_t>(kSamples * ratio) + 1024);
        const double a = bench::bestSeconds(kRounds, [&] {
            nco_crcf nco = nco_crcf_create(LIQUID_NCO);
            nco_crcf_set_frequency(nco, static_cast<float>(2 * M_PI * 300000 / 2400000));
            msresamp_crcf q = msresamp_crcf_create(ratio, 80.0f);
            unsigned int total = 0;
            for (uint32_t p = 0; p < kSamples; p += static_cast<uint32_t>(chunk)) {
                const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(chunk), kSamples - p);
                nco_crcf_mix_block_down(nco, lq(const_cast<TYPECPX*>(x.data()) + p), lq(mixed.data() + p), n);
                unsigned int got = 0;
                msresamp_crcf_execute(q, lq(mixed.data() + p), n, lq(lout.data()) + total, &got);
                total += got;
            }
            msresamp_crcf_destroy(q);
            nco_crcf_destroy(nco);
            bench::keep(total);
        });
        char name[96];
        snprintf(name, sizeof(name), "down-convert 2.4 Msps to %.1f kHz (%d stages)", outRate / 1000.0,
                 probe.GetStageCount());
        table.add(name, msps(t), "liquid nco mix + msresamp_crcf, same ratio, 80 dB", msps(a), "Msamples/s");
    }
}

void benchFastFir(const std::vector<TYPECPX>& x, BenchTable& table) {
    std::vector<TYPECPX> out(kSamples + CFastFIR::kBlock);
    int made = 0;
    const double t = bench::bestSeconds(kRounds, [&] {
        CFastFIR f;
        f.SetupParameters(-6000, 6000, 0, 48000);
        made = f.ProcessData(kSamples, x.data(), out.data());
    });
    bench::keep(made);
    // The same impulse response for liquid, taken back from the design.
    CFastFIR f;
    f.SetupParameters(-6000, 6000, 0, 48000);
    const int N = CFastFIR::kFFTSize;
    std::vector<TYPECPX> spec(f.Coefficients(), f.Coefficients() + N), h(N);
    fftwf_plan inv = FFTWMT::instance().PlanCreate(N, spec.data(), h.data(), +1);
    fftwf_execute(inv);
    FFTWMT::instance().PlanFree(inv);
    const double a = bench::bestSeconds(kRounds, [&] {
        fftfilt_cccf q = fftfilt_cccf_create(lq(h.data()), CFastFIR::kTaps, CFastFIR::kBlock);
        for (uint32_t p = 0; p + CFastFIR::kBlock <= kSamples; p += CFastFIR::kBlock)
            fftfilt_cccf_execute(q, lq(const_cast<TYPECPX*>(x.data()) + p), lq(out.data() + p));
        fftfilt_cccf_destroy(q);
    });
    bench::keep(out[1000]);
    table.add("fast FIR, 2049 taps (FFT 4096)", msps(t), "liquid fftfilt_cccf, same taps, block 2048", msps(a),
              "Msamples/s");
}

}  // namespace

int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : nullptr;
    auto wanted = [&](const char* part) { return !only || strcmp(only, part) == 0; };
    BenchTable table("Signal processing (one core, input samples per second; ratio = figure / anchor, above 1 is faster)");
    const std::vector<TYPECPX> x = test_signal(kSamples);
    if (wanted("filter")) benchFilter(x, table);
    if (wanted("resample")) benchResample(x, table);
    if (wanted("fmdemod")) benchFmDemod(x, table);
    if (wanted("decompose")) benchDecompose(x, table);
    if (wanted("downconvert")) benchDownConvert(x, table);
    if (wanted("fastfir")) benchFastFir(x, table);
    table.print();
    return 0;
}
