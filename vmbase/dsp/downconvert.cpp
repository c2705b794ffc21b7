#include "dsp/downconvert.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/numbers.h"
#include "dsp/halfbandtables.h"

namespace {

// Runs a short fixed filter of `span` inputs over the stream formed by the
// stage's history (`held` samples: the filter's memory, plus one odd sample
// that waits) and the n new inputs, writing one output per complete input
// pair. The outputs that still reach into the history are computed from a
// small joined copy before anything is written; the later ones read only
// inputs that no earlier output has overwritten, so in == out is safe.
// `memory` is the history length without a waiting sample.
template <int span, int memory, typename Filter>
int decimateShort(TYPECPX* history, int* pending, int n, TYPECPX* in, TYPECPX* out, Filter filter) {
    static_assert(memory + 1 <= 11, "history arrays hold up to 11 samples");
    const int held = memory + *pending;
    const int count = (*pending + n) / 2;
    const int nextPending = (*pending + n) & 1;
    // The next history: the samples from the first input of the next output on.
    TYPECPX nextHistory[11];
    for (int k = 0; k < memory + nextPending; k++) {
        const int idx = 2 * count + k;
        nextHistory[k] = idx < held ? history[idx] : in[idx - held];
    }
    // Outputs 0 .. head-1 from the joined copy.
    constexpr int kHeadOutputs = memory + 1;
    constexpr int kJoined = memory + 1 + 2 * kHeadOutputs + span;
    const int head = count < kHeadOutputs ? count : kHeadOutputs;
    TYPECPX joined[kJoined];
    TYPECPX headOut[kHeadOutputs];
    if (head > 0) {
        const int need = 2 * (head - 1) + span;
        for (int k = 0; k < need; k++) joined[k] = k < held ? history[k] : in[k - held];
        for (int i = 0; i < head; i++) headOut[i] = filter(joined + 2 * i);
    }
    for (int i = head; i < count; i++) out[i] = filter(in + (2 * i - held));
    for (int i = 0; i < head; i++) out[i] = headOut[i];
    std::memcpy(history, nextHistory, sizeof(TYPECPX) * (memory + nextPending));
    *pending = nextPending;
    return count;
}

}  // namespace

CDownConvert::CHalfBandDecimateBy2::CHalfBandDecimateBy2(int taps)
    : m_taps(taps), m_coef(halfband::table(taps)), m_history(nullptr) {
    if (!m_coef) {
        m_taps = 51;
        m_coef = halfband::table(51);
    }
    m_history = new TYPECPX[m_taps + kMaxHalfbandInput + 1]();
}

CDownConvert::CHalfBandDecimateBy2::~CHalfBandDecimateBy2() { delete[] m_history; }

int CDownConvert::CHalfBandDecimateBy2::DecBy2(int n, TYPECPX* in, TYPECPX* out) {
    // A block shorter than the filter is taken all the same: it joins the
    // history, and the outputs it completes are written.
    if (n < 1) return 0;
    if (n > kMaxHalfbandInput) {
        fprintf(stderr, "ERROR REDUCE BUFF LENGTH %s(%d)\n",
                "virtual int CDownConvert::CHalfBandDecimateBy2::DecBy2(int, TYPECPX*, TYPECPX*)", n);
        fflush(stderr);
        return 0;
    }
    const int memory = m_taps - 1;
    const int held = memory + m_pending;
    std::memcpy(m_history + held, in, sizeof(TYPECPX) * n);
    const int count = (m_pending + n) / 2;
    const int nextPending = (m_pending + n) & 1;
    const int centre = memory / 2;
    const float* h = m_coef;
    const float hc = h[centre];
    const TYPECPX* x = m_history;
    for (int i = 0; i < count; i++) {
        const TYPECPX* w = x + 2 * i;
        float re = 0.0f;
        float im = 0.0f;
        for (int j = 0; j < m_taps; j += 2) {
            re += h[j] * w[j].re;
            im += h[j] * w[j].im;
        }
        re += hc * w[centre].re;
        im += hc * w[centre].im;
        out[i].re = re;
        out[i].im = im;
    }
    std::memmove(m_history, m_history + 2 * count, sizeof(TYPECPX) * (memory + nextPending));
    m_pending = nextPending;
    return count;
}

int CDownConvert::CHalfBand11TapDecimateBy2::DecBy2(int n, TYPECPX* in, TYPECPX* out) {
    if (n < 1) return 0;
    return decimateShort<11, 10>(m_history, &m_pending, n, in, out, [](const TYPECPX* x) {
        TYPECPX r;
        r.re = H0 * x[0].re + H2 * x[2].re + H4 * x[4].re + H5 * x[5].re + H6 * x[6].re + H8 * x[8].re +
               H10 * x[10].re;
        r.im = H0 * x[0].im + H2 * x[2].im + H4 * x[4].im + H5 * x[5].im + H6 * x[6].im + H8 * x[8].im +
               H10 * x[10].im;
        return r;
    });
}

int CDownConvert::CCicN3DecimateBy2::DecBy2(int n, TYPECPX* in, TYPECPX* out) {
    if (n < 1) return 0;
    return decimateShort<4, 2>(m_history, &m_pending, n, in, out, [](const TYPECPX* x) {
        TYPECPX r;
        const float inner_re = x[1].re + x[2].re;
        const float outer_re = x[0].re + x[3].re;
        const float inner_im = x[1].im + x[2].im;
        const float outer_im = x[0].im + x[3].im;
        r.re = static_cast<float>((3.0 * inner_re + outer_re) * 0.125);
        r.im = static_cast<float>((3.0 * inner_im + outer_im) * 0.125);
        return r;
    });
}

CDownConvert::CDownConvert() = default;

