// The test plug-in: two classes whose methods use every stack tool. It logs
// what the host asks of it on standard output, prefixed "[testplugin]".
#include <fftw3.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/pluginapi.h"

namespace {

StackTools* g_tools = nullptr;

__attribute__((format(printf, 1, 2))) void log_line(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // One line at a time: the tasks' own lines come from other threads.
    flockfile(stdout);
    printf("[testplugin] ");
    vprintf(fmt, args);
    printf("\n");
    fflush(stdout);
    funlockfile(stdout);
    va_end(args);
}

struct Counter {
    double total = 0;
    int count = 0;
    bool flag = false;
    std::string label;
};

struct Dsp {
    int calls = 0;
    std::unique_ptr<PluginQueue> held;  // released with the instance
};

template <class T>
T* self_of(duk_context* ctx) {
    T* obj = static_cast<T*>(g_tools->getThisPointer(ctx));
    if (!obj) g_tools->throwError(ctx, "not a plug-in object");
    return obj;
}

void push_pointer_text(duk_context* ctx, const void* p) {
    if (!p) {
        g_tools->pushString(ctx, nullptr);
        return;
    }
    char text[32];
    snprintf(text, sizeof(text), "%p", p);
    g_tools->pushString(ctx, text);
}

// ---- PlugCounter -------------------------------------------------------

// add(x...): adds every number; answers the total.
duk_ret_t counter_add(duk_context* ctx) {
    Counter* c = self_of<Counter>(ctx);
    int n = g_tools->getTop(ctx);
    for (int i = 0; i < n; i++) c->total += g_tools->getNumber(ctx, i);
    g_tools->pushNumber(ctx, c->total);
    return 1;
}

// addInt(i): answers the integer count.
duk_ret_t counter_addInt(duk_context* ctx) {
    Counter* c = self_of<Counter>(ctx);
    c->count += g_tools->getInt(ctx, 0);
    g_tools->pushInt(ctx, c->count);
    return 1;
}

// toggle(b): answers !b.
duk_ret_t counter_toggle(duk_context* ctx) {
    Counter* c = self_of<Counter>(ctx);
    c->flag = !g_tools->getBoolean(ctx, 0);
    g_tools->pushBoolean(ctx, c->flag);
    return 1;
}

// setLabel(s): answers the label; a non-string throws.
duk_ret_t counter_setLabel(duk_context* ctx) {
    Counter* c = self_of<Counter>(ctx);
    const char* s = g_tools->getString(ctx, 0);
    if (!s) g_tools->throwError(ctx, "setLabel: a string please");
    c->label = s;
    g_tools->pushString(ctx, c->label.c_str());
    return 1;
}

// label(): the label, null when none was set.
duk_ret_t counter_label(duk_context* ctx) {
    Counter* c = self_of<Counter>(ctx);
    g_tools->pushString(ctx, c->label.empty() ? nullptr : c->label.c_str());
    return 1;
}

// argCount() (registered without varargs): the stack count it sees.
duk_ret_t counter_argCount(duk_context* ctx) {
    g_tools->pushInt(ctx, g_tools->getTop(ctx));
    return 1;
}

// peek(i, ...): the number at stack index i.
duk_ret_t counter_peek(duk_context* ctx) {
    int index = g_tools->getInt(ctx, 0);
    g_tools->pushNumber(ctx, g_tools->getNumber(ctx, index));
    return 1;
}

// fail(x): throws x when it is a string, else the value on top of the stack.
duk_ret_t counter_fail(duk_context* ctx) {
    const char* s = g_tools->getTop(ctx) > 0 ? g_tools->getString(ctx, 0) : nullptr;
    g_tools->throwError(ctx, s);
    return 0;
}

// self(): the instance pointer as text (null when this is not an instance).
duk_ret_t counter_self(duk_context* ctx) {
    push_pointer_text(ctx, g_tools->getThisPointer(ctx));
    return 1;
}

// ---- PlugDsp -----------------------------------------------------------

// tone(n, bin): a new IQData of n samples of a complex tone at FFT bin `bin`.
duk_ret_t dsp_tone(duk_context* ctx) {
    self_of<Dsp>(ctx)->calls++;
    int n = g_tools->getInt(ctx, 0);
    double bin = g_tools->getNumber(ctx, 1);
    if (n <= 0 || n > 1 << 20) g_tools->throwError(ctx, "tone: bad length");
    CpxBlock* b = new_cpx_block(static_cast<uint32_t>(n), 1);  // host function
    if (!b) g_tools->throwError(ctx, "tone: no memory");
    for (int k = 0; k < n; k++) {
        double ph = 2.0 * M_PI * bin * k / n;
        b->cpx()[k].re = static_cast<float>(cos(ph));
        b->cpx()[k].im = static_cast<float>(sin(ph));
    }
    b->length = static_cast<uint32_t>(n);
    b->sampleRate = 48000;
    b->centerFrequency = 145800000;
    b->timestamp = 1234;
    g_tools->pushIQData(ctx, b);
    free_cpx_block(b);  // host function; the IQData holds a copy
    return 1;
}

// peakBin(iq): the FFT bin of largest magnitude, -1 without samples.
duk_ret_t dsp_peakBin(duk_context* ctx) {
    self_of<Dsp>(ctx)->calls++;
    CpxBlock* b = g_tools->getIQData(ctx, 0);
    if (!b || b->length == 0) {
        g_tools->pushInt(ctx, -1);
        return 1;
    }
    int n = static_cast<int>(b->length);
    std::vector<TYPECPX> in(b->cpx(), b->cpx() + n), out(n);
    FFTWMT* plans = g_tools->getFFTPlanManager();
    fftwf_plan plan = plans->PlanCreate(n, in.data(), out.data(), -1);
    fftwf_execute(plan);
    plans->PlanFree(plan);
    int best = 0;
    float bestPower = -1;
    for (int k = 0; k < n; k++) {
        float p = out[k].re * out[k].re + out[k].im * out[k].im;
        if (p > bestPower) {
            bestPower = p;
            best = k;
        }
    }
    g_tools->pushInt(ctx, best);
    return 1;
}

// scale(iq, f): multiplies the IQData's samples in place; answers the first I value.
duk_ret_t dsp_scale(duk_context* ctx) {
    self_of<Dsp>(ctx)->calls++;
    CpxBlock* b = g_tools->getIQData(ctx, 0);
    float f = static_cast<float>(g_tools->getNumber(ctx, 1));
    if (!b || b->length == 0) {
        g_tools->pushNumber(ctx, NAN);
        return 1;
    }
    for (uint32_t k = 0; k < b->length; k++) {
        b->cpx()[k].re *= f;
        b->cpx()[k].im *= f;
    }
    g_tools->pushNumber(ctx, b->cpx()[0].re);
    return 1;
}

// info(iq): the block's header as text.
duk_ret_t dsp_info(duk_context* ctx) {
    CpxBlock* b = g_tools->getIQData(ctx, 0);
    if (!b) {
        g_tools->pushString(ctx, "no block");
        return 1;
    }
    char text[160];
    snprintf(text, sizeof(text), "length=%u channels=%u rate=%llu fc=%lld ts=%lld", b->length, b->channels,
             static_cast<unsigned long long>(b->sampleRate), static_cast<long long>(b->centerFrequency),
             static_cast<long long>(b->timestamp));
    g_tools->pushString(ctx, text);
    return 1;
}

// reverse(buf): a new buffer with the bytes reversed.
duk_ret_t dsp_reverse(duk_context* ctx) {
    PluginBuffer* b = g_tools->getBuffer(ctx, 0);
    for (int32_t i = 0, j = b->length - 1; i < j; i++, j--) {
        uint8_t t = b->data[i];
        b->data[i] = b->data[j];
        b->data[j] = t;
    }
    g_tools->pushBuffer(ctx, b);
    free_plugin_buffer(b);
    return 1;
}

// concat(a, b): a new buffer with the bytes of a then b.
duk_ret_t dsp_concat(duk_context* ctx) {
    PluginBuffer* a = g_tools->getBuffer(ctx, 0);
    PluginBuffer* b = nullptr;
    try {
        b = g_tools->getBuffer(ctx, 1);
    } catch (...) {
        free_plugin_buffer(a);
        throw;
    }
    PluginBuffer joined{a->length + b->length, nullptr};
    std::vector<uint8_t> bytes(joined.length);
    if (a->length) memcpy(bytes.data(), a->data, a->length);
    if (b->length) memcpy(bytes.data() + a->length, b->data, b->length);
    joined.data = bytes.data();
    free_plugin_buffer(a);
    free_plugin_buffer(b);
    g_tools->pushBuffer(ctx, &joined);
    return 1;
}

// bufInfo(buf): "length=<n> data=<null|set>" of the copy it gets.
duk_ret_t dsp_bufInfo(duk_context* ctx) {
    PluginBuffer* b = g_tools->getBuffer(ctx, 0);
    char text[64];
    snprintf(text, sizeof(text), "length=%d data=%s", b->length, b->data ? "set" : "null");
    free_plugin_buffer(b);
    g_tools->pushString(ctx, text);
    return 1;
}

// send(queue, iq): pushes a copy of the block into the named queue (created
// when needed); answers whether it went in.
duk_ret_t dsp_send(duk_context* ctx) {
    const char* name = g_tools->getString(ctx, 0);
    std::unique_ptr<PluginQueue> q(g_tools->getQueue(name, true));
    CpxBlock* b = g_tools->getIQData(ctx, 1);
    if (!q || !b) {
        g_tools->pushBoolean(ctx, false);
        return 1;
    }
    CpxBlock* copy = copy_cpx_block(b);  // host function
    bool ok = copy && q->samples()->tryPush(copy);
    if (!ok) free_cpx_block(copy);
    g_tools->pushBoolean(ctx, ok);
    return 1;
}

// receive(queue): the next block of a named queue as a new IQData; null when
// there is no such queue, false when it is empty.
duk_ret_t dsp_receive(duk_context* ctx) {
    std::unique_ptr<PluginQueue> q(g_tools->getQueue(g_tools->getString(ctx, 0), false));
    if (!q) {
        g_tools->pushString(ctx, nullptr);
        return 1;
    }
    CpxBlock* b = q->samples()->tryPop();
    if (!b) {
        g_tools->pushBoolean(ctx, false);
        return 1;
    }
    g_tools->pushIQData(ctx, b);
    free_cpx_block(b);
    return 1;
}

// hold(queue): keeps a handle on the named queue (created when needed) in the
// instance, in place of the one it kept; answers whether it got one.
duk_ret_t dsp_hold(duk_context* ctx) {
    Dsp* d = self_of<Dsp>(ctx);
    d->held.reset(g_tools->getQueue(g_tools->getString(ctx, 0), true));
    g_tools->pushBoolean(ctx, d->held != nullptr);
    return 1;
}

// feed(iq): pushes a copy of the block into the held queue; answers whether it went in.
duk_ret_t dsp_feed(duk_context* ctx) {
    Dsp* d = self_of<Dsp>(ctx);
    CpxBlock* b = g_tools->getIQData(ctx, 0);
    if (!d->held || !b) {
        g_tools->pushBoolean(ctx, false);
        return 1;
    }
    CpxBlock* copy = copy_cpx_block(b);
    bool ok = copy && d->held->samples()->tryPush(copy);
    if (!ok) free_cpx_block(copy);
    g_tools->pushBoolean(ctx, ok);
    return 1;
}

// drain(): frees every block of the held queue; answers how many there were.
duk_ret_t dsp_drain(duk_context* ctx) {
    Dsp* d = self_of<Dsp>(ctx);
    int n = 0;
    if (d->held) {
        while (CpxBlock* b = d->held->samples()->tryPop()) {
            free_cpx_block(b);
            n++;
        }
    }
    g_tools->pushInt(ctx, n);
    return 1;
}

// letGo(): releases the held queue.
duk_ret_t dsp_letGo(duk_context* ctx) {
    Dsp* d = self_of<Dsp>(ctx);
    if (d->held) d->held.release()->release();
    return 0;
}

// calls(): how many DSP calls this instance served.
duk_ret_t dsp_calls(duk_context* ctx) {
    g_tools->pushInt(ctx, self_of<Dsp>(ctx)->calls);
    return 1;
}

// ---- classes -----------------------------------------------------------

struct Method {
    const char* name;
    duk_c_function fn;
    bool varargs;
};

const Method kCounterMethods[] = {
    {"add", counter_add, true},           {"addInt", counter_addInt, true},
    {"toggle", counter_toggle, true},     {"setLabel", counter_setLabel, true},
    {"label", counter_label, true},       {"argCount", counter_argCount, false},
    {"peek", counter_peek, true},         {"fail", counter_fail, true},
    {"self", counter_self, true},
};

const Method kDspMethods[] = {
    {"tone", dsp_tone, true},       {"peakBin", dsp_peakBin, true}, {"scale", dsp_scale, true},
    {"info", dsp_info, true},       {"reverse", dsp_reverse, true}, {"concat", dsp_concat, true},
    {"bufInfo", dsp_bufInfo, true}, {"send", dsp_send, true},       {"receive", dsp_receive, true},
    {"calls", dsp_calls, false},    {"self", counter_self, true},   {"hold", dsp_hold, true},
    {"feed", dsp_feed, true},       {"drain", dsp_drain, true},     {"letGo", dsp_letGo, true},
};

template <class T, size_t N>
class TestClass : public PluginClass {
public:
    TestClass(const char* name, const Method (&methods)[N]) : m_name(name), m_methods(methods) {}
    const char* getDescription() override { return "test class"; }
    const char* getClassName() override { return m_name; }
    size_t getMethodCount() override { return N; }
    const char* getMethodName(size_t index) override { return index < N ? m_methods[index].name : nullptr; }
    void* createInstance(IPobaltineEnv* env) override {
        T* obj = new T();
        log_line("createInstance %s %p", m_name, static_cast<void*>(obj));
        return obj;
    }
    void destroyInstance(void* instance) override {
        log_line("destroyInstance %s %p", m_name, instance);
        delete static_cast<T*>(instance);
    }
    void registerMethods(IPobaltineEnv* env) override {
        for (const Method& m : m_methods) env->addMethod(m.name, m.fn, m.varargs);
    }

private:
    const char* m_name;
    const Method (&m_methods)[N];
};

TestClass<Counter, sizeof(kCounterMethods) / sizeof(Method)> g_counterClass("PlugCounter", kCounterMethods);
TestClass<Dsp, sizeof(kDspMethods) / sizeof(Method)> g_dspClass("PlugDsp", kDspMethods);

class TestFactory : public PluginFactory {
public:
    const char* getName() override {
        // A library whose code takes its time: TESTPLUGIN_NAME_MS milliseconds.
        if (const char* ms = getenv("TESTPLUGIN_NAME_MS")) usleep(static_cast<useconds_t>(atoi(ms)) * 1000);
        return "orvantis test plug-in";
    }
    const char* getVersion() override { return "1.2.3"; }
    size_t getObjectCount() override { return 2; }
    const char* getObjectName(size_t index) override {
        return index == 0 ? g_counterClass.getClassName() : index == 1 ? g_dspClass.getClassName() : nullptr;
    }
    PluginClass* createClass(const char* className) override {
        if (!className) return nullptr;
        if (strcmp(className, g_counterClass.getClassName()) == 0) return &g_counterClass;
        if (strcmp(className, g_dspClass.getClassName()) == 0) return &g_dspClass;
        return nullptr;
    }
};

TestFactory g_factory;

}  // namespace

extern "C" PluginFactory* GetPluginFactory() {
    log_line("GetPluginFactory");
    return &g_factory;
}

extern "C" void setTools(StackTools* tools) {
    g_tools = tools;
    log_line("setTools %s", tools ? "given" : "null");
    if (getenv("TESTPLUGIN_SETTOOLS_THROWS")) throw std::runtime_error("setTools refuses");
}
