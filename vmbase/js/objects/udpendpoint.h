// "UDPEndpoint": sends the samples of IQData blocks as UDP datagrams.
#pragma once
#include <memory>

#include "js/scriptclass.h"
#include "sampledata/udpsender.h"

class IQData;

class JUdEndpoint : public js::ScriptClass<JUdEndpoint> {
public:
    JUdEndpoint(duk_context* ctx, JSTask* task) : ScriptClass(ctx, task) {}
    ~JUdEndpoint() override = default;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    static JUdEndpoint* construct(duk_context* ctx, js::ClassHolder<JUdEndpoint>& holder);

    // False when the object already has a sender or the host is not a dotted
    // IPv4 address.
    bool open(const char* host, int port);
    // False without a sender or block, or when the datagram was not sent.
    bool sendIQData(IQData* iq);
    void closeSender() { m_sender.reset(); }

    // ---- script methods ----
    // sendCF32IQ checks its argument count before `this`: a static function.
    static duk_ret_t js_sendCF32IQ(duk_context* ctx);
    duk_ret_t close(duk_context* ctx);

private:
    std::unique_ptr<UdpSender> m_sender;
};
