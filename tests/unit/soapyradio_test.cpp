// The SoapySDR receiver against the test radio, through the real library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "radio/radiodevicefactory.h"
#include "radio/soapyradio.h"
#include "radio/streamcontrol.h"
#include "radiotestsupport.h"

namespace {

// Pairs a newly constructed radio with everything it printed on standard output and standard error
// while it was being built, so tests can compare its start-up report.
struct Opened {
    SoapyRadio* radio;
    std::string out, err;
    ~Opened() {
        // A valid radio belongs to the registry; an invalid one to its opener.
        if (radio && !radio->isValid()) delete radio;
    }
};

// Output is captured only around the constructor, and the factory singleton is created first so
// that its output stays out of the capture. The radio pointer is stored only after both captures
// have been read back.
std::unique_ptr<Opened> open_radio(const std::string& query, const char* settings = nullptr,
                                   const char* name = nullptr) {
    RadioDeviceFactory::instance();  // its start-up line is not the radio's
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SoapyRadio* r = new SoapyRadio(query.c_str(), settings, name);
    auto o = std::make_unique<Opened>();
    o->out = testing::internal::GetCapturedStdout();
    o->err = testing::internal::GetCapturedStderr();
    o->radio = r;
    return o;
}

// The call logs of the units, in a folder removed when the program ends.
std::string log_path(const std::string& tag) {
    // As a function-local static, the folder is made on the first call and shared by every tag.
    static TempDir logs;
    return logs.path(tag + ".log");
}

// The serial of the unit that query() last made for a tag. Opened units stay
// registered, so every query names a unit of its own.
std::map<std::string, std::string> g_serials;
// operator[] inserts an empty serial for a tag that query() never saw, so such a tag yields a
// query with an empty hw_serial.
const std::string& serial(const std::string& tag) { return g_serials[tag]; }

std::string unit_query(const std::string& tag, const std::string& extra) {
    // The old log is deleted first, so log_lines sees only the calls of the unit opened with this
    // query.
    std::remove(log_path(tag).c_str());
    // For tag SET2 with extra "fail_setting=refused" the result is
    // "driver=simradio,hw_serial=<serial>,log=<folder>/SET2.log,fail_setting=refused". An empty
    // extra adds no trailing comma.
    return "driver=simradio,hw_serial=" + serial(tag) + ",log=" + log_path(tag) + (extra.empty() ? "" : "," + extra);
}

// A query for a fresh unit (the library shares handles of equal queries).
std::string query(const std::string& tag, const std::string& extra = "") {
    // A new serial makes the query differ from every earlier one, so the library opens a separate
    // unit.
    g_serials[tag] = uniqueName(tag);
    return unit_query(tag, extra);
}

// A query for the unit that query() made last for the tag.
std::string same_unit_query(const std::string& tag) { return unit_query(tag, ""); }

std::vector<std::string> log_lines(const std::string& tag) {
    std::vector<std::string> lines;
    std::ifstream in(log_path(tag));
    // A missing log file gives an empty list, because the first getline fails.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The lines appear in this order (others may lie between them).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
    // Greedy subsequence match: j moves on only when the next wanted line is seen. So want {A, C}
    // matches lines A, B, C but not C, A, and an empty want always matches.
    size_t j = 0;
    for (const std::string& l : lines)
        if (j < want.size() && l == want[j]) j++;
    return j == want.size();
}

size_t count_lines(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    // The compare over the first prefix.size() characters is zero only when the line starts with
    // the prefix, and a shorter line never matches. The bool adds 0 or 1.
    for (const std::string& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// Reaches into SoapyRadio's device lock and active control queue to act out a running stream, so
// the setters' streaming path can be tested without streaming samples.
class TestRadio : public SoapyRadio {
public:
    using SoapyRadio::SoapyRadio;
    // Plays a running stream: a thread of its own holds the device lock with
    // `q` as the stream's control queue, until stopStreaming.
    void startStreaming(StreamControlQueue* q) {
        // held is local and captured by reference. Waiting on its future keeps it alive until the
        // thread has set it, and it ensures the lock is already held when startStreaming returns.
        std::promise<void> held;
        m_holder = std::thread([this, q, &held] {
            DeviceLock lock(m_deviceLock);
            m_activeControl = q;
            held.set_value();
            m_release.get_future().wait();
            // The queue is cleared while the lock is still held, before the guard releases it.
            m_activeControl = nullptr;
        });
        held.get_future().wait();
    }
    void stopStreaming() {
        // m_release is a promise that can be fulfilled only once, so each TestRadio can start and
        // stop streaming just once.
        m_release.set_value();
        m_holder.join();
    }

private:
    std::thread m_holder;
    std::promise<void> m_release;
};

}  // namespace

TEST(SoapyRadioOpen, NoSuchDevice) {
    // The three queries fail differently: the sim unit refuses to open, no such driver exists, and
    // no unit has that serial.
    for (const char* q : {"driver=simradio,fail_open=1", "driver=nosuchdriver", "driver=simradio,serial=absent"}) {
        auto o = open_radio(q);
        EXPECT_FALSE(o->radio->isValid()) << q;
        EXPECT_EQ(o->out.find("Found"), std::string::npos) << q;
        // On an invalid radio the calls tried here answer zero, null or false.
        EXPECT_EQ(o->radio->getGain(), 0.0);
        EXPECT_EQ(o->radio->capture(10), nullptr);
        EXPECT_EQ(o->radio->setRxCenterFreq(100000000), 0);
        EXPECT_FALSE(o->radio->setRxSampleRate(1000000));
    }
}

TEST(SoapyRadioOpen, IdentityRangesAndDefaults) {
    auto o = open_radio(query("OPEN1"));
    SoapyRadio* r = o->radio;
    ASSERT_TRUE(r->isValid());
    // Standard error carries only the unit's hardware information, here its serial followed by a
    // space.
    EXPECT_EQ(o->err, "serial=" + serial("OPEN1") + " \n");
    // The start-up report is compared in full, including trailing spaces, so any change in its
    // wording or spacing fails this test.
    EXPECT_EQ(o->out,
              "Found 1 frequencies: RF \n"
              "Found 1 frequency range(s): 1000000 - 6000000000 (step 0) \n"
              "Found 4 sample rate range(s): 250000 1000000 2000000 \n"
              "Found 1 bandwidth range(s): 200000 - 8000000 (step 0) \n"
              "Found current bandwidth 2000000\n"
              "Found native stream format: CS16 (full scale: 32768.0)\n"
              "Using convertion factors : (native-0.000000)/32768.000000 \n");
    // The registry key joins the hardware name and the serial with a colon.
    const std::string key = "SimRadio:" + serial("OPEN1");
    EXPECT_EQ(r->getKey(), key);
    EXPECT_STREQ(r->getHardwareName(), "SimRadio");
    EXPECT_EQ(r->getSerial(), serial("OPEN1"));
    // findDevice returns a handle to the very object that open_radio created.
    EXPECT_EQ(RadioDeviceFactory::instance().findDevice(key.c_str()).get(), r);
    EXPECT_EQ(r->getMinRxFreq(), 1000000);
    EXPECT_EQ(r->getMaxRxFreq(), 6000000000LL);
    EXPECT_EQ(r->getMinGain(0), 0.0);
    EXPECT_EQ(r->getMaxGain(0), 50.0);
    // The defaults checked here are gain 40, a 2 MHz sample rate and a 100 MHz centre frequency.
    EXPECT_DOUBLE_EQ(r->getGain(), 40.0);
    EXPECT_EQ(r->getRxSampleRate(), 2000000u);
    EXPECT_EQ(r->getRxCenterFreq(), 100000000);
    EXPECT_FLOAT_EQ(r->getFullScale(), 32768.0f);
    EXPECT_EQ(r->getNativeOffset(), 0.0);
    EXPECT_TRUE(r->hasTX());
    // During open, the bandwidth is set to match the sample rate, and the gain mode is set before
    // the gain.
    EXPECT_TRUE(in_order(log_lines("OPEN1"), {"open SimRadio " + serial("OPEN1"), "setSampleRate RX 0 2000000",
                                               "setBandwidth RX 0 2000000", "setGainMode RX 0 0",
                                               "setGain RX 0 40"}));
}

TEST(SoapyRadioOpen, DefaultSampleRateFromRanges) {
    // Each case describes the unit's rate ranges and names the one setSampleRate call that open
    // must log. In RATE3 and RATE4 that call asks for 0, and the unit then reports its own rate=
    // value.
    struct Case {
        const char* tag;
        const char* args;
        const char* asked;
        uint64_t after;  // what the device then reports
    } cases[] = {
        {"RATE1", "rate_min=900001,rate_max=3200000", "setSampleRate RX 0 1000000", 1000000},
        {"RATE2", "rates=250000;1024000;2048000", "setSampleRate RX 0 1024000", 1024000},
        {"RATE3", "rate_min=0,rate_max=61440000,rate=1500000", "setSampleRate RX 0 0", 1500000},
        {"RATE4", "rates=250000;500000,rate=500000", "setSampleRate RX 0 0", 500000},
    };
    for (const Case& c : cases) {
        auto o = open_radio(query(c.tag, c.args));
        ASSERT_TRUE(o->radio->isValid()) << c.tag;
        std::vector<std::string> lines = log_lines(c.tag);
        // Exactly one rate is set during open, so no second attempt follows the first.
        ASSERT_EQ(count_lines(lines, "setSampleRate"), 1u) << c.tag;
        EXPECT_TRUE(in_order(lines, {c.asked})) << c.tag;
        EXPECT_EQ(o->radio->getRxSampleRate(), c.after) << c.tag;
    }
}

// From the cases: CU8 has full scale 128 with offset 127; CS16 gets offset 127 only with hwkey
// R820T; CF32 has full scale 1 with no offset.
TEST(SoapyRadioOpen, NativeFormatOffset) {
    struct Case {
        const char* tag;
        const char* args;
        float fullScale;
        double offset;
    } cases[] = {
        {"FMT1", "format=CU8", 128.0f, 127.0},
        {"FMT2", "format=CS16,hwkey=R820T", 32768.0f, 127.0},
        {"FMT3", "format=CS16", 32768.0f, 0.0},
        {"FMT4", "format=CF32", 1.0f, 0.0},
    };
    for (const Case& c : cases) {
        auto o = open_radio(query(c.tag, c.args));
        ASSERT_TRUE(o->radio->isValid()) << c.tag;
        EXPECT_FLOAT_EQ(o->radio->getFullScale(), c.fullScale) << c.tag;
        EXPECT_EQ(o->radio->getNativeOffset(), c.offset) << c.tag;
    }
}

TEST(SoapyRadioOpen, SerialAndKey) {
    const std::string noSerial = uniqueName("NoSerialRadio");
    auto none = open_radio("driver=simradio,hwkey=" + noSerial + ",hw_serial=none");
    ASSERT_TRUE(none->radio->isValid());
    // A unit with hw_serial=none gets the serial 0001, and its key becomes hwkey:0001.
    EXPECT_STREQ(none->radio->getSerial(), "0001");
    EXPECT_EQ(none->radio->getKey(), noSerial + ":0001");
    // With no serial, the hardware information is a bare newline.
    EXPECT_EQ(none->err, "\n");

    const std::string boardSerial = uniqueName("B77");
    auto board =
        open_radio("driver=simradio,hwkey=BoardRadio,hw_serial=" + boardSerial + ",serial_key=boardSerialNumber");
    // With serial_key=boardSerialNumber, getSerial gives back the value passed as hw_serial.
    ASSERT_TRUE(board->radio->isValid());
    EXPECT_EQ(board->radio->getSerial(), boardSerial);

    const std::string name = uniqueName("rx-named");
    // A non-null name replaces the hardware-derived key in the registry.
    auto named = open_radio(query("NAMED1"), nullptr, name.c_str());
    ASSERT_TRUE(named->radio->isValid());
    EXPECT_EQ(named->radio->getKey(), name);
    EXPECT_EQ(RadioDeviceFactory::instance().findDevice(name.c_str()).get(), named->radio);

    const std::string hwkey = uniqueName("EmptyNameRadio");
    auto empty = open_radio("driver=simradio,hwkey=" + hwkey + ",hw_serial=E1", nullptr, "");
    // An empty name gives the hwkey alone as the key, without the ":E1" serial suffix.
    ASSERT_TRUE(empty->radio->isValid());
    EXPECT_EQ(empty->radio->getKey(), hwkey);
}

TEST(SoapyRadioOpen, AlreadyRegisteredGivesTheRegisteredDevice) {
    auto first = open_radio(query("DUP1"));
    ASSERT_TRUE(first->radio->isValid());
    // Reopening the same unit builds the same key. That key is already registered, so the new
    // radio stays invalid and the registry keeps the first one.
    auto again = open_radio(same_unit_query("DUP1"));
    EXPECT_FALSE(again->radio->isValid());
    EXPECT_EQ(again->out, "");  // only the hardware information is printed
    EXPECT_EQ(again->err, "serial=" + serial("DUP1") + " \n");
    // The invalid radio still knows its key, and that key leads to the first radio.
    EXPECT_EQ(RadioDeviceFactory::instance().findDevice(again->radio->getKey()).get(), first->radio);

    // A name that is registered already names that device, whatever the query.
    const std::string name = uniqueName("rx-dup");
    auto named = open_radio(query("DUP2"), nullptr, name.c_str());
    ASSERT_TRUE(named->radio->isValid());
    auto other = open_radio(query("DUP3"), nullptr, name.c_str());
    EXPECT_FALSE(other->radio->isValid());
    EXPECT_EQ(other->radio->getKey(), name);
    EXPECT_EQ(RadioDeviceFactory::instance().findDevice(other->radio->getKey()).get(), named->radio);
    // Its handle was given back at once: the unit was opened and closed.
    EXPECT_TRUE(in_order(log_lines("DUP3"), {"open SimRadio " + serial("DUP3"), "close"}));
}

TEST(SoapyRadioOpen, Settings) {
    // Settings are comma-separated key=value pairs and are reported on stdout in the order given;
    // the bandwidth value 1.5M reaches the device as 1500000.
    auto o = open_radio(query("SET1"), "antenna=RX,bandwidth=1.5M,lna_mode=2");
    ASSERT_TRUE(o->radio->isValid());
    EXPECT_NE(o->out.find("Setting antenna to RX\nSetting bandwidth to 1.5M\nSetting lna_mode to 2\n"),
              std::string::npos);
    EXPECT_TRUE(in_order(log_lines("SET1"),
                         {"setAntenna RX 0 RX", "setBandwidth RX 0 1500000", "writeSetting lna_mode 2"}));

    // A malformed number is reported and skipped; the other settings still apply.
    auto bad = open_radio(query("SET2", "fail_setting=refused"), "bandwidth=abc,refused=1,antenna=XX,other=3");
    ASSERT_TRUE(bad->radio->isValid());
    // The bad number goes to standard error, while the refused setting and the unknown antenna are
    // warnings on standard output.
    EXPECT_NE(bad->err.find("-t bandwidth= invalid number argument (abc)\n"), std::string::npos);
    EXPECT_NE(bad->out.find("WARNING: sdr setting failed: simradio: setting refused refused (fail_setting)\n"),
              std::string::npos);
    EXPECT_NE(bad->out.find("WARNING: Antenna setting failed: simradio: no antenna XX\n"), std::string::npos);
    std::vector<std::string> lines = log_lines("SET2");
    EXPECT_EQ(count_lines(lines, "setBandwidth"), 1u);  // only the default one
    // The library hands the pairs over sorted by key.
    EXPECT_TRUE(in_order(lines, {"setAntenna RX 0 XX", "writeSetting other 3", "writeSetting refused 1"}));
}

TEST(SoapyRadioSetters, DirectPaths) {
    auto o = open_radio(query("SETR1", "refuse_rate=250000"));
    SoapyRadio* r = o->radio;
    ASSERT_TRUE(r->isValid());
    // Comparing setSampleRate counts before and after shows whether a call reached the device.
    size_t before = count_lines(log_lines("SETR1"), "setSampleRate");
    EXPECT_TRUE(r->setRxSampleRate(2000000));  // the current rate: no device call
    EXPECT_EQ(count_lines(log_lines("SETR1"), "setSampleRate"), before);
    // A changed rate also sets the bandwidth to that same value.
    EXPECT_TRUE(r->setRxSampleRate(1000000));
    EXPECT_EQ(r->getRxSampleRate(), 1000000u);
    EXPECT_TRUE(in_order(log_lines("SETR1"), {"setSampleRate RX 0 1000000", "setBandwidth RX 0 1000000"}));
    testing::internal::CaptureStderr();
    // The refused rate answers false and keeps the 1 MHz rate. The 7 GHz frequency, above the
    // unit's 6 GHz maximum, is refused as well.
    EXPECT_FALSE(r->setRxSampleRate(250000));
    EXPECT_FALSE(r->setRxCenterFreq(7000000000LL));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: set Rx samplerate failed: simradio: sample rate 250000 refused"), std::string::npos);
    EXPECT_NE(err.find("virtual int SoapyRadio::setRxCenterFreq(int64_t)() Error setting Soapy RX freq\n"),
              std::string::npos);
    EXPECT_EQ(r->getRxSampleRate(), 1000000u);
    // A frequency of 0 answers 0, and a successful tune answers 1.
    EXPECT_EQ(r->setRxCenterFreq(0), 0);
    EXPECT_EQ(r->setRxCenterFreq(433920000), 1);
    EXPECT_EQ(r->getRxCenterFreq(), 433920000);
    // setGain answers the gain that was applied.
    EXPECT_DOUBLE_EQ(r->setGain(0, 12.5), 12.5);
    EXPECT_DOUBLE_EQ(r->getGain(), 12.5);
    EXPECT_TRUE(in_order(log_lines("SETR1"), {"setFrequency RX 0 433920000", "setGain RX 0 12.5"}));
}

TEST(SoapyRadioSetters, WhileStreamingThePostsGoToTheStream) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Built directly rather than through open_radio so that the object is a TestRadio; its
    // start-up output is captured and thrown away.
    TestRadio* r = new TestRadio(query("SETR2").c_str(), nullptr, nullptr);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r->isValid());
    StreamControlQueue control("", 10);
    r->startStreaming(&control);
    const size_t before = log_lines("SETR2").size();
    // While the lock is held, a rate change is refused and a frequency of 0 still answers 0. A
    // real frequency and a gain are posted to the control queue, and setGain then answers 1.0
    // instead of the gain.
    EXPECT_FALSE(r->setRxSampleRate(1000000));
    EXPECT_EQ(r->setRxCenterFreq(0), 0);
    EXPECT_EQ(r->setRxCenterFreq(145800000), 1);
    EXPECT_DOUBLE_EQ(r->setGain(1, 20.0), 1.0);
    EXPECT_EQ(log_lines("SETR2").size(), before);  // nothing reached the device
    // Messages come out in posting order, frequency first and then gain; the refused rate posted
    // nothing.
    StreamControlMessage* m = control.tryPop();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flags, STREAM_SET_FREQUENCY);
    EXPECT_EQ(m->frequency, 145800000u);
    EXPECT_GT(m->postTime, 0);
    // A popped message belongs to the test, which must free it.
    free_stream_control_message(m);
    m = control.tryPop();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flags, STREAM_SET_GAIN);
    EXPECT_EQ(m->gainStage, 1);
    EXPECT_EQ(m->gain, 20.0);
    free_stream_control_message(m);
    EXPECT_TRUE(control.isEmpty());
    // Releases the lock-holding thread before the test ends so that the thread is joined.
    r->stopStreaming();
}

