// Runs the signal-processing objects on samples from files, for the scipy
// checks of tests/scripts/dsp/test_*_scipy.py and test_*_numpy.py:
//     dspref COMMAND ARGS...
// Samples are raw little-endian float32: complex files hold I/Q pairs, real
// files single values. Commands (rates in Hz):
//     resample IN OUT RATE CHUNK          CFractResampler, RATE inputs per output, calls of CHUNK inputs
//     blockresample IN OUT RATIO          BlockResampler over the whole file
//     taps M T OUT                        PolyphaseFilterBank prototype (float64, prototype order)
//     pfb IN OUT M T                      PolyphaseFilterBank, steps x M band samples
//     decompose IN OUT K FS SHIFT|none    BandDecomposer, K rows of samples per band
//     filter IN OUT BW FS D SHIFT         DecimatingFilter over the whole file, its end flushed
//     shift IN OUT F FS                   ShiftMixer
//     tone OUT F N FS AMP PHASE           ToneGenerator
//     fmdemod IN OUT                      FmDemodulator (real output)
//     rmsprofile IN OUT W                 RmsProfile (real output)
//     offset IN FS                        OffsetEstimator; prints the offset
//     square IN OUT / quadric IN OUT      sample powers
//     downconvert IN OUT RATE BW FREQ CHUNKS
//                                         CDownConvert, calls of the comma-separated CHUNKS
//                                         lengths in turn; prints the output rate, the maximum
//                                         input and the tap count of each stage
//     halfband TAPS                       prints the generic halfband table of TAPS taps
//     fastfir IN OUT LO HI OFFSET FS CHUNK
//                                         CFastFIR, calls of CHUNK inputs
//     agc IN OUT ON HANG THR GAIN SLOPE DECAY FS CHUNK
//                                         CAgc on complex samples, calls of CHUNK inputs
//     olas IN OUT FS FFT BW OFFSET CHUNK  OverlapSaveChannelBank of one channel (output capacity FFT/2), pushes
//                                         of CHUNK samples, all output popped after each processed block;
//                                         prints "rate offset"
//     bandstats IN OUT N                  BandStatistics over blocks of N samples: (level dB, test %) per block
//     cdspectrum IN OUT N F               SpectrumChangeDetector spectrum of F frames of N bins: averages then peaks
//     matched SIG REF SIGFS REFFS BINS THRESHOLD
//                                         MatchedFilter; prints "count" then "position level frequency" lines
// Answers 0 on success, 2 for bad usage, 1 when a file cannot be read or written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/agc.h"
#include "dsp/banddecomposer.h"
#include "dsp/bandstatistics.h"
#include "dsp/spectrumchangedetector.h"
#include "dsp/blockresampler.h"
#include "dsp/decimatingfilter.h"
#include "dsp/downconvert.h"
#include "dsp/fastfir.h"
#include "dsp/halfbandtables.h"
#include "dsp/fmdemodulator.h"
#include "dsp/fractresampler.h"
#include "dsp/matchedfilter.h"
#include "dsp/offsetestimator.h"
#include "dsp/overlapsavechannelbank.h"
#include "dsp/polyphasefilterbank.h"
#include "dsp/rmsprofile.h"
#include "dsp/samplepowers.h"
#include "dsp/shiftmixer.h"
#include "dsp/tonegenerator.h"
#include "sampledata/cpxblock.h"

namespace {

[[noreturn]] void fail(const std::string& what, int code = 1) {
    fprintf(stderr, "dspref: %s\n", what.c_str());
    exit(code);
}

template <typename T>
std::vector<T> read_file(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) fail(std::string("cannot read ") + path);
    std::vector<T> v;
    T x;
    while (fread(&x, sizeof(T), 1, f) == 1) v.push_back(x);
    fclose(f);
    return v;
}

template <typename T>
void write_file(const char* path, const T* data, size_t n) {
    FILE* f = fopen(path, "wb");
    if (!f) fail(std::string("cannot write ") + path);
    const bool ok = n == 0 || fwrite(data, sizeof(T), n, f) == n;
    if (fclose(f) != 0 || !ok) fail(std::string("cannot write ") + path);
}

double num(const char* s) { return strtod(s, nullptr); }

void need(int argc, int n) {
    if (argc != n) fail("wrong argument count", 2);
}

// A float block around samples of a file (first channel).
CpxBlockPtr block_of(const std::vector<TYPECPX>& x, double rate) {
    CpxBlockPtr b(new_cpx_block(static_cast<uint32_t>(x.size())));
    if (!b) fail("no memory");
    if (!x.empty()) memcpy(b->samples, x.data(), sizeof(TYPECPX) * x.size());
    b->length = static_cast<uint32_t>(x.size());
    b->sampleRate = static_cast<uint64_t>(rate);
    return b;
}

