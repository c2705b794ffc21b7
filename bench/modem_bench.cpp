// Modulation throughput of the modems, each beside the liquid-dsp object it
// wraps driven directly on the same input (one core, output samples per
// second, best of five runs), and the time to build and modulate one AX.25
// frame of 256 information bytes at each speed, beside a plain loop that
// writes as many cosine samples.
//     modem_bench [modems|ax25]     (both parts without an argument)
#include <complex>
// liquid.h picks std::complex<float> as its complex type once <complex> is in.
#include <fcntl.h>
#include <liquid/liquid.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchtable.h"
#include "benchtiming.h"
#include "dsp/afskbitmodulator.h"
#include "dsp/ax25modem.h"
#include "dsp/fskmodulator.h"
#include "dsp/gmskmodulator.h"
#include "dsp/qpskmodulator.h"

namespace {

// Each bench::bestSeconds call below runs its work this many times; kBytes gives 32,768 input
// bytes, so the bit-per-symbol anchors write 262,144 symbols.
constexpr int kRounds = 5;
constexpr size_t kBytes = 1 << 15;

// Linear congruential generator with a fixed seed, so every run modulates the same bytes; unsigned
// arithmetic wraps modulo 2^32, and only the top 8 bits of the state become each byte.
std::vector<uint8_t> test_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t s = 4242;
    for (auto& b : v) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(s >> 24);
    }
    return v;
}

// Reinterprets the modems' sample buffers as liquid-dsp complex samples without copying, so both
// sides of a row write into the same buffer.
liquid_float_complex* lq(TYPECPX* p) { return reinterpret_cast<liquid_float_complex*>(p); }
// Millions of samples per second, e.g. 1,048,576 samples in 0.05 s give about 20.97.
double msps(uint64_t samples, double seconds) { return static_cast<double>(samples) / seconds / 1e6; }

void benchModems(BenchTable& table) {
    const std::vector<uint8_t> in = test_bytes(kBytes);
    {
        GmskModulator m;
        // The same three arguments go to gmskmod_create below (samples per symbol, filter delay in
        // symbols, bandwidth-time product), so both sides make the same signal shape.
        m.configure(4, 3, 0.3);
        std::vector<TYPECPX> out(m.outputLength(in.size()));
        const double t = bench::bestSeconds(kRounds, [&] { m.modulate(in.data(), in.size(), out.data()); });
        gmskmod q = gmskmod_create(4, 3, 0.3f);
        const double a = bench::bestSeconds(kRounds, [&] {
            liquid_float_complex* y = lq(out.data());
            // Bits are fed least significant first, one call per bit writing 4 samples, into the
            // buffer the modem just filled; both rates are taken over out.size() samples.
            for (size_t i = 0; i < in.size(); i++)
                for (int j = 0; j < 8; j++, y += 4) gmskmod_modulate(q, (in[i] >> j) & 1u, y);
        });
        gmskmod_destroy(q);
        bench::keep(out[9]);
        table.add("GMSK modulate (4 samples/symbol)", msps(out.size(), t), "gmskmod_modulate", msps(out.size(), a),
                  "Msamples/s");
    }
    {
        FskModulator m;
        // Matches fskmod_create(1, 40, 0.02): one bit per symbol, 40 samples per symbol, so 32,768
        // bytes make 10,485,760 samples.
        m.configure(1, 40, 0.02);
        std::vector<TYPECPX> out(m.bytesLength(in.size()));
        const double t = bench::bestSeconds(kRounds, [&] { m.modulate(in.data(), in.size(), out.data()); });
        fskmod q = fskmod_create(1, 40, 0.02f);
        const double a = bench::bestSeconds(kRounds, [&] {
            liquid_float_complex* y = lq(out.data());
            for (size_t i = 0; i < in.size(); i++)
                for (int j = 0; j < 8; j++, y += 40) fskmod_modulate(q, (in[i] >> j) & 1u, y);
        });
        fskmod_destroy(q);
        bench::keep(out[9]);
        table.add("FSK modulate (1 bit, 40 samples/symbol)", msps(out.size(), t), "fskmod_modulate",
                  msps(out.size(), a), "Msamples/s");
    }
    {
        QpskModulator m;
        m.configure(2, 17, 0.35);
        std::vector<TYPECPX> out(m.outputLength(in.size()));
        const double t = bench::bestSeconds(kRounds, [&] { m.modulate(in.data(), in.size(), out.data()); });
        // The anchor filters with the modem's own taps, one push and one execute per output
        // sample, so it times the pulse-shaping filter alone at the modem's output count.
        std::vector<TYPECPX> taps = m.taps();
        firfilt_cccf f = firfilt_cccf_create(lq(taps.data()), static_cast<unsigned>(taps.size()));
        const double a = bench::bestSeconds(kRounds, [&] {
            liquid_float_complex* y = lq(out.data());
            // A fixed unit-magnitude point; its value does not change the filter's cost.
            const liquid_float_complex x(0.7071f, 0.7071f);
            for (size_t i = 0; i < out.size(); i++) {
                firfilt_cccf_push(f, x);
                firfilt_cccf_execute(f, y++);
            }
        });
        firfilt_cccf_destroy(f);
        bench::keep(out[9]);
        table.add("QPSK modulate (2 samples/symbol, 34 taps)", msps(out.size(), t), "firfilt_cccf push + execute",
                  msps(out.size(), a), "Msamples/s");
    }
    {
        // 48,000 / 1,200 gives 40 samples per bit.
        AfskBitSettings s;
        s.sampleRate = 48000;
        s.bitRate = 1200;
        s.lowTone = 1200;
        s.highTone = 2200;
        // Each input byte becomes one element of the bit array handed to the AFSK modulator.
        std::vector<uint8_t> bits(in.begin(), in.end());
        uint64_t n = 0;
        const double t = bench::bestSeconds(kRounds, [&] {
            FloatBlock* b = afsk_modulate_bits(s, bits.data(), bits.size());
            // n keeps the length of the last run's block, or 0 without a block, and sizes the
            // anchor.
            n = b ? b->length : 0;
            free_float_block(b);
        });
        std::vector<float> out(n);
        const double a = bench::bestSeconds(kRounds, [&] {
            // 1,700 Hz is the midpoint of the two tones, (1,200 + 2,200) / 2, over as many samples
            // as the modulator produced.
            for (uint64_t i = 0; i < n; i++) out[i] = static_cast<float>(std::cos(2 * M_PI * 1700.0 * i / 48000.0));
        });
        bench::keep(out[9]);
        table.add("AFSK bits (1200 Bd at 48 kHz)", msps(n, t), "plain cosine loop", msps(n, a), "Msamples/s");
    }
}

