// "Hub": a script's handle on a stream hub, wired from one input (a receiver
// or a named queue) to any number of named-queue outputs.
#pragma once
#include <string>

#include "js/binding.h"

class StreamHub;

class JHub : public js::ScriptObject {
public:
    JHub(duk_context* ctx, JSTask* task);
    // The hub, its ports and its registry entry outlive the script object.
    ~JHub() override = default;

    static const js::ClassDef& classDef();
    static const duk_function_list_entry* methods();
    static JHub* construct(duk_context* ctx, js::ClassHolder<JHub>& holder);

    // A new unattached object wrapped in a new script object left on the stack.
    static JHub* push(duk_context* ctx, JSTask* task);
    static JHub* fromStack(duk_context* ctx, duk_idx_t idx);

    void attach(StreamHub* hub, const char* name);
    StreamHub* getHub() const { return m_hub; }
    // The attached hub's name, or null.
    const char* getHubName() const { return m_hub ? m_hubName.c_str() : nullptr; }

private:
    std::string m_hubName;
    StreamHub* m_hub = nullptr;
};