TEST(SoapyRadioCapture, CounterHasNoGap) {
    // With mtu=4096, 100000 samples take at least 25 reads, so the counter check crosses many read
    // boundaries.
    auto o = open_radio(query("CAP1", "mtu=4096"));
    SoapyRadio* r = o->radio;
    ASSERT_TRUE(r->isValid());
    uint64_t next = 0;
    for (uint32_t n : {100000u, 5000u}) {
        CpxBlock* b = r->capture(n);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->length, n);
        EXPECT_EQ(b->capacity, n);
        EXPECT_EQ(b->channels, 1u);
        // capture answers one channel of float samples at full scale 1.0, stamped with the rate
        // and frequency in effect.
        EXPECT_EQ(b->floatdata, 1);
        EXPECT_EQ(b->sampleRate, 2000000u);
        EXPECT_EQ(b->centerFrequency, 100000000);
        EXPECT_GT(b->timestamp, 0);
        EXPECT_EQ(b->fullScale, 1.0f);
        EXPECT_EQ(b->gpsFix, 0);
        const uint64_t first = counterOf(b->cpx()[0].re, b->cpx()[0].im);
        // The unit's counter runs on over captures; what a capture drops
        // beyond its count lies between the two.
        EXPECT_GE(first, next);
        // Inside a capture each sample must follow the one before it by exactly one; any gap means
        // samples were lost between reads.
        for (uint32_t i = 0; i < n; i++)
            ASSERT_EQ(counterOf(b->cpx()[i].re, b->cpx()[i].im), first + i) << i;
        next = first + n;
        free_cpx_block(b);
    }
    // The device counts as free again once capture has returned.
    EXPECT_FALSE(r->isBusy());
    // Each capture sets up, activates, deactivates and closes its own stream, and the gain is set
    // between set-up and activation.
    EXPECT_TRUE(in_order(log_lines("CAP1"), {"setupStream RX CF32 [0]", "setGain RX 0 40", "activateStream RX",
                                             "deactivateStream RX", "closeStream RX"}));
}

