// The "DDCBank" and "DDCBankChannel" classes in task heaps that build their
// holders (no task installs them): argument errors, channels made, retuned,
// shared with a second task, read as IQData and released, and a hub fed by a
// channel.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "js/jstask.h"
#include "js/objects/iqdata.h"
#include "js/objects/jsddcbank.h"
#include "js/objects/jsddcbankchannel.h"
#include "js/objects/jshub.h"
#include "js/objects/jsradio.h"
#include "radio/ddcbankchannelregistry.h"
#include "radio/sliceouputqueue.h"
#include "radiotestsupport.h"
#include "scripttestsupport.h"

namespace {

// A task heap (the task does not run) with the classes a DDC bank script
// uses, and the global `radio` on the given device.
struct BankHeap {
    // The holders outlive the heap, whose end finalises what is left.
    std::unique_ptr<js::ClassHolder<IQData>> iq;
    std::unique_ptr<js::ClassHolder<JSRadio>> radio;
    std::unique_ptr<js::ClassHolder<JHub>> hub;
    std::unique_ptr<js::ClassHolder<JDDCBank>> bank;
    std::unique_ptr<js::ClassHolder<JDDCBankChannel>> channel;
    JSTask task;
    // Initialised from `task` in the member-initialiser list, which works only because `task` is
    // declared above `ctx`; swapping those two declarations would call getHeap on a task not yet
    // built.
    duk_context* ctx;

    // The task's pointer is stored in the heap under "m_task" before any class holder is made.
    // Then a JSRadio bound to `dev` is pushed and becomes the global `radio` that every script in
    // these tests passes to DDCBank.
    BankHeap(const char* name, std::shared_ptr<RadioDevice> dev) : task(name, nullptr, nullptr), ctx(task.getHeap()) {
        js::putHiddenPointer(ctx, "m_task", &task);
        iq = std::make_unique<js::ClassHolder<IQData>>(&task, ctx);
        radio = std::make_unique<js::ClassHolder<JSRadio>>(&task, ctx);
        hub = std::make_unique<js::ClassHolder<JHub>>(&task, ctx);
        bank = std::make_unique<js::ClassHolder<JDDCBank>>(&task, ctx);
        channel = std::make_unique<js::ClassHolder<JDDCBankChannel>>(&task, ctx);
        JSRadio* r = JSRadio::push(ctx, &task);
        r->setDevice(dev);
        // JSRadio::push leaves the new object on the Duktape stack, and duk_put_global_string pops
        // it into the global object, so the stack is empty again after construction.
        duk_put_global_string(ctx, "radio");
    }

