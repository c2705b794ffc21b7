/*
 * Produces the simulated radio's receive samples and writes them in the caller's stream format.
 * generate takes one of three paths, chosen by the configured signal: a sample-index counter,
 * silence, or a tone or FM carrier with Gaussian noise. Silence and the carrier go through encode.
 * Each channel's carrier phase, modulation phase and random generator live in chans_ and carry
 * over between calls, so a waveform continues across reads instead of restarting. encode first
 * quantises to the configured native format and then writes that value in the requested format.
 */
#include "simsignal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace simradio {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Rounds with std::nearbyint, which uses the current rounding mode (ties to even by default), then
// clamps into [lo, hi]. NaN fails v == v and gives 0. Example: full scale 1.0 times 32768 is
// 32768, which is clamped to 32767.
long clampRound(double v, long lo, long hi)
{
    if (!(v == v)) return 0;
    double r = std::nearbyint(v);
    if (r < lo) return lo;
    if (r > hi) return hi;
    return static_cast<long>(r);
}

// Writes the index as a test pattern, not a signal, whatever the native format. CF32 and CS16
// split the low 30 bits into two 15-bit fields: k = 40000 gives I 7232, Q 1. The 8-bit formats
// take the low 16 bits as two bytes, so their pattern repeats every 65536 samples.
void putCounter(uint64_t k, SampleFormat fmt, void *out, size_t i)
{
    switch (fmt) {
    case SampleFormat::CF32: {
        float *f = static_cast<float *>(out) + 2 * i;
        f[0] = static_cast<float>(k & 0x7FFF);
        f[1] = static_cast<float>((k >> 15) & 0x7FFF);
        break;
    }
    case SampleFormat::CS16: {
        int16_t *s = static_cast<int16_t *>(out) + 2 * i;
        s[0] = static_cast<int16_t>(k & 0x7FFF);
        s[1] = static_cast<int16_t>((k >> 15) & 0x7FFF);
        break;
    }
    case SampleFormat::CU8:
    case SampleFormat::CS8: {
        uint8_t *b = static_cast<uint8_t *>(out) + 2 * i;
        b[0] = static_cast<uint8_t>(k & 0xFF);
        b[1] = static_cast<uint8_t>((k >> 8) & 0xFF);
        break;
    }
    }
}

}  // namespace

SimSignal::SimSignal(const SimRadioConfig &cfg, size_t channels)
    : cfg_(cfg), chans_(channels)
{
    // Each channel gets a distinct seed derived from cfg.seed, so channels carry different noise
    // and the same seed reproduces the same noise.
    for (size_t c = 0; c < channels; ++c) chans_[c].rng.seed(cfg.seed + 1000003ULL * c);
}

void SimSignal::encode(std::complex<double> x, SampleFormat native, SampleFormat fmt, void *out, size_t i)
{
    double re = x.real(), im = x.imag();
    switch (fmt) {
    case SampleFormat::CF32: {
        float *f = static_cast<float *>(out) + 2 * i;
        // Quantises to the native 16-bit grid and scales back, so float output has exactly the
        // native steps: 0.5 gives 16384 and back 0.5.
        if (native == SampleFormat::CS16) {
            f[0] = clampRound(re * 32768.0, -32768, 32767) / 32768.0f;
            f[1] = clampRound(im * 32768.0, -32768, 32767) / 32768.0f;
        } else if (native == SampleFormat::CU8) {
            // On the CU8 grid, 0.0 becomes code 127 and then 0; -1.0 becomes -1, is clamped to 0,
            // and comes back as -127/128.
            f[0] = (clampRound(re * 128.0 + 127.0, 0, 255) - 127) / 128.0f;
            f[1] = (clampRound(im * 128.0 + 127.0, 0, 255) - 127) / 128.0f;
        } else {
            f[0] = static_cast<float>(re);
            f[1] = static_cast<float>(im);
        }
        break;
    }
    case SampleFormat::CS16: {
        int16_t *s = static_cast<int16_t *>(out) + 2 * i;
        if (native == SampleFormat::CU8) {
            // native codes: value v stands for (v - 127) / 128
            s[0] = static_cast<int16_t>(clampRound(re * 128.0 + 127.0, 0, 255));
            s[1] = static_cast<int16_t>(clampRound(im * 128.0 + 127.0, 0, 255));
        } else {
            s[0] = static_cast<int16_t>(clampRound(re * 32768.0, -32768, 32767));
            s[1] = static_cast<int16_t>(clampRound(im * 32768.0, -32768, 32767));
        }
        break;
    }
    case SampleFormat::CU8: {
        uint8_t *b = static_cast<uint8_t *>(out) + 2 * i;
        b[0] = static_cast<uint8_t>(clampRound(re * 128.0 + 127.0, 0, 255));
        b[1] = static_cast<uint8_t>(clampRound(im * 128.0 + 127.0, 0, 255));
        break;
    }
    case SampleFormat::CS8: {
        int8_t *b = static_cast<int8_t *>(out) + 2 * i;
        b[0] = static_cast<int8_t>(clampRound(re * 128.0, -128, 127));
        b[1] = static_cast<int8_t>(clampRound(im * 128.0, -128, 127));
        break;
    }
    }
}

