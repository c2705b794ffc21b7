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
//     same taps and the same block of 2048;
//   - the whole "DDC" chain (the DdcChain that the script class runs) with
//     an NBFM demodulator and the AGC (down-converter, band filter,
//     fractional resampler, demodulation, AGC, in chunks of the
//     down-converter's longest input), from 2.048 Msps to 50 kHz and from 2.4 Msps to
//     12.5 kHz, beside liquid's nco mixing, msresamp_crcf at the same ratio,
//     freqdem and agc_crcf; then each of its stages alone beside the liquid
//     object that does the same work (figures in input samples of the stage).
//   - the script call DSP.shift, which mixes into a new block, beside the
//     script call freqShift, which mixes the same block in place.
//     dsp_bench [filter|resample|fmdemod|decompose|downconvert|fastfir|ddc|shift]
//     (all parts without an argument)
#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <fftw3.h>
#include <liquid/liquid.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/fftwmt.h"
#include "base/lockedshare.h"
#include "benchtable.h"
#include "benchtiming.h"
#include "dsp/banddecomposer.h"
#include "dsp/blockresampler.h"
#include "dsp/decimatingfilter.h"
#include "dsp/agc.h"
#include "dsp/ddcchain.h"
#include "dsp/downconvert.h"
#include "dsp/fastfir.h"
#include "dsp/fmdemodulator.h"
#include "dsp/fractresampler.h"
#include "dsp/nbfmmodem.h"
#include "dsp/polyphasefilterbank.h"
#include "duktape.h"
#include "js/jstask.h"
#include "js/objects/dspmodule.h"
#include "js/objects/iqdata.h"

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
        firpfbch_crcf q = FFTWMT::instance().WithPlanLock(
            [&] { return firpfbch_crcf_create(LIQUID_ANALYZER, K, T, h.data()); });
        for (uint32_t p = 0; p < P; p++) {
            firpfbch_crcf_analyzer_execute(q, lq(const_cast<TYPECPX*>(x.data())) + static_cast<size_t>(p) * K,
                                           lq(y.data()));
            for (int j = 0; j < K; j++) rows[j][p] = y[j];
        }
        FFTWMT::instance().WithPlanLock([&] { firpfbch_crcf_destroy(q); });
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

// liquid's fftfilt_cccf with the impulse response of the filter's design
// (taken back from its frequency response): best time over the samples.
double liquidFirSeconds(const CFastFIR& f, const std::vector<TYPECPX>& x, std::vector<TYPECPX>& out) {
    const int N = CFastFIR::kFFTSize;
    std::vector<TYPECPX> response(f.Coefficients(), f.Coefficients() + N), h(N);
    fftwf_plan inv = FFTWMT::instance().PlanCreate(N, response.data(), h.data(), +1);
    fftwf_execute(inv);
    FFTWMT::instance().PlanFree(inv);
    return bench::bestSeconds(kRounds, [&] {
        fftfilt_cccf q = FFTWMT::instance().WithPlanLock(
            [&] { return fftfilt_cccf_create(lq(h.data()), CFastFIR::kTaps, CFastFIR::kBlock); });
        for (uint32_t p = 0; p + CFastFIR::kBlock <= kSamples; p += CFastFIR::kBlock)
            fftfilt_cccf_execute(q, lq(const_cast<TYPECPX*>(x.data()) + p), lq(out.data() + p));
        FFTWMT::instance().WithPlanLock([&] { fftfilt_cccf_destroy(q); });
    });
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
    const double a = liquidFirSeconds(f, x, out);
    bench::keep(out[1000]);
    table.add("fast FIR, 2049 taps (FFT 4096)", msps(t), "liquid fftfilt_cccf, same taps, block 2048", msps(a),
              "Msamples/s");
}

// The DDC chain at one pair of rates with an NBFM demodulator and the AGC,
// configured as the script class configures it; one chunk (at most the
// chain's chunk length) through it answers the outputs.
struct BenchDdc {
    DdcChain chain;
    BenchDdc(float inRate, float outRate, float offsetHz) {
        chain.configure(inRate, outRate, offsetHz);
        auto fm = LockedShare<NbfmModem>::make();
        fm.use([](NbfmModem& m) { return m.configure(NbfmModem::kDefaultIndex); });
        chain.setDemodulator(fm.as<AnalogDemodulator>());
        chain.setAgc(true);
    }
    int run(const TYPECPX* x, int n) {
        memcpy(chain.inputEnd(), x, sizeof(TYPECPX) * n);
        chain.commit(n);
        return chain.runDue() ? chain.run() : 0;
    }
};

