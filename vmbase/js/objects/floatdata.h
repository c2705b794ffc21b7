// "FloatData": the script class that holds one FloatBlock of real samples.
#pragma once
#include <cstdint>
#include <string>

#include "js/scriptclass.h"
#include "sampledata/cpxblock.h"

class JSTask;

class FloatData : public js::ScriptClass<FloatData> {
public:
    FloatData(duk_context* ctx, JSTask* task, const char* name = "no_name");
    ~FloatData() override;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];

    // ---- native operations used by other classes and modules ----

    // push(ctx, task) makes a new object (name "no_name", no block) and wraps
    // it; fromStack(ctx, idx) is the object of a script value (borrowed).
    static bool isFloatData(duk_context* ctx, duk_idx_t idx) { return isInstance(ctx, idx); }

    // Frees the block held and takes ownership of the given one (or null).
    void setBlock(FloatBlock* block);
    // The block held (borrowed), or null.
    FloatBlock* getBlock() const { return m_block; }

    void setName(const char* name) { m_name = name ? name : ""; }
    const char* getName() const { return m_name.c_str(); }
    uint32_t getId() const { return m_id; }

    uint32_t getLength() const;
    float getSampleRate() const;
    void setSampleRate(float hz);
    int64_t getTimestamp() const;
    float getSample(uint32_t index) const;
    void setSample(uint32_t index, float value);
    // Sets the length: a shorter length keeps the buffer, a longer one moves
    // the values to a new zero-filled buffer. False when the size is refused.
    bool setLength(int64_t n);
    double mean() const;
    double stddev() const;
    // Writes the block as a one-channel WAV file (defined with the IQ file writers).
    bool saveToFile(const char* path);
    void printName() const;

    // ---- script methods, in prototype order (without an object: undefined) ----
    duk_ret_t js_setLength(duk_context* ctx);
    duk_ret_t js_getSampleRate(duk_context* ctx);
    duk_ret_t js_setSampleRate(duk_context* ctx);
    duk_ret_t js_getDuration(duk_context* ctx);
    duk_ret_t js_getSamples(duk_context* ctx);
    duk_ret_t js_setSamples(duk_context* ctx);
    duk_ret_t js_saveToFile(duk_context* ctx);

protected:
    duk_ret_t copyValues(duk_context* ctx, bool out);

    uint32_t m_id;
    std::string m_name;
    FloatBlock* m_block = nullptr;
};
