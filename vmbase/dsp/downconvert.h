// Down-converter: moves a chosen frequency of a complex sample stream to 0 Hz
// with an oscillator and lowers the rate by a chain of decimate-by-2 stages,
// each the cheapest filter whose pass band still covers the wanted bandwidth
// at the rate that the stage sees. Works in place; the oscillator phase and
// every stage's history run on from call to call, so consecutive blocks form
// one stream. A block of odd length leaves its last sample in the stage that
// could not pair it; the next call starts with it, so the decimation phase
// never moves.
#pragma once
#include "dsp/oscillator.h"
#include "sampledata/typecpx.h"

class CDownConvert {
public:
    // Most stages of one chain.
    static constexpr int kMaxStages = 11;
    // Most samples that one generic halfband stage takes per call.
    static constexpr int kMaxHalfbandInput = 65536;

    // One decimate-by-2 stage. May be called in place (in == out). Keeps the
    // history it needs from call to call.
    class CDec2 {
    public:
        virtual ~CDec2() = default;
        // Filters n inputs and writes every output whose input pair is
        // complete; answers the number of outputs (0 or less: none).
        virtual int DecBy2(int n, TYPECPX* in, TYPECPX* out) = 0;
        // The filter's length in input samples (4 for the CIC stage).
        virtual int TapCount() const = 0;
    };

    // Halfband FIR over one of the generic coefficient tables (15 to 51 taps);
    // only the even taps and the centre tap are visited.
    class CHalfBandDecimateBy2 : public CDec2 {
    public:
        // taps: one of halfband::kTapCounts.
        explicit CHalfBandDecimateBy2(int taps);
        ~CHalfBandDecimateBy2() override;
        CHalfBandDecimateBy2(const CHalfBandDecimateBy2&) = delete;
        CHalfBandDecimateBy2& operator=(const CHalfBandDecimateBy2&) = delete;
        int DecBy2(int n, TYPECPX* in, TYPECPX* out) override;
        int TapCount() const override { return m_taps; }

    private:
        int m_taps;
        const float* m_coef;
        // The last tap count - 1 inputs (one more while an odd sample waits),
        // then room for a block of up to kMaxHalfbandInput.
        TYPECPX* m_history;
        int m_pending = 0;
    };

    // Fixed 11-tap halfband filter, its non-zero taps written out.
    class CHalfBand11TapDecimateBy2 : public CDec2 {
    public:
        CHalfBand11TapDecimateBy2() = default;
        int DecBy2(int n, TYPECPX* in, TYPECPX* out) override;
        int TapCount() const override { return 11; }

        static constexpr float H0 = 0.0060431030578911304f;
        static constexpr float H2 = -0.04937251657247543f;
        static constexpr float H4 = 0.2933294475078583f;
        static constexpr float H5 = 0.5f;
        static constexpr float H6 = H4;
        static constexpr float H8 = H2;
        static constexpr float H10 = H0;

    private:
        // Ten samples of history, one more while an odd sample waits.
        TYPECPX m_history[11] = {};
        int m_pending = 0;
    };

    // Third-order CIC decimator: (1, 3, 3, 1) / 8 over each input pair and
    // the pair before it.
    class CCicN3DecimateBy2 : public CDec2 {
    public:
        CCicN3DecimateBy2() = default;
        int DecBy2(int n, TYPECPX* in, TYPECPX* out) override;
        int TapCount() const override { return 4; }

    private:
        // The previous pair (first, second), then an odd sample that waits.
        TYPECPX m_history[3] = {};
        int m_pending = 0;
    };

    CDownConvert();
    virtual ~CDownConvert();
    CDownConvert(const CDownConvert&) = delete;
    CDownConvert& operator=(const CDownConvert&) = delete;

    // Destroys every stage (last first) and lifts the input limit.
    void DeleteFilters();
    // Builds the chain for an input rate and a wanted bandwidth (both Hz);
    // answers the output rate truncated toward zero. The same pair as the
    // last build keeps the chain and its histories. A rate or bandwidth that
    // is not a finite number above 0 builds no chain and answers -1.
    int SetDataRate(float inRate, float maxBandwidth);
    // Another way of building the chain, with 51-tap stages only.
    float SetDataRateSimple(float inRate, float maxBandwidth);
    // The oscillator frequency in Hz: the negated frequency of the signal to
    // bring to 0 Hz. Phase-continuous. A value that is not finite is refused.
    void SetFrequency(float offsetHz);
    // Longest block that one ProcessData call accepts; -1: no limit.
    int GetMaxInputLength() const { return m_maxInput; }
    // Mixes and decimates n samples (in is overwritten); answers the number
    // of outputs written to out (0 or less: none). A block longer than the
    // maximum input is refused whole: 0, nothing changes.
    int ProcessData(int n, TYPECPX* in, TYPECPX* out);

    float GetOutputRate() const { return m_outRate; }
    float GetInputRate() const { return m_inRate; }
    float GetFrequency() const { return m_ncoFreq; }
    // Number of stages in the chain, and the tap count of stage k (-1 past
    // the end).
    int GetStageCount() const;
    int GetStageTaps(int k) const;

private:
    void addStage(int k, CDec2* stage);

    float m_outRate = 0.0f;
    float m_ncoFreq = 0.0f;
    float m_phaseInc = 0.0f;
    float m_inRate = 100000.0f;
    float m_maxBandwidth = 10000.0f;
    // The renormalised oscillator, advanced before each sample is mixed.
    Oscillator m_nco{Oscillator::Gain::SingleSumDoubleDifference};
    CDec2* m_stages[kMaxStages] = {};
    int m_maxInput = -1;
    bool m_built = false;
};