// Runs f over x in pieces of `chunk`.
template <typename F>
void inChunks(uint32_t total, int chunk, F f) {
    for (uint32_t p = 0; p < total; p += static_cast<uint32_t>(chunk))
        f(p, static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(chunk), total - p)));
}

void benchDdc(const std::vector<TYPECPX>& x, BenchTable& table) {
    const float offset = -300000.0f;
    struct Rates {
        float in, out;
    };
    for (const Rates r : {Rates{2048000.0f, 50000.0f}, Rates{2400000.0f, 12500.0f}}) {
        char tag[64];
        snprintf(tag, sizeof(tag), "%.3g Msps -> %.1f kHz", r.in / 1e6, r.out / 1000.0);
        BenchDdc probe(r.in, r.out, offset);
        const int chunk = probe.chain.chunkLength();
        const float dcRate = probe.chain.downConvertedRate();
        const float ratio = r.out / r.in;
        const float kf = NbfmModem::kDefaultIndex;

        // The whole chain, ours and liquid's, on the same input.
        long made = 0;
        const double t = bench::bestSeconds(kRounds, [&] {
            BenchDdc c(r.in, r.out, offset);
            made = 0;
            inChunks(kSamples, chunk, [&](uint32_t p, int n) { made += c.run(x.data() + p, n); });
        });
        bench::keep(made);
        std::vector<TYPECPX> mixed(chunk), lout(static_cast<size_t>(chunk * ratio) + 1024);
        std::vector<float> dem(lout.size());
        const double a = bench::bestSeconds(kRounds, [&] {
            nco_crcf nco = nco_crcf_create(LIQUID_NCO);
            nco_crcf_set_frequency(nco, static_cast<float>(2 * M_PI * -offset / r.in));
            msresamp_crcf q = msresamp_crcf_create(ratio, 80.0f);
            freqdem fd = freqdem_create(kf);
            agc_crcf g = agc_crcf_create();
            agc_crcf_set_bandwidth(g, 1e-3f);
            long total = 0;
            inChunks(kSamples, chunk, [&](uint32_t p, int n) {
                nco_crcf_mix_block_down(nco, lq(const_cast<TYPECPX*>(x.data()) + p), lq(mixed.data()), n);
                unsigned int got = 0;
                msresamp_crcf_execute(q, lq(mixed.data()), n, lq(lout.data()), &got);
                freqdem_demodulate_block(fd, lq(lout.data()), got, dem.data());
                for (unsigned int i = 0; i < got; i++) lout[i] = {dem[i], dem[i]};
                agc_crcf_execute_block(g, lq(lout.data()), got, lq(lout.data()));
                total += got;
            });
            agc_crcf_destroy(g);
            freqdem_destroy(fd);
            msresamp_crcf_destroy(q);
            nco_crcf_destroy(nco);
            bench::keep(total);
        });
        table.add(std::string("DDC chain, NBFM + AGC, ") + tag, msps(t),
                  "liquid nco + msresamp_crcf (80 dB) + freqdem + agc_crcf", msps(a), "Msamples/s");

        // Mixing and the decimate-by-2 chain beside nco mixing and
        // msresamp_crcf to the same rate.
        std::vector<TYPECPX> work(kSamples);
        const double tdc = bench::bestSeconds(kRounds, [&] {
            CDownConvert dc;
            dc.SetDataRate(r.in, r.out);
            dc.SetFrequency(offset);
            memcpy(work.data(), x.data(), sizeof(TYPECPX) * kSamples);
            made = 0;
            inChunks(kSamples, chunk,
                     [&](uint32_t p, int n) { made += dc.ProcessData(n, work.data() + p, work.data() + p); });
        });
        bench::keep(made);
        const float dcRatio = dcRate / r.in;
        std::vector<TYPECPX> dout(static_cast<size_t>(chunk * dcRatio) + 1024);
        const double adc = bench::bestSeconds(kRounds, [&] {
            nco_crcf nco = nco_crcf_create(LIQUID_NCO);
            nco_crcf_set_frequency(nco, static_cast<float>(2 * M_PI * -offset / r.in));
            msresamp_crcf q = msresamp_crcf_create(dcRatio, 80.0f);
            long total = 0;
            inChunks(kSamples, chunk, [&](uint32_t p, int n) {
                nco_crcf_mix_block_down(nco, lq(const_cast<TYPECPX*>(x.data()) + p), lq(mixed.data()), n);
                unsigned int got = 0;
                msresamp_crcf_execute(q, lq(mixed.data()), n, lq(dout.data()), &got);
                total += got;
            });
            msresamp_crcf_destroy(q);
            nco_crcf_destroy(nco);
            bench::keep(total);
        });
        char name[128];
        snprintf(name, sizeof(name), "  mix + %d halfband stages to %.0f kHz", probe.chain.downConverter().GetStageCount(),
                 dcRate / 1000.0);
        table.add(name, msps(tdc), "liquid nco + msresamp_crcf, same ratio", msps(adc), "Msamples/s");

        if (probe.chain.filtersAndResamples()) {
            // The band filter at the down-converted rate beside fftfilt_cccf
            // with its impulse response.
            std::vector<TYPECPX> fout(kSamples + CFastFIR::kBlock);
            const double tf = bench::bestSeconds(kRounds, [&] {
                CFastFIR f;
                f.SetupParameters(-r.out * 0.5f, r.out * 0.5f, 0.0f, dcRate);
                made = 0;
                inChunks(kSamples, chunk, [&](uint32_t p, int n) {
                    made += f.ProcessData(static_cast<uint32_t>(n), x.data() + p, fout.data() + made);
                });
            });
            bench::keep(made);
            const double af = liquidFirSeconds(probe.chain.bandFilter(), x, fout);
            bench::keep(fout[1000]);
            table.add("  band filter, 2049 taps", msps(tf), "liquid fftfilt_cccf, same taps", msps(af),
                      "Msamples/s");

            // The fractional resampler to the output rate beside resamp_crcf.
            const float rr = r.out / dcRate;
            std::vector<TYPECPX> rout(static_cast<size_t>(kSamples * rr) + 1024);
            const double tr = bench::bestSeconds(kRounds, [&] {
                CFractResampler q;
                q.Init(static_cast<uint32_t>(chunk) + CFastFIR::kBlock);
                made = 0;
                inChunks(kSamples, chunk, [&](uint32_t p, int n) {
                    made += q.Resample(static_cast<uint32_t>(n), dcRate / r.out, x.data() + p, rout.data() + made,
                                       static_cast<uint32_t>(rout.size() - made));
                });
            });
            bench::keep(made);
            const double ar = bench::bestSeconds(kRounds, [&] {
                resamp_crcf q = resamp_crcf_create(rr, 19, 0.45f, 60.0f, 64);
                unsigned int total = 0;
                inChunks(kSamples, chunk, [&](uint32_t p, int n) {
                    unsigned int got = 0;
                    if (total + n * rr + 16 > rout.size()) return;
                    resamp_crcf_execute_block(q, lq(const_cast<TYPECPX*>(x.data()) + p), n, lq(rout.data()) + total,
                                              &got);
                    total += got;
                });
                resamp_crcf_destroy(q);
                bench::keep(total);
            });
            snprintf(name, sizeof(name), "  fractional resampler by %.4f", rr);
            table.add(name, msps(tr), "liquid resamp_crcf, same ratio, m = 19", msps(ar), "Msamples/s");
        }

        // Demodulation and AGC at the output rate, on blocks of the size the
        // chain gives them.
        const int outChunk = std::max(1, static_cast<int>(chunk * ratio));
        std::vector<TYPECPX> y(kSamples);
        std::vector<float> yd(kSamples);
        // Each run on a fresh copy of the input and a fresh modem (not timed).
        std::unique_ptr<NbfmModem> m;
        const double td = bench::bestSeconds(
            kRounds,
            [&] {
                m.reset(new NbfmModem);
                m->configure(kf);
                memcpy(y.data(), x.data(), sizeof(TYPECPX) * kSamples);
            },
            [&] { inChunks(kSamples, outChunk, [&](uint32_t p, int n) { m->demodulateInPlace(y.data() + p, n); }); });
        bench::keep(y[1000]);
        const double ad = bench::bestSeconds(kRounds, [&] {
            freqdem q = freqdem_create(kf);
            inChunks(kSamples, outChunk, [&](uint32_t p, int n) {
                freqdem_demodulate_block(q, lq(const_cast<TYPECPX*>(x.data()) + p), n, yd.data() + p);
            });
            freqdem_destroy(q);
        });
        bench::keep(yd[1000]);
        table.add("  NBFM demodulation (in place)", msps(td), "liquid freqdem_demodulate_block", msps(ad),
                  "Msamples/s");

        const double tg = bench::bestSeconds(kRounds, [&] {
            CAgc g;
            g.SetParameters(true, true, -100, 20, 2, 200, r.out);
            inChunks(kSamples, outChunk, [&](uint32_t p, int n) { g.ProcessData(n, x.data() + p, y.data() + p); });
        });
        bench::keep(y[1000]);
        const double ag = bench::bestSeconds(kRounds, [&] {
            agc_crcf g = agc_crcf_create();
            agc_crcf_set_bandwidth(g, 1e-3f);
            inChunks(kSamples, outChunk, [&](uint32_t p, int n) {
                agc_crcf_execute_block(g, lq(const_cast<TYPECPX*>(x.data()) + p), n, lq(y.data() + p));
            });
            agc_crcf_destroy(g);
        });
        bench::keep(y[1000]);
        table.add("  AGC (look-ahead, hang)", msps(tg), "liquid agc_crcf_execute_block", msps(ag), "Msamples/s");
    }
}

