// Narrow-band FM over liquid-dsp's freqmod and freqdem objects. The
// modulation index (kf) must lie in (0, 1]; an index outside is refused
// before the library sees it. The objects are made on first use with the
// current index, or anew by a configure. A plain single-threaded object: an
// owner that shares it across threads (a script class and the DDCs it was
// given to) holds the lock around every call (LockedShare).
#pragma once
#include "dsp/analogdemodulator.h"

struct freqmod_s;
struct freqdem_s;

class NbfmModem : public AnalogDemodulator {
public:
    static constexpr float kDefaultIndex = 0.2604166567325592f;
    // Output magnitude of the modulator.
    static constexpr double kModulatorGain = 0.8;

    NbfmModem() = default;
    ~NbfmModem() override;
    NbfmModem(const NbfmModem&) = delete;
    NbfmModem& operator=(const NbfmModem&) = delete;

    static bool validIndex(double index) { return index > 0.0 && index <= 1.0; }

    // Replaces both objects with new ones of this index. False (nothing
    // changed) for an index outside (0, 1] or when the library refuses.
    bool configure(float index);
    float index() const { return m_index; }

    // A new one-channel block of the FM signal of `in` (magnitude 0.8, a new
    // block number, the input's rate, centre 0, timestamp now); null when it
    // cannot be had.
    CpxBlock* modulate(const FloatBlock* in);
    FloatBlock* demodulate(const CpxBlock* in) override;
    // Only with a demodulator made already: this never makes one.
    void demodulateInPlace(TYPECPX* samples, int n) override;

private:
    bool ensureModulator();
    bool ensureDemodulator();

    float m_index = kDefaultIndex;
    freqmod_s* m_mod = nullptr;
    freqdem_s* m_dem = nullptr;
};