void SimSignal::generate(size_t ch, uint64_t k0, double centreHz, double rateHz, size_t n,
                         SampleFormat fmt, void *out)
{
    if (cfg_.signal == SignalKind::Counter) {
        for (size_t i = 0; i < n; ++i) putCounter(k0 + i, fmt, out, i);
        return;
    }
    if (cfg_.signal == SignalKind::Zero) {
        // Silence still passes through encode, so CU8 output holds code 127, not 0.
        for (size_t i = 0; i < n; ++i) encode(0.0, cfg_.nativeFormat, fmt, out, i);
        return;
    }

    // ch must be below the channel count given to the constructor, because operator[] does no
    // bounds check.
    ChannelState &st = chans_[ch];
    const bool fm = cfg_.signal == SignalKind::Fm;
    // Offset from the tuned centre. Example: a tone at 100.1 MHz, a centre of 100 MHz and a rate
    // of 1 MHz give 100 kHz, inside ±500 kHz, so the tone is in band.
    const double offset = (fm ? cfg_.fmHz : cfg_.toneHz) - centreHz;
    // The front end passes only what lies inside the sampled band.
    struct stat sb;
    // When toneFile is set, the carrier is present only while that path exists, so creating or
    // deleting the file switches it; the noise stays either way.
    const bool switchedOn = cfg_.toneFile.empty() || stat(cfg_.toneFile.c_str(), &sb) == 0;
    const bool inBand = switchedOn && rateHz > 0 && std::fabs(offset) < rateHz / 2;
    // Radians per sample. The 100 kHz at 1 MHz example gives 0.2π.
    const double step = rateHz > 0 ? kTwoPi * offset / rateHz : 0.0;
    const double sigma = cfg_.noise / std::sqrt(2.0);  // per component: complex rms = noise
    // fm: the phase step of each sample adds the deviation at the audio phase.
    const double devStep = fm && rateHz > 0 ? kTwoPi * cfg_.fmDev / rateHz : 0.0;
    const double audioStep = fm && rateHz > 0 ? kTwoPi * cfg_.fmAudioHz / rateHz : 0.0;
    for (size_t i = 0; i < n; ++i) {
        std::complex<double> x = inBand ? std::polar(cfg_.toneAmp, st.phase) : 0.0;
        // The generator is drawn only when sigma > 0, so zero noise leaves its sequence where it
        // was.
        if (sigma > 0) {
            const double ni = st.gauss(st.rng);
            const double nq = st.gauss(st.rng);
            x += std::complex<double>(sigma * ni, sigma * nq);
        }
        // Encodes before advancing, so the first sample of a call uses the phase the previous call
        // ended on.
        encode(x, cfg_.nativeFormat, fmt, out, i);
        // The phase advances even while the carrier is out of band, so it reappears at the phase
        // it would have had.
        st.phase += step;
        if (fm) {
            // Instantaneous frequency is the offset plus fmDev·cos(audio phase), which swings
            // ±fmDev at fmAudioHz.
            st.phase += devStep * std::cos(st.audioPhase);
            st.audioPhase += audioStep;
            if (st.audioPhase >= kTwoPi / 2 || st.audioPhase < -kTwoPi / 2)
                st.audioPhase -= kTwoPi * std::floor(st.audioPhase / kTwoPi + 0.5);
        }
        // Wraps into [-π, π) to keep precision over long runs. Example: 3.5 gives floor(0.557 +
        // 0.5) = 1, so the phase becomes 3.5 − 2π ≈ −2.783.
        if (st.phase >= kTwoPi / 2 || st.phase < -kTwoPi / 2)
            st.phase -= kTwoPi * std::floor(st.phase / kTwoPi + 0.5);
    }
}

}  // namespace simradio