int run(int argc, char** argv) {
    const std::string cmd = argv[1];
    if (cmd == "resample") {
        need(argc, 6);
        auto x = read_file<TYPECPX>(argv[2]);
        const float rate = static_cast<float>(num(argv[4]));
        const uint32_t chunk = static_cast<uint32_t>(num(argv[5]));
        CFractResampler r;
        if (!r.Init(chunk)) fail("Init failed");
        std::vector<TYPECPX> out;
        std::vector<TYPECPX> buf(static_cast<size_t>(chunk / rate) + 16);
        for (size_t p = 0; p < x.size(); p += chunk) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, x.size() - p));
            const int made = r.Resample(n, rate, x.data() + p, buf.data());
            out.insert(out.end(), buf.begin(), buf.begin() + made);
        }
        write_file(argv[3], out.data(), out.size());
    } else if (cmd == "blockresample") {
        need(argc, 5);
        auto x = read_file<TYPECPX>(argv[2]);
        const float ratio = static_cast<float>(num(argv[4]));
        BlockResampler r;
        if (!r.configure(static_cast<uint32_t>(x.size()), ratio)) fail("configure refused");
        std::vector<TYPECPX> out(BlockResampler::outputCapacity(static_cast<uint32_t>(x.size()), ratio));
        const uint32_t n = r.process(x.data(), static_cast<uint32_t>(x.size()), out.data(),
                                     static_cast<uint32_t>(out.size()));
        write_file(argv[3], out.data(), n);
    } else if (cmd == "taps") {
        need(argc, 5);
        PolyphaseFilterBank bank(static_cast<int>(num(argv[2])), static_cast<int>(num(argv[3])));
        if (!bank.isReady()) fail("bank not ready");
        const int M = bank.getChannels(), T = bank.getTapsPerChannel();
        std::vector<double> h(static_cast<size_t>(M) * T);
        for (int b = 0; b < M; b++)
            for (int j = 0; j < T; j++) h[static_cast<size_t>(j) * M + b] = bank.branchTaps(b)[j];
        write_file(argv[4], h.data(), h.size());
    } else if (cmd == "bandstats") {
        need(argc, 5);
        auto x = read_file<TYPECPX>(argv[2]);
        BandStatistics st(static_cast<int>(num(argv[4])));
        std::vector<float> out;
        for (const TYPECPX& s : x) {
            if (!st.addSample(&s)) continue;
            out.push_back(st.levelDb());
            out.push_back(st.rayleighTest());
            st.reset();
        }
        write_file(argv[3], out.data(), out.size());
    } else if (cmd == "cdspectrum") {
        need(argc, 6);
        auto x = read_file<TYPECPX>(argv[2]);
        const int n = static_cast<int>(num(argv[4]));
        SpectrumChangeDetector d(0, n);
        d.setFrameCount(static_cast<int>(num(argv[5])));
        CpxBlockPtr b = block_of(x, 1e6);
        std::vector<float> out(2 * static_cast<size_t>(n));
        if (!d.computeSpectrum(b.get(), out.data(), out.data() + n)) fail("computeSpectrum refused");
        write_file(argv[3], out.data(), out.size());
    } else if (cmd == "pfb") {
        need(argc, 6);
        auto x = read_file<TYPECPX>(argv[2]);
        PolyphaseFilterBank bank(static_cast<int>(num(argv[4])), static_cast<int>(num(argv[5])));
        if (!bank.isReady()) fail("bank not ready");
        const size_t M = static_cast<size_t>(bank.getChannels());
        std::vector<TYPECPX> out;
        for (size_t p = 0; p + M <= x.size(); p += M) {
            bank.process(x.data() + p);
            out.insert(out.end(), bank.output(), bank.output() + M);
        }
        write_file(argv[3], out.data(), out.size());
    } else if (cmd == "decompose") {
        need(argc, 7);
        auto x = read_file<TYPECPX>(argv[2]);
        const bool shifting = strcmp(argv[6], "none") != 0;
        BandDecomposer d;
        if (!d.configure(static_cast<int>(num(argv[4])), static_cast<uint32_t>(x.size()), num(argv[5]), shifting,
                         shifting ? static_cast<float>(num(argv[6])) : 0.0f))
            fail("configure refused");
        const size_t K = static_cast<size_t>(d.bands()), P = d.samplesPerBand();
        std::vector<TYPECPX> out(K * P);
        std::vector<TYPECPX*> rows(K);
        for (size_t j = 0; j < K; j++) rows[j] = out.data() + j * P;
        d.process(x.data(), rows.data());
        write_file(argv[3], out.data(), out.size());
    } else if (cmd == "filter") {
        need(argc, 8);
        auto x = read_file<TYPECPX>(argv[2]);
        const int D = static_cast<int>(num(argv[6]));
        DecimatingFilter f;
        if (!f.configure(num(argv[4]), num(argv[5]), D, static_cast<float>(num(argv[7])))) fail("configure refused");
        std::vector<TYPECPX> out(DecimatingFilter::outputCapacity(static_cast<uint32_t>(x.size()), D));
        uint32_t n = f.process(x.data(), static_cast<uint32_t>(x.size()), out.data(),
                               static_cast<uint32_t>(out.size()));
        n += f.finish(out.data() + n, static_cast<uint32_t>(out.size()) - n);
        write_file(argv[3], out.data(), n);
    } else if (cmd == "olas") {
        need(argc, 9);
        auto x = read_file<TYPECPX>(argv[2]);
        const uint32_t fft = static_cast<uint32_t>(num(argv[5]));
        OverlapSaveChannelBank bank(1, fft, static_cast<int>(fft / 2), static_cast<float>(num(argv[4])));
        const int c = bank.createChannel(static_cast<int>(num(argv[6])), 1);
        if (c < 0) fail("channel refused");
        bank.setChannelOffset(c, static_cast<float>(num(argv[7])));
        bank.startChannel(c);
        const size_t chunk = static_cast<size_t>(num(argv[8]));
        std::vector<TYPECPX> out;
        for (size_t at = 0; at < x.size(); at += chunk) {
            const size_t n = std::min(chunk, x.size() - at);
            if (bank.pushSamples(x.data() + at, static_cast<int64_t>(n)) != 1) continue;
            while (bank.channelHasOutput(c, 0)) {
                CpxBlock* b = bank.popChannelBlock(c, -1);
                out.insert(out.end(), b->cpx(), b->cpx() + b->length);
                free_cpx_block(b);
            }
        }
        write_file(argv[3], out.data(), out.size());
        printf("%.9g %.9g\n", bank.getChannelSampleRate(c), bank.getChannelOffset(c));
    } else if (cmd == "shift") {
        need(argc, 6);
        auto x = read_file<TYPECPX>(argv[2]);
        ShiftMixer m;
        if (!m.setFrequency(static_cast<float>(num(argv[4])), num(argv[5]))) fail("frequency refused");
        m.mix(x.data(), static_cast<uint32_t>(x.size()));
        write_file(argv[3], x.data(), x.size());
    } else if (cmd == "tone") {
        need(argc, 8);
        ToneGenerator t;
        if (!t.configure(num(argv[3]), num(argv[5]), static_cast<float>(num(argv[6])),
                         static_cast<float>(num(argv[7]))))
            fail("configure refused");
        std::vector<TYPECPX> out(static_cast<size_t>(num(argv[4])));
        t.generate(out.data(), static_cast<uint32_t>(out.size()));
        write_file(argv[2], out.data(), out.size());
    } else if (cmd == "fmdemod") {
        need(argc, 4);
        auto x = read_file<TYPECPX>(argv[2]);
        std::vector<float> out(x.size());
        FmDemodulator d;
        d.process(x.data(), out.data(), static_cast<uint32_t>(x.size()));
        write_file(argv[3], out.data(), out.size());
    } else if (cmd == "rmsprofile") {
        need(argc, 5);
        auto x = read_file<TYPECPX>(argv[2]);
        RmsProfile p;
        if (!p.configure(static_cast<int64_t>(num(argv[4])))) fail("configure refused");
        std::vector<float> out(p.entryCount(static_cast<uint32_t>(x.size())), 0.0f);
        p.process(x.data(), static_cast<uint32_t>(x.size()), out.data(), static_cast<uint32_t>(out.size()));
        write_file(argv[3], out.data(), out.size());
    } else if (cmd == "offset") {
        need(argc, 4);
        auto x = read_file<TYPECPX>(argv[2]);
        OffsetEstimator e;
        if (!e.configure(static_cast<uint32_t>(x.size()))) fail("configure refused");
        printf("%.9g\n", e.estimate(x.data(), static_cast<uint32_t>(x.size()), num(argv[3])));
    } else if (cmd == "square" || cmd == "quadric") {
        need(argc, 4);
        auto x = read_file<TYPECPX>(argv[2]);
        if (cmd == "square")
            square_samples(x.data(), x.data(), static_cast<uint32_t>(x.size()));
        else
            quadric_samples(x.data(), x.data(), static_cast<uint32_t>(x.size()));
        write_file(argv[3], x.data(), x.size());
    } else if (cmd == "matched") {
        need(argc, 8);
        CpxBlockPtr sig = block_of(read_file<TYPECPX>(argv[2]), num(argv[4]));
        CpxBlockPtr ref = block_of(read_file<TYPECPX>(argv[3]), num(argv[5]));
        MatchedFilter mf(ref.get());
        const int c = mf.run(sig.get(), static_cast<int>(num(argv[6])), static_cast<float>(num(argv[7])));
        printf("%d\n", c);
        MatchedFilterDetection d;
        while (mf.popDetection(&d)) printf("%lld %.6f %.3f\n", static_cast<long long>(d.position), d.level, d.frequency);
    } else if (cmd == "downconvert") {
        need(argc, 8);
        auto x = read_file<TYPECPX>(argv[2]);
        std::vector<int> chunks;
        for (const char* p = argv[7]; *p;) {
            char* end = nullptr;
            chunks.push_back(static_cast<int>(strtol(p, &end, 10)));
            if (end == p || chunks.back() < 1) fail("bad chunk list", 2);
            p = *end == ',' ? end + 1 : end;
        }
        CDownConvert dc;
        const int rate = dc.SetDataRate(static_cast<float>(num(argv[4])), static_cast<float>(num(argv[5])));
        dc.SetFrequency(static_cast<float>(num(argv[6])));
        printf("%d %d", rate, dc.GetMaxInputLength());
        for (int k = 0; k < dc.GetStageCount(); k++) printf(" %d", dc.GetStageTaps(k));
        printf("\n");
        std::vector<TYPECPX> out;
        std::vector<TYPECPX> buf;
        size_t pos = 0;
        for (size_t c = 0; pos < x.size(); c++) {
            const size_t n = std::min(static_cast<size_t>(chunks[c % chunks.size()]), x.size() - pos);
            buf.assign(x.begin() + static_cast<long>(pos), x.begin() + static_cast<long>(pos + n));
            const int got = dc.ProcessData(static_cast<int>(n), buf.data(), buf.data());
            if (got > 0) out.insert(out.end(), buf.begin(), buf.begin() + got);
            pos += n;
        }
        write_file(argv[3], out.data(), out.size());
    } else if (cmd == "halfband") {
        need(argc, 3);
        const int taps = static_cast<int>(num(argv[2]));
        const float* h = halfband::table(taps);
        if (!h) fail("no such table", 2);
        for (int k = 0; k < taps; k++) printf("%.9g\n", static_cast<double>(h[k]));
    } else if (cmd == "fastfir") {
        need(argc, 9);
        auto x = read_file<TYPECPX>(argv[2]);
        CFastFIR fir;
        fir.SetupParameters(static_cast<float>(num(argv[4])), static_cast<float>(num(argv[5])),
                            static_cast<float>(num(argv[6])), static_cast<float>(num(argv[7])));
        const size_t chunk = static_cast<size_t>(num(argv[8]));
        if (chunk < 1) fail("bad chunk", 2);
        std::vector<TYPECPX> out(x.size() + CFastFIR::kBlock);
        size_t written = 0;
        for (size_t pos = 0; pos < x.size(); pos += chunk) {
            const size_t n = std::min(chunk, x.size() - pos);
            written += static_cast<size_t>(fir.ProcessData(static_cast<uint32_t>(n), x.data() + pos, out.data() + written));
        }
        write_file(argv[3], out.data(), written);
    } else if (cmd == "agc") {
        need(argc, 12);
        auto x = read_file<TYPECPX>(argv[2]);
        CAgc agc;
        agc.SetParameters(num(argv[4]) != 0, num(argv[5]) != 0, static_cast<int>(num(argv[6])),
                          static_cast<int>(num(argv[7])), static_cast<int>(num(argv[8])),
                          static_cast<int>(num(argv[9])), static_cast<float>(num(argv[10])));
        const size_t chunk = static_cast<size_t>(num(argv[11]));
        if (chunk < 1) fail("bad chunk", 2);
        for (size_t pos = 0; pos < x.size(); pos += chunk) {
            const size_t n = std::min(chunk, x.size() - pos);
            agc.ProcessData(static_cast<int>(n), x.data() + pos, x.data() + pos);
        }
        write_file(argv[3], x.data(), x.size());
    } else {
        fail("unknown command " + cmd, 2);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: dspref COMMAND ARGS...", 2);
    return run(argc, argv);
}