TEST(SoapyRadioCapture, EdgeAndFailureCases) {
    auto zero = open_radio(query("CAP2"));
    // A zero-length capture still opens and closes a stream and answers an empty block rather than
    // null.
    CpxBlock* b = zero->radio->capture(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, 0u);
    free_cpx_block(b);
    EXPECT_TRUE(in_order(log_lines("CAP2"), {"setupStream RX CF32 [0]", "activateStream RX", "closeStream RX"}));
    EXPECT_EQ(zero->radio->capture(0xFFFFFFFFu), nullptr);  // beyond what a capture may hold

    // A failed activation answers an empty block that still carries the rate, frequency and time,
    // and the stream is closed exactly once.
    auto act = open_radio(query("CAP3", "fail_activate=1"));
    testing::internal::CaptureStderr();
    b = act->radio->capture(1000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "capture() : Stream activation error\n");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, 0u);
    EXPECT_EQ(b->sampleRate, 2000000u);
    EXPECT_EQ(b->centerFrequency, 100000000);
    EXPECT_GT(b->timestamp, 0);
    free_cpx_block(b);
    EXPECT_FALSE(act->radio->isBusy());
    EXPECT_EQ(count_lines(log_lines("CAP3"), "closeStream"), 1u);

    auto setup = open_radio(query("CAP4", "fail_setup=1"));
    // A failed set-up answers null, and the device is still released.
    EXPECT_EQ(setup->radio->capture(1000), nullptr);
    EXPECT_FALSE(setup->radio->isBusy());

    // Reads that answer nothing or time out are retried.
    auto retry = open_radio(query("CAP5", "zero_reads=20,timeouts=3,overflow_every=4,mtu=1000"));
    // With mtu=1000, the 20000 samples need at least 20 good reads on top of the 20 empty reads
    // and 3 timeouts.
    b = retry->radio->capture(20000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, 20000u);
    free_cpx_block(b);
}