    std::string eval(const std::string& code) { return evalToString(ctx, code); }
};

// Wraps `code` in a function that returns 'no error' when it runs through and String(e) when it
// throws. So thrown("new DDCBank()") evaluates to "Class DDCBank : constructor expects arguments
// ", with the trailing space that the expected texts keep.
std::string thrown(const std::string& code) {
    return "(function () { try { " + code + "; return 'no error'; } catch (e) { return String(e); } })()";
}

TEST(DDCBankScript, ArgumentErrorsAndChannelLimits) {
    SimRadio sim("jsbank-args");
    ASSERT_TRUE(sim.dev);
    BankHeap h("bank-args", sim.dev);
    struct Row {
        const char* code;
        const char* answer;
    } rows[] = {
        {"new DDCBank()", "Class DDCBank : constructor expects arguments "},
        {"new DDCBank(5)", "Class DDCBank : constructor expects a JSRadio as first argument"},
        {"new DDCBank(new JSRadio())", "Class DDCBank : constructor expects a JSRadio as first argument"},
        {"new DDCBankChannel()", "Class DDCBankChannel : constructor expects arguments "},
        {"new DDCBankChannel('no-such-channel')", "Class DDCBankChannel : key [no-such-channel] is not valid "},
    };
    // Each message is compared exactly, trailing spaces included, and the failing code is printed
    // with the mismatch.
    for (const Row& r : rows) EXPECT_EQ(h.eval(thrown(r.code)), r.answer) << r.code;
    // Calling the constructor without `new` must fail with a TypeError; only the prefix is checked
    // (rfind at position 0).
    EXPECT_EQ(h.eval(thrown("DDCBank()")).rfind("TypeError", 0), 0u);

    // With a second argument of 2 the bank holds two channels: after `a` and `b`, a third
    // createChannel answers false and hasSpareChannel turns false.
    ASSERT_EQ(h.eval("var bank = new DDCBank(radio, 2, -16384); typeof bank"), "object");
    struct Call {
        std::string code;
        const char* answer;
    } calls[] = {
        {thrown("bank.createChannel()"),
         "Runtime Error DDCBank::createChannel( samplerate ) needs samplerate parameter"},
        {thrown("bank.createChannel(1, 2)"),
         "Runtime Error DDCBank::createChannel( samplerate ) needs samplerate parameter"},
        {thrown("bank.createChannel(0)"), "Runtime Error DDCBank::createChannel(samplerate) samplerate must be > 0"},
        {thrown("bank.createChannel(-3e12)"),
         "Runtime Error DDCBank::createChannel(samplerate) samplerate must be > 0"},
        {thrown("bank.createChannel('x')"), "Runtime Error DDCBank::createChannel(samplerate) samplerate must be > 0"},
        {"var a = bank.createChannel(200000); a instanceof DDCBankChannel", "true"},
        {"bank.hasSpareChannel()", "true"},
        {"var b = bank.createChannel(100000.9); b.getDDCChannelID() + ' ' + b.getSampleRate()", "1 100000"},
        {"bank.createChannel(100000)", "false"},
        {"bank.hasSpareChannel()", "false"},
        {"a.getSampleRate() + ' ' + a.getDDCChannelID() + ' ' + a.isRunning()", "200000 0 false"},
        {"JSON.stringify(bank.getChannels().map(function (c) { return [c.data_type, c.uuid === a.getUUID() || "
         "c.uuid === b.getUUID(), c.ddc_channel_id, c.bandwidth, c.offset]; }))",
         "[[\"ddc_channel\",true,0,200000,0],[\"ddc_channel\",true,1,100000,0]]"},
    };
    // The calls run in order on one heap, so later rows depend on `a` and `b` made earlier.
    // Channel ids follow creation order (0, then 1). A rate of 100000.9 reads back as 100000.
    // Passing two arguments is rejected like passing none, and 'x' is rejected like 0.
    for (const Call& c : calls) EXPECT_EQ(h.eval(c.code), c.answer) << c.code;
}

TEST(DDCBankScript, ChannelTuningIsInHzOrMHz) {
    SimRadio sim("jsbank-tune");
    ASSERT_TRUE(sim.dev);
    BankHeap h("bank-tune", sim.dev);
    // The device centre reads back in MHz: "100" is 100 MHz, the base for the Hz values below.
    ASSERT_EQ(h.eval("var bank = new DDCBank(radio, 2, 16384); var c = bank.createChannel(100000); "
                     "radio.getRxCenterFreq()"),
              "100");
    struct Call {
        std::string code;
        const char* answer;
    } calls[] = {
        {thrown("c.setOffset()"), "DDCBankChannel.setOffset() frequency missing "},
        {thrown("c.setOffset('abc')"), "DDCBankChannel.setOffset() frequency number not valid, check value (NaN) "},
        {thrown("c.setOffset(NaN)"), "DDCBankChannel.setOffset() frequency number not valid, check value (NaN) "},
        {thrown("c.setCenterFrequency()"), "DDCBankChannel.setCenterFrequency() frequency missing "},
        {thrown("c.setCenterFrequency({})"),
         "DDCBankChannel.setCenterFrequency() frequency number not valid, check value (NaN) "},
        {"c.setOffset(-250000) + ' ' + c.getCenterOffset() + ' ' + c.getCenterFrequency()", "true -250000 99750000"},
        {"c.setCenterFrequency(100.3) + ' ' + c.getCenterOffset() + ' ' + c.getCenterFrequency()",
         "true 300000 100300000"},
        // The device's own centre in MHz: offset 0 whatever it was.
        {"c.setCenterFrequency(radio.getRxCenterFreq()) + ' ' + c.getCenterOffset()", "true 0"},
        {thrown("DDCBankChannel.prototype.getUUID.call({})"), "DDCBankChannel.getUUID() cannot find object "},
        {thrown("DDCBankChannel.prototype.getIQ.call({})"), "DDCBankChannel.getIQ() cannot find object "},
        {thrown("DDCBankChannel.prototype.setOffset.call({})"), "DDCBankChannel.setOffset() frequency missing "},
        {thrown("DDCBankChannel.prototype.setOffset.call({}, 5)"), "DDCBankChannel.setOffset() cannot find object "},
        {"DDCBank.prototype.hasSpareChannel.call({}) + ' ' + DDCBank.prototype.shutdown.call({})", "false false"},
    };
    // setOffset(-250000) gives a centre of 100000000 - 250000 = 99750000 Hz.
    // setCenterFrequency(100.3) is taken as MHz: 100.3 MHz minus 100 MHz gives an offset of
    // 300000. On a foreign `this`, the argument check comes before the object lookup, so
    // setOffset.call({}) reports a missing frequency and setOffset.call({}, 5) reports no object.
    // The bank methods answer false instead of throwing.
    for (const Call& c : calls) EXPECT_EQ(h.eval(c.code), c.answer) << c.code;
}

TEST(DDCBankScript, ASecondTaskSharesTheChannelUntilItIsReleased) {
    // The tone at 100.05 MHz lies 50 kHz above the 100 MHz centre, which is the offset the channel
    // is given below, so the shared channel carries signal.
    SimRadio sim("jsbank-share", ",signal=tone,tone_hz=100.05e6,noise=0,pace=realtime");
    ASSERT_TRUE(sim.dev);
    BankHeap a("bank-owner", sim.dev);
    // Two heaps with their own tasks drive the same simulated device.
    BankHeap b("bank-peer", sim.dev);
    const std::string uuid = a.eval("var bank = new DDCBank(radio, 2, 16384); var c = bank.createChannel(200000);"
                                    "c.setOffset(50000); c.getUUID()");
    // The UUID is in its 36-character textual form, which is also the key the registry is searched
    // by.
    ASSERT_EQ(uuid.size(), 36u);
    std::shared_ptr<SliceOuputQueue> native = DDCBankChannelRegistry::instance().find(uuid);
    ASSERT_TRUE(native);
    // The task that created the channel owns it at first.
    EXPECT_EQ(native->getOwnerTask(), a.task.getTID());

    ASSERT_EQ(a.eval("c.getIQ().getLength()"), "0");  // stopped: an empty IQData at once
    ASSERT_EQ(a.eval("c.start() + ' ' + c.isRunning()"), "true true");
    // The second task opens the channel by UUID and sees the running state and the 50000 offset
    // set by the first task.
    ASSERT_EQ(b.eval("var p = new DDCBankChannel('" + uuid + "'); p.isRunning() + ' ' + p.getCenterOffset()"),
              "true 50000");
    // Ownership moves to the task that opened the channel last.
    EXPECT_EQ(native->getOwnerTask(), b.task.getTID());
    // Blocks of the channel as IQData, with the channel's rate and centre.
    EXPECT_EQ(b.eval("var iq = p.getIQ(true); [iq instanceof IQData, iq.getLength() > 0, iq.getSampleRate(),"
                     " iq.getCenterFrequency()].join(' ')"),
              "true true 200000 100.05");
    // A hub takes the channel's output as its input.
    EXPECT_EQ(b.eval("var hub = new Hub(); hub.setInput(p) + ' ' + (typeof hub.getID()) + ' ' + hub.getID().length"),
              "true string 36");
    // A hub takes exactly one input; a second setInput throws rather than replacing it.
    EXPECT_EQ(b.eval(thrown("hub.setInput(p)")), "Runtime Error Hub::setInput() already has input configured");

    EXPECT_EQ(b.eval("p.stop()"), "true");
    // Stopping through the second task's object stops the one native channel that both objects
    // refer to.
    EXPECT_EQ(a.eval("c.isRunning()"), "false");
    // After release the object reads as detached (id -1, UUID null, not running), and a second
    // release answers false.
    EXPECT_EQ(b.eval("p.release() + ' ' + p.isRunning() + ' ' + p.getDDCChannelID() + ' ' + p.getUUID() + ' ' +"
                     " p.release()"),
              "true false -1 null false");
    // The released UUID has left the registry, so no task can open it again.
    EXPECT_EQ(a.eval(thrown("new DDCBankChannel('" + uuid + "')")),
              "Class DDCBankChannel : key [" + uuid + "] is not valid ");
    // The first task's object now refers to a channel outside the bank.
    EXPECT_EQ(a.eval("c.start() + ' ' + c.isRunning() + ' ' + c.getCenterFrequency()"), "false false 0");
    // The released channel no longer counts in the bank: its list is empty, a channel is spare
    // again, and shutdown succeeds.
    EXPECT_EQ(a.eval("JSON.stringify(bank.getChannels()) + ' ' + bank.hasSpareChannel() + ' ' + bank.shutdown()"),
              "[] true true");
    EXPECT_EQ(DDCBankChannelRegistry::instance().find(uuid), nullptr);
}

}  // namespace