// Seconds for `calls` calls of the script function `name` (best of the rounds).
double scriptCallSeconds(duk_context* ctx, const char* name, int calls) {
    return bench::bestSeconds(kRounds, [&] {
        duk_get_global_string(ctx, name);
        for (int i = 0; i < calls; i++) {
            duk_dup(ctx, -1);
            if (duk_pcall(ctx, 0) != 0) fprintf(stderr, "%s: %s\n", name, duk_safe_to_string(ctx, -1));
            duk_pop(ctx);
        }
        duk_pop(ctx);
    });
}

void benchShift(const std::vector<TYPECPX>& x, BenchTable& table) {
    // The holder and the wrapper outlive the task's heap, whose end finalises what is left.
    std::unique_ptr<js::ClassHolder<IQData>> iqHolder;
    std::unique_ptr<DUKDspWrapper> dsp;
    JSTask task("dsp-bench", nullptr, nullptr);
    duk_context* ctx = task.getHeap();
    {
        iqHolder = std::make_unique<js::ClassHolder<IQData>>(&task, ctx);
        dsp = std::make_unique<DUKDspWrapper>(&task);
        dsp->install(ctx);
        const char* setup =
            "var iq = new IQData('bench'); iq.setLength(%u); iq.setSampleRate(2400000);"
            "function shifted() { return DSP.shift(iq, 12500); }"
            "function inPlace() { iq.freqShift(12500); }";
        char code[512];
        snprintf(code, sizeof(code), setup, kSamples);
        if (duk_peval_string(ctx, code) != 0) fprintf(stderr, "setup: %s\n", duk_safe_to_string(ctx, -1));
        duk_pop(ctx);
        duk_get_global_string(ctx, "iq");
        IQData* iq = IQData::fromStack(ctx, -1);
        duk_pop(ctx);
        if (iq && iq->getBlock()) memcpy(iq->getBlock()->cpx(), x.data(), sizeof(TYPECPX) * kSamples);
        const int calls = 4;
        const double t = scriptCallSeconds(ctx, "shifted", calls);
        const double a = scriptCallSeconds(ctx, "inPlace", calls);
        table.add("DSP.shift into a new block", msps(t / calls), "in-place freqShift", msps(a / calls),
                  "Msamples/s");
        duk_peval_string_noresult(ctx, "iq = null;");
        duk_gc(ctx, 0);
    }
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
    if (wanted("ddc")) benchDdc(x, table);
    if (wanted("shift")) benchShift(x, table);
    table.print();
    return 0;
}
