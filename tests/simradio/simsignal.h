// Sample source of the simulated radio: counter, tone or FM carrier with
// noise, or silence, written in any of the supported stream formats.
#pragma once

#include "simradioconfig.h"

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace simradio {

class SimSignal {
public:
    SimSignal(const SimRadioConfig &cfg, size_t channels);

    // Writes n samples of channel ch in format fmt to out. k0 is the device
    // sample index of the first one (counter signal); centreHz and rateHz are
    // the channel's current tuning (tone signal, whose phase runs on).
    void generate(size_t ch, uint64_t k0, double centreHz, double rateHz, size_t n,
                  SampleFormat fmt, void *out);

    // Encodes one sample given as a fraction of full scale. The native format
    // decides the quantisation and the meaning of CS16 values (see simradio.cpp).
    static void encode(std::complex<double> x, SampleFormat native, SampleFormat fmt,
                       void *out, size_t i);

private:
    struct ChannelState {
        double phase = 0;       // radians, kept in [-pi, pi)
        double audioPhase = 0;  // fm: phase of the modulating tone, radians in [-pi, pi)
        std::mt19937_64 rng;
        std::normal_distribution<double> gauss{0.0, 1.0};
    };

    const SimRadioConfig &cfg_;
    std::vector<ChannelState> chans_;
};

}  // namespace simradio