// Standard output goes to /dev/null while frames are built (the baseband
// builder prints each frame's checksum).
class QuietStdout {
public:
    // Saves a copy of descriptor 1, flushes text already buffered so it still reaches the real
    // output, then points descriptor 1 at /dev/null and closes the spare descriptor.
    QuietStdout() : m_saved(dup(1)) {
        fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        // Flushes first so text buffered during the frames goes to /dev/null rather than to the
        // restored output.
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    int m_saved;
};

void benchAx25(BenchTable& table) {
    const std::vector<uint8_t> info = test_bytes(256);
    const char* names[4] = {"300", "1200", "2400", "9600"};
    // speed indexes names; fsk 0 builds a real AFSK block, 1 a complex FSK block; the setup's
    // third argument is true only for 9600 Bd FSK, the row labelled G3RUH.
    for (int speed = 0; speed < 4; speed++) {
        for (int fsk = 0; fsk < 2; fsk++) {
            uint64_t n = 0;
            double t;
            {
                // The scope restores standard output before the anchor and the table row.
                QuietStdout quiet;
                t = bench::bestSeconds(kRounds, [&] {
                    // Setup runs inside the timed lambda, so each time includes building the modem
                    // state as well as the frame.
                    AX25ModemState st;
                    ax25_modem_setup(&st, speed, speed == 3 && fsk);
                    if (fsk) {
                        CpxBlock* b = ax25_build_fsk(&st, "N0CALL-7", "APRS", info.data(), info.size());
                        n = b ? b->length : 0;
                        free_cpx_block(b);
                    } else {
                        FloatBlock* b = ax25_build_afsk(&st, "N0CALL-7", "APRS", info.data(), info.size());
                        n = b ? b->length : 0;
                        free_float_block(b);
                    }
                });
            }
            // An FSK block holds complex samples, two floats each, so its anchor writes 2n values;
            // an AFSK block writes n.
            std::vector<float> out(n * (fsk ? 2 : 1));
            const double a = bench::bestSeconds(kRounds, [&] {
                for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<float>(0.75 * std::cos(0.01 * i));
            });
            bench::keep(out[3]);
            const std::string what = std::string("256-byte AX.25 frame, ") + names[speed] + " Bd " +
                                     (fsk ? (speed == 3 ? "FSK G3RUH" : "FSK") : "AFSK") + " (" +
                                     std::to_string(n) + " samples)";
            table.add(what, t * 1e3, "plain cosine loop, as many values", a * 1e3, "ms");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // No argument runs both parts; an argument matching neither part prints an empty table.
    const char* only = argc > 1 ? argv[1] : nullptr;
    auto wanted = [&](const char* part) { return !only || strcmp(only, part) == 0; };
    BenchTable table("Modems (one core; ratio = figure / anchor: samples/s above 1 is faster, ms below 1 is faster)");
    if (wanted("modems")) benchModems(table);
    if (wanted("ax25")) benchAx25(table);
    table.print();
    return 0;
}
