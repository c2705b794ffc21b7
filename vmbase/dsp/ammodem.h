// Amplitude modulation (double sideband with carrier, upper or lower
// sideband) over two liquid-dsp ampmodem objects of the same settings, one
// for each direction. Only configure makes them, both at once; a refused
// configure leaves the modem as it was. A plain single-threaded object: an
// owner that shares it across threads holds the lock around every call
// (LockedShare).
#pragma once
#include <cstdint>

#include "dsp/analogdemodulator.h"
#include "dsp/analogmodulator.h"

struct ampmodem_s;

class AmModem : public AnalogDemodulator, public AnalogModulator {
public:
    enum Type : uint32_t { DSB = 0, USB = 1, LSB = 2 };

    AmModem() = default;
    ~AmModem() override;
    AmModem(const AmModem&) = delete;
    AmModem& operator=(const AmModem&) = delete;

    static bool validIndex(double index) { return index > 0.0 && index <= 1.0; }

    // False (nothing changed) for an index outside (0, 1], a type that is
    // none of the three, or when the library refuses.
    bool configure(float index, uint32_t type, bool suppressedCarrier);
    bool isConfigured() const { return m_mod && m_dem; }
    float index() const { return m_index; }
    uint32_t type() const { return m_type; }

    // A new one-channel block (id 0, the input's rate, centre 0, timestamp
    // now); null when not configured or when it cannot be had.
    CpxBlock* modulate(const FloatBlock* in);
    // Null when not configured or when it cannot be had.
    FloatBlock* demodulate(const CpxBlock* in) override;
    void demodulateInPlace(TYPECPX* samples, int n) override;
    void modulateInPlace(TYPECPX* samples, uint32_t n) override;

private:
    void destroy();

    float m_index = 0.6f;
    uint32_t m_type = USB;
    ampmodem_s* m_mod = nullptr;
    ampmodem_s* m_dem = nullptr;
};
