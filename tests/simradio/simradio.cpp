// simradio: a simulated SoapySDR device for the radio tests.
//
// Registered under the driver name "simradio". Tests load it with
// SOAPY_SDR_PLUGIN_PATH=<build>/tests/simradio and SOAPY_SDR_ROOT set to an
// empty folder, then open it with an argument string such as
//     "driver=simradio,signal=tone,tone_hz=100.2e6,log=/tmp/calls.log"
// Every behaviour is chosen by the device arguments below. Numbers take an
// optional k, M or G suffix. Lists take ',' ';' ':' '|' or spaces between
// items; an argument STRING splits on commas, so there use ';' or ':'
// ("rates=250000;1000000"). Flags are 1/0 (also true/false, yes/no).
// Unknown keys are ignored. A malformed value makes find answer nothing and
// make throw.
//
// Matching and identity
//   driver         must be "simradio" when given (find also answers a query
//                  without driver; make requires driver=simradio).
//   hwkey          hardware key (getHardwareKey), default "SimRadio".
//   hw_serial      the unit's serial, reported as getHardwareInfo()["serial"];
//                  default "SIM0001"; "none": the info has no serial at all.
//   serial_key     the hardware-info key that carries the serial, default
//                  "serial" (for example boardSerialNumber).
//   serial         serial filter, as for real hardware: find answers nothing and
//                  make throws unless it equals the unit's serial.
//                  "serial=none" matches a unit without serial; given without
//                  hw_serial it selects such a unit (same as hw_serial=none).
//   fail_open=1    find answers nothing and make throws.
//   find answers one result: the caller's keys plus driver=simradio,
//   label="<hwkey> <serial>" and serial=<the unit's serial> (when it has one).
//
// Channels and ranges (the same for RX and TX unless said otherwise)
//   channels       number of RX channels, default 1.
//   tx_channels    number of TX channels, default 1 (0: a receiver only).
//   freq_min, freq_max  frequency range, default 1e6 and 6e9; setFrequency
//                  outside it throws. One frequency element, "RF".
//   freq           initial frequency, default 100e6.
//   rates          list of sample rates (listSampleRates), default
//                  250000;1000000;2000000;2400000. getSampleRateRange answers
//                  one single-rate range per listed rate ...
//   rate_min, rate_max  ... or, when either is given, the one range
//                  [rate_min, rate_max] (the missing end taken from the list).
//                  setSampleRate accepts any positive rate.
//   rate           initial sample rate and bandwidth, default 1000000.
//   bw_min, bw_max bandwidth range, default 200000 and 8000000 (setBandwidth
//                  accepts any value >= 0).
//   gain_min, gain_max  overall gain range, default 0 and 50; initial gain
//                  gain_min. Gains are stored as given, not clamped.
//   gains          named gain elements, default LNA;VGA ("none": no elements);
//                  each ranges 0 .. (gain_max - gain_min) / count and starts at 0.
//                  The overall gain and the elements are kept apart: setting one
//                  does not change the others.
//   agc            1 (default): automatic gain mode supported; 0: hasGainMode
//                  is false and setGainMode(true) throws.
//   Antennas: "RX" and "TX" in both directions (defaults RX and TX);
//   another name throws.
//
// Native format and the sample encodings
//   format         RX native stream format: CS16 (full scale 32768, default),
//                  CF32 (full scale 1.0) or CU8 (offset binary, full scale 128;
//                  code v stands for (v - 127) / 128, the offset rule the radio
//                  layer applies to unsigned formats). TX native is CS16.
//   readStream delivers CF32, CS16, CU8 or CS8, whatever setupStream asked. A
//   signal value x (fraction of full scale) is first quantised as the native
//   format would hold it, then written:
//     CF32  x (native CS16: s / 32768; native CU8: (v - 127) / 128)
//     CS16  native CS16 or CF32: round(x * 32768), clamped;
//           native CU8: the native codes v = round(x * 128 + 127) in 0..255,
//           so that (v - 127) / 128 is the signal again
//     CU8   round(x * 128 + 127), clamped to 0..255
//     CS8   round(x * 128), clamped to -128..127
//
// Signal (the same on every RX channel; per-channel tuning for the tone)
//   signal         counter (default), tone, fm or zero.
//     counter      k is the device's RX sample index: 0 at the first
//                  activation, then running on across reads, streams and
//                  deactivate/activate. Values are literal, never scaled:
//                  CF32 and CS16:  I = k mod 32768, Q = (k / 32768) mod 32768
//                                  (integers; CF32 holds the same integer as
//                                  a float), so k mod 2^30 = I + 32768 * Q.
//                  CU8 and CS8:    the bytes I = k & 0xFF, Q = (k >> 8) & 0xFF
//                                  (CS8 holds the same bit pattern), so
//                                  k mod 2^16 = I + 256 * Q.
//     counter_reset=1  every activateStream starts k at 0 again.
//     tone         A * exp(+j*2*pi*(tone_hz - f)*t) for a channel tuned to f,
//                  plus complex Gaussian noise; the phase accumulator runs on
//                  across reads, retunes and rate changes. The tone is present
//                  only while |tone_hz - f| < rate / 2.
//       tone_hz    absolute RF frequency of the tone, default 100.1e6.
//       tone_amp   A, fraction of full scale, default 0.5.
//       tone_file  a path: the tone sounds only while the path exists, so a
//                  test switches it on and off by making and removing a file
//                  (the phase runs on meanwhile).
//       noise      complex noise rms (fraction of full scale; each of I and Q
//                  has rms noise / sqrt(2)), default 0.01; 0 for none.
//       seed       noise seed, default 1 (channel c uses seed + 1000003 * c).
//     fm           a carrier frequency-modulated by an audio tone:
//                  A * exp(j*phi(t)) with the instantaneous frequency
//                  dphi/dt / (2*pi) = (fm_hz - f) + fm_dev * cos(2*pi*fm_audio_hz*t)
//                  for a channel tuned to f, plus the noise of the tone signal.
//                  tone_amp (A), tone_file, noise and seed apply as for tone;
//                  both phases run on across reads, retunes and rate changes,
//                  and the carrier is present only while |fm_hz - f| < rate / 2.
//       fm_hz      absolute RF frequency of the carrier, default 100.1e6.
//       fm_dev     peak deviation in Hz, default 2500.
//       fm_audio_hz  frequency of the modulating tone in Hz, default 1000.
//     zero         silence: the value 0 (CU8 native code 127).
//
// Pacing and transfer size
//   pace           fast (default): as fast as asked; realtime: reads and writes
//                  wait until their samples are due at the channel's sample
//                  rate (bounded by the call's time-out, which may then answer
//                  fewer samples or SOAPY_SDR_TIMEOUT).
//   mtu            getStreamMTU, default 65536; readStream answers at most
//                  min(numElems, mtu) samples.
//
// Injected failures. Reads are counted per stream from setupStream (every
// readStream call counts, deactivate/activate does not reset it); the first
// matching rule of this list decides:
//   error_after=N     reads after the Nth answer SOAPY_SDR_STREAM_ERROR.
//   zero_reads=N      reads 1..N answer 0.
//   timeouts=N        the N reads after those answer SOAPY_SDR_TIMEOUT.
//   timeout_every=N   every Nth read answers SOAPY_SDR_TIMEOUT.
//   overflow_every=N  every Nth read answers SOAPY_SDR_OVERFLOW.
//   Failed reads deliver no samples and do not advance the counter.
//   fail_activate=1   activateStream answers SOAPY_SDR_STREAM_ERROR.
//   fail_setup=1      setupStream throws.
//   fail_file=PATH    fail_activate and fail_setup hold only while the path
//                     exists, so a test lets the device work again by
//                     removing a file.
//   fail_setting=K    writeSetting of key K (a list is allowed) throws.
//   refuse_rate=1     setSampleRate throws for every rate;
//   refuse_rate=R     (R > 1) only for the rate R.
//   Calls that throw reach SoapySDR's C API as a failure with the message in
//   SoapySDRDevice_lastError ("simradio: ...").
//   A stream that is not active answers SOAPY_SDR_STREAM_ERROR to reads and
//   writes.
//
// Call log
//   log=PATH       every call below appends one line to PATH as it arrives
//                  (open, append, close per line), before it is checked, so
//                  refused calls are logged too. <D> is RX or TX, <c> the
//                  channel, values are integers when integral ("%.0f"), else
//                  up to 15 significant digits:
//                    open <hwkey> <serial|none>     (device made)
//                    close                          (device destroyed)
//                    setFrequency <D> <c> <Hz>
//                    setFrequency <D> <c> <name> <Hz>
//                    setSampleRate <D> <c> <Hz>
//                    setBandwidth <D> <c> <Hz>
//                    setGain <D> <c> <dB>
//                    setGain <D> <c> <element> <dB>
//                    setGainMode <D> <c> <1|0>
//                    setAntenna <D> <c> <name>
//                    writeSetting <key> <value>
//                    writeSetting <D> <c> <key> <value>
//                    setupStream <D> <format> [<c>,...] [<key=value,...>]
//                                (no channel list means [0])
//                    activateStream <D>
//                    deactivateStream <D>
//                    closeStream <D>
//
// Transmit
//   TX streams take CS16 only. writeStream appends the samples (interleaved
//   int16 little-endian I/Q) to
//   tx_file=PATH   (opened for append at setupStream; without it the samples
//                  are dropped) and answers the number taken.
//   tx_partial=1   each writeStream takes only (numElems + 1) / 2 samples, so
//                  callers must complete partial writes.
//
// All state is guarded by one mutex: settings may come from any thread while
// another one reads the stream.

