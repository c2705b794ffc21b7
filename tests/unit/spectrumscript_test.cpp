// The "JSpectrumBlock" and "ChangeDetector" classes in a task heap that builds
// their holders (a task does not), on the test radio with a tone that a file
// switches on and off: activity events as scripts see them, the refusals and
// the bounded end of a capture whose stream dies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "js/jstask.h"
#include "js/objects/changedetector.h"
#include "js/objects/iqdata.h"
#include "js/objects/jspectrumblock.h"
#include "js/objects/jsradio.h"
#include "radiotestsupport.h"
#include "testsupport.h"
#include "scripttestsupport.h"

namespace {

// A task heap (the task does not run) with the radio, IQData and both
// spectrum watch classes.
struct WatchHeap {
    std::unique_ptr<js::ClassHolder<IQData>> iq;
    std::unique_ptr<js::ClassHolder<JSRadio>> radio;
    std::unique_ptr<js::ClassHolder<JSpectrumBlock>> block;
    std::unique_ptr<js::ClassHolder<ChangeDetector>> detector;
    JSTask task;
    duk_context* ctx;
    WatchHeap() : task("spectrum-watch", nullptr, nullptr), ctx(task.getHeap()) {
        iq = std::make_unique<js::ClassHolder<IQData>>(&task, ctx);
        radio = std::make_unique<js::ClassHolder<JSRadio>>(&task, ctx);
        block = std::make_unique<js::ClassHolder<JSpectrumBlock>>(&task, ctx);
        detector = std::make_unique<js::ClassHolder<ChangeDetector>>(&task, ctx);
    }
    std::string eval(const std::string& code) { return evalToString(ctx, code); }
    // Evaluates code until it answers something other than `idle` (blocks of
    // the stream made before a switch of the tone may still be on their way),
    // for at most 20 s; answers the last answer.
    std::string evalUntilNot(const std::string& code, const std::string& idle) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string out = eval(code);
        while (out == idle && std::chrono::steady_clock::now() < deadline) out = eval(code);
        return out;
    }
};

// 1.6 MS/s around 100 MHz; the tone at 99.7 MHz lies in band 5 of 16 and in
// bin 20 of 64, and sounds while the switch file exists.
struct ToneRadio {
    TempDir dir;
    std::string toneSwitch = dir.path("tone-on");
    SimRadio sim;
    explicit ToneRadio(const std::string& extra = "")
        : sim("SPECWATCH", ",signal=tone,tone_hz=99.7e6,tone_amp=0.3,noise=0.02,tone_file=" + toneSwitch + extra) {
        if (sim.dev) sim.dev->setRxSampleRate(1600000);
    }
    void tone(bool on) {
        if (on) dir.write("tone-on", "1");
        else std::remove(toneSwitch.c_str());
    }
    std::string key() const { return sim.dev ? sim.dev->getKey() : ""; }
};

TEST(JSpectrumBlockScript, ConstructionAndCallsWithoutAReceiver) {
    WatchHeap h;
    struct Case { const char* code; const char* want; };
    const Case cases[] = {
        {"typeof JSpectrumBlock + ' ' + typeof ChangeDetector", "function function"},
        {"var sb = new JSpectrumBlock(100, 16); sb.popDetection()", "undefined"},
        {"sb.ignore(100, 100)", "false"},
        {"sb.ignore(100, 99)", "false"},
        {"sb.ignore(99.9, 100.1)", "true"},
        {"sb.setRx()", "undefined"},
        {"sb.setRx(5)", "false"},
        {"sb.runDetections()", "0"},
        {"var bare = new JSpectrumBlock(100); [bare.runDetections(), bare.ignore(1, 2), bare.popDetection()].join()",
         "0,false,"},
        {"new JSpectrumBlock(100, 2)", "ERR: Class JSpectrumBlock : constructor expects a band count from 3 to 32768"},
        {"new JSpectrumBlock(100, 1e12)", "ERR: Class JSpectrumBlock : constructor expects a band count from 3 to 32768"},
        {"new JSpectrumBlock(NaN, 16)", "ERR: Class JSpectrumBlock : constructor expects a centre frequency in MHz"},
        {"try { JSpectrumBlock(100, 16); 'no error' } catch (e) { e instanceof TypeError }", "true"},
        {"var cd = new ChangeDetector(100, 64); cd.getPowerThreshold()", "10"},
        {"cd.ignore(99, 100)", "ERR: ChangeDetector::ignore(x,y) configuration not finished, set Receiver first"},
        {"cd.runDetections()", "ERR: ChangeDetector::runDetection() configuration not finished, set Receiver first"},
        {"cd.runDetections('yes')", "ERR: ChangeDetector::runDetection( bool updateReference) error check parameters."},
        {"cd.setPowerThreshold(6.5); cd.getPowerThreshold()", "6.5"},
        {"cd.getLastCapture() instanceof IQData", "true"},
        {"cd.getLastCapture().getLength()", "0"},
        {"new ChangeDetector(100, 1)", "ERR: Class ChangeDetector : constructor expects a bin count from 3 to 1048576"},
        {"var cb = new ChangeDetector(100); [cb.runDetections(), cb.getPowerThreshold(), cb.getLastCapture()].join()",
         "0,0,"},
    };
    for (const Case& c : cases) EXPECT_EQ(h.eval(c.code), c.want) << c.code;
}