TEST(SoapyRadioCapture, DeadDeviceEndsTheCapture) {
    // After three reads the unit answers only errors: the capture gives up
    // after a bounded time and answers what it has.
    auto o = open_radio(query("CAP6", "error_after=3,mtu=1000"));
    testing::internal::CaptureStderr();
    CpxBlock* b = o->radio->capture(10000);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(b, nullptr);
    // Three good reads of 1000 samples each give the 3000 samples kept.
    EXPECT_EQ(b->length, 3000u);
    EXPECT_NE(err.find("capture() : no samples from the device for 3000 ms, capture ends with 3000 of 10000 samples"),
              std::string::npos);
    free_cpx_block(b);
    EXPECT_FALSE(o->radio->isBusy());
    // Even on this path the stream is closed exactly once.
    EXPECT_EQ(count_lines(log_lines("CAP6"), "closeStream"), 1u);
}

TEST(SoapyRadioMultiCapture, StepsBlocksAndOrder) {
    auto o = open_radio(query("MC1", "mtu=4096"));
    SoapyRadio* r = o->radio;
    ASSERT_TRUE(r->isValid());
    // The step marked skipped differs from the others only in its first field being 0. The third
    // step's zero frequency and rate leave both as they were.
    tune_request steps[] = {
        {0, 0, 90000000, 5000, 0},         // skipped
        {1, 1, 101000000, 10000, 0},       // 10000 samples: three transfer units
        {1, 2, 0, 100, 2000000},           // current frequency and rate: untouched
        {1, 3, 102500000, 4096, 1000000},  // a whole unit asks for one more
    };
    // The queue has room for three blocks, so the capture never waits on it.
    CS16SampleQueue q("", 3);
    ASSERT_TRUE(r->multiCaptureCS16(&q, steps, 4));
    struct Want {
        uint32_t length;
        int64_t freq;
        uint64_t rate;
    } want[] = {{12288, 101000000, 2000000}, {4096, 101000000, 2000000}, {8192, 102500000, 1000000}};
    uint64_t next = 0;
    for (int i = 0; i < 3; i++) {
        CS16Block* b = q.tryPop();
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(b->length, want[i].length) << i;
        EXPECT_EQ(b->capacity, want[i].length) << i;
        EXPECT_EQ(b->centerFrequency, want[i].freq) << i;
        EXPECT_EQ(b->sampleRate, want[i].rate) << i;
        EXPECT_EQ(b->fullScale, 32768.0f);
        EXPECT_EQ(b->dcOffset, 0.0f);
        // One stream for all steps: no sample is dropped between blocks.
        if (i > 0) EXPECT_EQ(counterOf(b->samples), next) << i;
        for (uint32_t k = 1; k < b->length; k++)
            ASSERT_EQ(counterOf(b->samples + 2 * k), counterOf(b->samples) + k) << i << ":" << k;
        next = counterOf(b->samples) + b->length;
        free_cs16_block(b);
    }
    EXPECT_TRUE(q.isEmpty());
    std::vector<std::string> lines = log_lines("MC1");
    // Set-up and the first tuning come before activation; the later rate and frequency changes
    // happen on the active stream.
    EXPECT_TRUE(in_order(lines, {"setupStream RX CS16 [0]", "setFrequency RX 0 101000000", "activateStream RX",
                                 "setSampleRate RX 0 1000000", "setFrequency RX 0 102500000", "deactivateStream RX",
                                 "closeStream RX"}));
    // The skipped step never tunes, and the stream is activated once for all the steps.
    EXPECT_EQ(count_lines(lines, "setFrequency RX 0 90000000"), 0u);
    EXPECT_EQ(count_lines(lines, "activateStream"), 1u);
}

