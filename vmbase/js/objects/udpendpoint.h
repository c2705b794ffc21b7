// "UDPEndpoint": sends the samples of IQData blocks as UDP datagrams.
#pragma once
#include <memory>

#include "js/binding.h"
#include "sampledata/udpsender.h"

class IQData;

class JUdEndpoint : public js::ScriptObject {
public:
    JUdEndpoint(duk_context* ctx, JSTask* task) : js::ScriptObject(ctx, task) {}
    ~JUdEndpoint() override = default;

    static const js::ClassDef& classDef();
    static const duk_function_list_entry* methods();
    static JUdEndpoint* construct(duk_context* ctx, js::ClassHolder<JUdEndpoint>& holder);

    static JUdEndpoint* fromStack(duk_context* ctx, duk_idx_t idx);
    static JUdEndpoint* push(duk_context* ctx, JUdEndpoint* obj);

    // False when the object already has a sender or the host is not a dotted
    // IPv4 address.
    bool open(const char* host, int port);
    // False without a sender or block, or when the datagram was not sent.
    bool sendIQData(IQData* iq);
    void closeSender() { m_sender.reset(); }

private:
    std::unique_ptr<UdpSender> m_sender;
};