TEST(JSpectrumBlockScript, ATonePassesThroughStartedAndEnded) {
    ToneRadio r;
    ASSERT_TRUE(r.sim.dev);
    WatchHeap h;
    ASSERT_EQ(h.eval("var radio = new JSRadio('" + r.key() + "'); var sb = new JSpectrumBlock(100, 16);"
                     "sb.setRx(radio)"),
              "true");
    EXPECT_EQ(h.eval("sb.runDetections()"), "0");  // noise only
    r.tone(true);
    EXPECT_EQ(h.eval("sb.runDetections()"), "1");
    EXPECT_EQ(h.eval("var e = sb.popDetection(); Object.keys(e).join()"),
              "id,center,bw,power_level,snr,seen_start,seen_stop,status_code,status_msg");
    EXPECT_EQ(h.eval("[e.center, e.bw, e.status_code, e.status_msg, e.seen_stop, e.snr > 10].join()"),
              "99.7,100000,1,STARTED,0,true");
    EXPECT_EQ(h.eval("sb.runDetections()"), "0");  // still there: nothing new
    r.tone(false);
    EXPECT_EQ(h.eval("sb.runDetections()"), "1");
    EXPECT_EQ(h.eval("var f = sb.popDetection(); [f.id === e.id, f.status_msg, f.seen_stop >= f.seen_start].join()"),
              "true,ENDED,true");
    EXPECT_EQ(h.eval("sb.popDetection()"), "undefined");
}

TEST(ChangeDetectorScript, ATonePassesThroughStartedAndEndedOnTheStream) {
    ToneRadio r;
    ASSERT_TRUE(r.sim.dev);
    WatchHeap h;
    ASSERT_EQ(h.eval("var radio = new JSRadio('" + r.key() + "'); var cd = new ChangeDetector(100, 64);"
                     "cd.setRx(radio)"),
              "true");
    EXPECT_EQ(h.eval("cd.runDetections()"), "0");  // the reference
    EXPECT_EQ(h.eval("cd.getLastCapture().getLength()"), std::to_string(1600000 / 64 / 3 * 64));
    r.tone(true);
    EXPECT_EQ(h.evalUntilNot("cd.runDetections(false)", "0"), "1");
    EXPECT_EQ(h.eval("var e = cd.popDetection(); Object.keys(e).join()"),
              "data_type,id,center,bw,power_level,snr,seen_start,seen_stop,status_code,status_msg");
    EXPECT_EQ(h.eval("[e.data_type, e.center, e.bw, e.status_msg, e.snr > 10].join()"),
              "activity,99.7,25000,STARTED,true");
    r.tone(false);
    EXPECT_EQ(h.evalUntilNot("cd.runDetections()", "0"), "1");
    EXPECT_EQ(h.eval("var f = cd.popDetection(); [f.id === e.id, f.status_msg].join()"), "true,ENDED");
    EXPECT_EQ(h.eval("cd.ignore(99.6, 99.8)"), "true");
    r.tone(true);
    EXPECT_EQ(h.eval("cd.runDetections()"), "0");  // the tone's bins are ignored now
}

TEST(ChangeDetectorScript, ACaptureWhoseStreamDiesEndsInBoundedTime) {
    // The stream fails after its first reads: the measurement gives up once
    // nothing has come for a while, and answers 0.
    ToneRadio r(",error_after=3");
    ASSERT_TRUE(r.sim.dev);
    withinDeadline(60, "change detector on a dead stream", [&] {
        WatchHeap h;
        EXPECT_EQ(h.eval("var radio = new JSRadio('" + r.key() + "'); var cd = new ChangeDetector(100, 64);"
                         "cd.setRx(radio); cd.runDetections()"),
                  "0");
        EXPECT_EQ(h.eval("cd.runDetections()"), "0");
    });
}

}  // namespace