CDownConvert::~CDownConvert() { DeleteFilters(); }

void CDownConvert::DeleteFilters() {
    for (int k = kMaxStages - 1; k >= 0; k--) {
        delete m_stages[k];
        m_stages[k] = nullptr;
    }
    m_maxInput = -1;
}

namespace {

bool usableRates(float inRate, float maxBandwidth, const char* what) {
    if (std::isfinite(inRate) && inRate > 0.0f && std::isfinite(maxBandwidth) && maxBandwidth > 0.0f)
        return true;
    fprintf(stderr, "%s: sample rate and bandwidth must be finite and above 0 (%g, %g)\n", what,
            static_cast<double>(inRate), static_cast<double>(maxBandwidth));
    return false;
}

// Bandwidth ratios up to which each stage suffices, cheapest first; a ratio
// above the last takes the 51-tap stage.
struct StageRow {
    double t;
    int taps;  // 4: CIC; 11: the fixed 11-tap stage; else a generic halfband
};
constexpr StageRow kRows[] = {
    {0.0015000000000000013, 4},  {0.025000000000000022, 11}, {0.04899999999999999, 15},
    {0.07200000000000001, 19},   {0.09100000000000003, 23},  {0.10799999999999998, 27},
    {0.122, 31},                 {0.134, 35},                {0.14400000000000002, 39},
    {0.15300000000000002, 43},   {0.15999999999999998, 47},
};
constexpr double kLastRatio = 0.16699999999999998;

}  // namespace

void CDownConvert::addStage(int k, CDec2* stage) { m_stages[k] = stage; }

int CDownConvert::SetDataRate(float inRate, float maxBandwidth) {
    if (!usableRates(inRate, maxBandwidth, "CDownConvert::SetDataRate")) return -1;
    if (m_built && inRate == m_inRate && maxBandwidth == m_maxBandwidth)
        return clampToInteger<int>(m_outRate);
    m_inRate = inRate;
    m_maxBandwidth = maxBandwidth;
    m_built = true;
    DeleteFilters();
    float rate = inRate;
    const double bw = maxBandwidth;
    int k = 0;
    while (k < kMaxStages && static_cast<double>(rate) > bw / kLastRatio && rate > 16384.0f) {
        int taps = 51;
        for (const StageRow& row : kRows) {
            if (static_cast<double>(rate) >= bw / row.t) {
                taps = row.taps;
                break;
            }
        }
        CDec2* stage;
        if (taps == 4) {
            stage = new CCicN3DecimateBy2();
        } else if (taps == 11) {
            stage = new CHalfBand11TapDecimateBy2();
        } else {
            stage = new CHalfBandDecimateBy2(taps);
            // The first generic halfband stage bounds the block: behind k
            // stages it sees a 2^k-th of each input block (rounded down by
            // the odd sample that an earlier stage holds back).
            if (m_maxInput == -1) m_maxInput = kMaxHalfbandInput << k;
        }
        addStage(k, stage);
        k++;
        rate = rate * 0.5f;
    }
    m_outRate = rate;
    SetFrequency(m_ncoFreq);
    return clampToInteger<int>(m_outRate);
}

float CDownConvert::SetDataRateSimple(float inRate, float maxBandwidth) {
    if (!usableRates(inRate, maxBandwidth, "CDownConvert::SetDataRateSimple")) return -1.0f;
    if (m_built && inRate == m_inRate && maxBandwidth == m_maxBandwidth) return m_outRate;
    m_inRate = inRate;
    m_maxBandwidth = maxBandwidth;
    m_built = true;
    DeleteFilters();
    m_maxInput = kMaxHalfbandInput;
    float rate = inRate;
    int k = 0;
    while (rate > 100000.0f && rate > 2.0f * maxBandwidth && k < kMaxStages) {
        addStage(k, new CHalfBandDecimateBy2(51));
        k++;
        rate = rate * 0.5f;
    }
    m_outRate = rate;
    SetFrequency(m_ncoFreq);
    return m_outRate;
}

void CDownConvert::SetFrequency(float offsetHz) {
    if (!std::isfinite(offsetHz)) {
        fprintf(stderr, "CDownConvert::SetFrequency: the frequency must be a finite number (%g)\n",
                static_cast<double>(offsetHz));
        return;
    }
    m_ncoFreq = offsetHz;
    m_phaseInc = static_cast<float>(static_cast<double>(offsetHz) * 6.283185307179586 /
                                    static_cast<double>(m_inRate));
    m_nco.setIncrement({std::cos(m_phaseInc), std::sin(m_phaseInc)});
}

int CDownConvert::ProcessData(int n, TYPECPX* in, TYPECPX* out) {
    if (n < 1 || in == nullptr || out == nullptr) return 0;
    if (m_maxInput != -1 && n > m_maxInput) {
        fprintf(stderr, "ERROR REDUCE BUFF LENGTH %s(%d)\n", "int CDownConvert::ProcessData(int, TYPECPX*, TYPECPX*)",
                n);
        fflush(stderr);
        return 0;
    }
    m_nco.mixAdvanced(in, static_cast<uint32_t>(n));
    for (int k = 0; k < kMaxStages && m_stages[k] != nullptr; k++) {
        n = m_stages[k]->DecBy2(n, in, in);
        if (n < 1) return n;
    }
    if (out != in) std::memmove(out, in, sizeof(TYPECPX) * n);
    return n;
}

int CDownConvert::GetStageCount() const {
    int k = 0;
    while (k < kMaxStages && m_stages[k] != nullptr) k++;
    return k;
}

int CDownConvert::GetStageTaps(int k) const {
    if (k < 0 || k >= kMaxStages || m_stages[k] == nullptr) return -1;
    return m_stages[k]->TapCount();
}