// The device reports itself busy for the whole of a multi-frequency capture,
// and free again when it ends, on success and on failure.
TEST(SoapyRadioMultiCapture, BusyWhileItCaptures) {
    auto o = open_radio(query("MC5", "mtu=1024"));
    SoapyRadio* r = o->radio;
    ASSERT_TRUE(r->isValid());
    tune_request steps[] = {{1, 0, 100000000, 1000, 0}, {1, 1, 101000000, 1000, 0}};
    // Room for one block: the capture holds the second until the first is taken.
    CS16SampleQueue q("", 1);
    bool ok = false;
    std::thread capture([&] { ok = r->multiCaptureCS16(&q, steps, 2); });
    // Busy is checked while the capture is known to be still running, held by the full queue.
    ASSERT_TRUE(waitUntil([&] { return q.isFull(); }));
    EXPECT_TRUE(r->isBusy());
    // Taking the first block lets the second one in, so the capture can finish and be joined.
    free_cs16_block(q.pop());
    capture.join();
    EXPECT_TRUE(ok);
    free_cs16_block(q.pop());
    EXPECT_FALSE(r->isBusy());

    // A step whose frequency the unit refuses makes the capture answer false, and busy is cleared
    // on this failure path too.
    tune_request refused[] = {{1, 0, 7000000000ULL, 1000, 0}};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(r->multiCaptureCS16(&q, refused, 1));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r->isBusy());
}

