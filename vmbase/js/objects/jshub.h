// "Hub": a script's handle on a stream hub, wired from one input (a receiver,
// a named queue or a DDC bank channel) to any number of named-queue outputs.
#pragma once
#include <string>

#include "js/scriptclass.h"

class StreamHub;

class JHub : public js::ScriptClass<JHub> {
public:
    JHub(duk_context* ctx, JSTask* task);
    // The hub, its ports and its registry entry outlive the script object.
    ~JHub() override = default;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    static JHub* construct(duk_context* ctx, js::ClassHolder<JHub>& holder);

    void attach(StreamHub* hub, const char* name);
    StreamHub* getHub() const { return m_hub; }
    // The attached hub's name, or null.
    const char* getHubName() const { return m_hub ? m_hubName.c_str() : nullptr; }

    // getID: the hub's name, null while unattached. The other methods check
    // their arguments first or throw without an object: static functions.
    duk_ret_t js_getID(duk_context* ctx);

private:
    std::string m_hubName;
    StreamHub* m_hub = nullptr;
};
