/*
 * Binds the "UDPEndpoint" script class. The constructor takes a host string and a port and opens a
 * UdpSender in CF32 format. Scripts then pass IQData blocks to sendCF32IQ until close drops the
 * sender. An object opens a sender only once, and after close every send answers false.
 */
#include "js/objects/udpendpoint.h"

#include "base/numbers.h"
#include "js/objects/iqdata.h"


const js::ClassDef JUdEndpoint::kClassDef{"UDPEndpoint", "UDPEndpoint_ref", "UDPEndpoint_factory", DUK_VARARGS};

const duk_function_list_entry JUdEndpoint::kMethods[] = {
    {"sendCF32IQ", JUdEndpoint::js_sendCF32IQ, DUK_VARARGS},
    {"close", JUdEndpoint::method<&JUdEndpoint::close, js::Absent::False>, 0},
    {nullptr, nullptr, 0},
};

JUdEndpoint* JUdEndpoint::construct(duk_context* ctx, js::ClassHolder<JUdEndpoint>& holder) {
    const char* cls = JUdEndpoint::kClassDef.globalName;
    if (duk_get_top(ctx) != 2) js::throwString(ctx, "Class %s : constructor expects arguments ", cls);
    if (!duk_is_string(ctx, 0)) js::throwString(ctx, "Class %s : constructor expects a String as first argument", cls);
    if (!duk_is_number(ctx, 1)) js::throwString(ctx, "Class %s : constructor expects a number as second argument", cls);
    uint16_t port = 0;
    // When truncateToInteger refuses the number, or the port comes out as zero, the call fails
    // with the same message as a non-number.
    if (!truncateToInteger(duk_get_number(ctx, 1), &port) || port == 0)
        js::throwString(ctx, "Class %s : constructor expects a number as second argument", cls);
    std::unique_ptr<JUdEndpoint> obj(new JUdEndpoint(ctx, holder.task()));
    if (!obj->open(duk_get_string(ctx, 0), port))
        js::throwString(ctx, "Class %s : constructor expects a dotted IPv4 address as first argument", cls);
    // The object is held by unique_ptr until open succeeds, and release hands it to the caller.
    return obj.release();
}

duk_ret_t JUdEndpoint::js_sendCF32IQ(duk_context* ctx) {
    if (duk_get_top(ctx) != 1)
        js::throwString(ctx, "Runtime Error %s::sendIQ( IQData ) needs IQData parameter", JUdEndpoint::kClassDef.globalName);
    JUdEndpoint* me = self(ctx);
    IQData* iq = IQData::fromStack(ctx, 0);
    // False when `this` has no native object, the argument is not IQData, or the send fails.
    duk_push_boolean(ctx, me && iq && me->sendIQData(iq));
    return 1;
}

duk_ret_t JUdEndpoint::close(duk_context* ctx) {
    closeSender();
    duk_push_true(ctx);
    return 1;
}

bool JUdEndpoint::open(const char* host, int port) {
    if (m_sender) return false;
    std::unique_ptr<UdpSender> sender(new UdpSender(host, port, UdpSender::CF32));
    // The new sender is kept only when it has an address, so a failed open leaves m_sender empty.
    if (!sender->hasAddress()) return false;
    m_sender = std::move(sender);
    return true;
}

bool JUdEndpoint::sendIQData(IQData* iq) {
    if (!iq || !m_sender) return false;
    CpxBlock* b = iq->getBlock(true);
    if (!b) return false;
    // Only a result of exactly 1 from sendBlock counts as sent.
    return m_sender->sendBlock(b) == 1;
}
