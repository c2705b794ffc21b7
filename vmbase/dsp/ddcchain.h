// The down-converter chain of a "DDC": the oscillator and decimate-by-2
// stages of CDownConvert, then (when their rate is not the output rate) the
// band filter to +-output rate / 2 and the fractional resampler to the
// output rate, then an optional squelch, demodulator and AGC. Configured
// once per pair of rates; processing allocates nothing. Input is gathered
// in the chain's own buffer until a run is due (every stage then gets a run
// longer than its filter; without a stage every write is due at once), and
// each run leaves its outputs in the chain's output buffer.
//
// A plain single-threaded object: its owner serialises every call. The
// demodulator is shared with others (its script object, other chains) and
// is called under its share's lock.
#pragma once
#include <string>

#include "base/lockedshare.h"
#include "dsp/agc.h"
#include "dsp/analogdemodulator.h"
#include "dsp/downconvert.h"
#include "dsp/fastfir.h"
#include "dsp/fractresampler.h"
#include "sampledata/typecpx.h"

class DdcChain {
public:
    // The most input samples one run takes (also the chunk when the
    // down-converter sets no limit).
    static constexpr int kDefaultChunk = 262144;

    // label: what the chain's messages name it by.
    explicit DdcChain(std::string label = "DDC") : m_label(std::move(label)) {}
    ~DdcChain();
    DdcChain(const DdcChain&) = delete;
    DdcChain& operator=(const DdcChain&) = delete;

    // Builds the chain for the rates (Hz) with the oscillator at
    // oscillatorHz (the negated frequency to bring to 0 Hz); the held input
    // is dropped. False (not configured, nothing runs) for rates of at most
    // 1 Hz, an output rate above the down-converted rate (a line on
    // standard error), or when the stages or buffers cannot be had.
    bool configure(float inRate, float outRate, float oscillatorHz);
    bool isConfigured() const { return m_configured; }
    // Retunes the oscillator, phase-continuously.
    void setFrequency(float oscillatorHz) { m_downConvert.SetFrequency(oscillatorHz); }
    // A run whose level (measureLevel, after the band filter) lies below
    // levelDb yields nothing while the squelch is on.
    void setSquelch(bool on, float levelDb) {
        m_squelchOn = on;
        m_squelchLevel = levelDb;
    }
    void setAgc(bool on) { m_agcOn = on; }
    // Each output becomes (y, y), y its demodulated value; an empty share:
    // no demodulation.
    void setDemodulator(LockedShare<AnalogDemodulator> demodulator) { m_demodulator = std::move(demodulator); }

    // Gathering: room() samples may be written at inputEnd(), then
    // commit(n) takes n of them. A run is due once a full run is held.
    int room() const { return m_chunkLen - m_held; }
    TYPECPX* inputEnd() { return m_in + m_held; }
    void commit(int n) { m_held += n; }
    bool runDue() const { return m_configured && m_held >= m_minRun; }
    // Runs the held input through the chain; answers the number of outputs
    // left at output() (0: none, the filter still gathering or the
    // squelch closed). The held input is consumed either way.
    int run();
    const TYPECPX* output() const { return m_output; }

    float inputRate() const { return m_inRate; }
    float downConvertedRate() const { return m_dcRate; }
    float outputRate() const { return m_outRate; }
    int chunkLength() const { return m_chunkLen; }
    int minRun() const { return m_minRun; }
    bool filtersAndResamples() const { return m_filterAndResample; }
    const CDownConvert& downConverter() const { return m_downConvert; }
    const CFastFIR& bandFilter() const { return m_fir; }

    // Level in dB of n samples (a complex tone of amplitude 1: 9.03 dB);
    // minus infinity for n < 1 or silence.
    static float measureLevel(const TYPECPX* samples, int n);

private:
    void freeBuffers();

    std::string m_label;
    float m_inRate = 0.0f;
    float m_dcRate = 0.0f;
    float m_outRate = 0.0f;
    int m_chunkLen = 0;
    int m_minRun = 1;
    int m_held = 0;
    bool m_configured = false;
    bool m_filterAndResample = false;
    bool m_squelchOn = false;
    float m_squelchLevel = 0.0f;
    bool m_agcOn = false;
    CDownConvert m_downConvert;
    CFastFIR m_fir;
    CFractResampler m_resampler;
    CAgc m_agc;
    LockedShare<AnalogDemodulator> m_demodulator;
    TYPECPX* m_in = nullptr;      // the gathered input (mixed and decimated in place)
    TYPECPX* m_dc = nullptr;      // the down-converter's output
    TYPECPX* m_filter = nullptr;  // the band filter's output
    TYPECPX* m_resampled = nullptr;
    uint32_t m_resampledCapacity = 0;
    const TYPECPX* m_output = nullptr;
};