// A queue that nobody reads holds the capture in its push only until the
// stop: the block that waits is dropped, the first stays the caller's.
TEST(SoapyRadioMultiCapture, StopEndsThePushIntoAFullQueue) {
    auto o = open_radio(query("MC6", "mtu=1024"));
    SoapyRadio* r = o->radio;
    ASSERT_TRUE(r->isValid());
    tune_request steps[] = {{1, 0, 100000000, 1000, 0}, {1, 1, 101000000, 1000, 0}};
    CS16SampleQueue q("", 1);
    std::atomic<bool> stop{false};
    std::promise<bool> done;
    std::future<bool> answer = done.get_future();
    // The extra argument is the stop predicate. The result travels through a promise so that the
    // test can wait with a timeout rather than join blindly.
    std::thread capture([&] { done.set_value(r->multiCaptureCS16(&q, steps, 2, [&] { return stop.load(); })); });
    // A waiting push on the full queue shows that the stop arrives while the capture is stuck in
    // its push.
    ASSERT_TRUE(waitUntil([&] { return q.isFull() && q.waiting() > 0; }));
    stop = true;
    const bool ended = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) free_cs16_block(q.pop());  // a capture that missed the stop ends, and the test fails
    capture.join();
    EXPECT_TRUE(ended);
    // A stopped capture still answers true, and only the first block is left in the queue.
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(q.size(), 1u);
    while (CS16Block* b = q.tryPop()) free_cs16_block(b);
    EXPECT_FALSE(r->isBusy());
}