#include "simradioconfig.h"
#include "simradiodevice.h"

#include <SoapySDR/Modules.hpp>
#include <SoapySDR/Registry.hpp>

#include <stdexcept>

namespace {

using simradio::SimRadioConfig;

// Why the arguments select no unit; empty when they do.
std::string mismatch(const SoapySDR::Kwargs &args, bool needDriver, SimRadioConfig &cfg)
{
    auto drv = args.find("driver");
    if (drv == args.end() ? needDriver : drv->second != "simradio") return "driver is not simradio";
    try {
        cfg = simradio::parseConfig(args);
    } catch (const std::exception &e) {
        return e.what();
    }
    if (cfg.failOpen) return "opening refused (fail_open)";
    if (!simradio::serialMatches(cfg)) return "no unit with serial " + cfg.serialFilter;
    return std::string();
}

SoapySDR::KwargsList findSimRadio(const SoapySDR::Kwargs &args)
{
    SimRadioConfig cfg;
    if (!mismatch(args, false, cfg).empty()) return {};
    SoapySDR::Kwargs result = args;
    result["driver"] = "simradio";
    if (!cfg.hwSerial.empty()) result["serial"] = cfg.hwSerial;
    result["label"] = cfg.hwKey + " " + (cfg.hwSerial.empty() ? std::string("(no serial)") : cfg.hwSerial);
    return {result};
}

SoapySDR::Device *makeSimRadio(const SoapySDR::Kwargs &args)
{
    SimRadioConfig cfg;
    const std::string why = mismatch(args, true, cfg);
    if (!why.empty()) throw std::runtime_error("simradio: " + why);
    return new simradio::SimRadioDevice(cfg);
}

SoapySDR::Registry registerSimRadio("simradio", &findSimRadio, &makeSimRadio, SOAPY_SDR_ABI_VERSION);
SoapySDR::ModuleVersion registerSimRadioVersion("1.0.0");

}  // namespace