TEST(SoapyRadioMultiCapture, Failures) {
    // In each case the first step succeeds and the second fails, by a refused rate, a refused
    // frequency, or 2^40 samples that cannot be allocated. onStdout picks the stream that carries
    // the message.
    struct Case {
        const char* tag;
        const char* args;
        tune_request second;
        const char* message;
        bool onStdout;
    } cases[] = {
        {"MC2", "refuse_rate=250000", {1, 1, 101000000, 1000, 250000}, "Failed to set samplerate = 250000\n", true},
        {"MC3", "", {1, 1, 7000000000ULL, 1000, 0},
         "virtual bool SoapyRadio::multiCaptureCS16(CS16SampleQueue*, tune_request*, int)() : Failed to set frequency "
         "= 7000000000 \n",
         true},
        {"MC4", "", {1, 1, 101000000, 1ULL << 40, 0},
         "virtual bool SoapyRadio::multiCaptureCS16(CS16SampleQueue*, tune_request*, int) : Cannot alloc ", false},
    };
    for (const Case& c : cases) {
        auto o = open_radio(query(c.tag, c.args));
        ASSERT_TRUE(o->radio->isValid());
        tune_request steps[] = {{1, 0, 100000000, 1000, 0}, c.second};
        // Room for two blocks, so the first step's block is queued without waiting.
        CS16SampleQueue q("", 2);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(o->radio->multiCaptureCS16(&q, steps, 2)) << c.tag;
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // Both captured outputs are appended to a failure report to help diagnose it.
        EXPECT_NE((c.onStdout ? out : err).find(c.message), std::string::npos) << c.tag << out << err;
        // The block of the first step stays for the caller to drain.
        CS16Block* b = q.tryPop();
        ASSERT_NE(b, nullptr) << c.tag;
        free_cs16_block(b);
        EXPECT_TRUE(q.isEmpty());
        // Whichever step fails, the stream is closed exactly once.
        EXPECT_EQ(count_lines(log_lines(c.tag), "closeStream"), 1u) << c.tag;
    }
}
