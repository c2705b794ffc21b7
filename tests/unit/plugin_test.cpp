// The plug-in environment and the stack tools, driven from native functions in
// a task heap (no thread), with a plug-in class implemented here.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "js/binding.h"
#include "js/jstask.h"
#include "js/objects/iqdata.h"
#include "js/vmsystem.h"
#include "plugins/pluginapi.h"
#include "plugins/pobaltineenv.h"
#include "sampledata/iqqueues.h"
#include "testsupport.h"

namespace {

// This is the shared stack tools object of the VMSystem singleton. It is dereferenced without a
// check, so every test here needs it present.
StackTools& tools() { return *VMSystem::instance().getStackTools(); }

// The body of the native function "probe" of the current test.
std::function<void(duk_context*)> g_probe;

// In Duktape, returning 1 makes the top stack value the call's result. A probe that leaves the
// stack empty therefore returns undefined.
duk_ret_t probe(duk_context* ctx) {
    g_probe(ctx);
    return duk_get_top(ctx) > 0 ? 1 : 0;
}

// A task heap with the IQData class, the plug-in environment and "probe".
struct TaskHeap {
    // Members initialise in declaration order, so the task exists before ctx is taken from its
    // heap. On destruction the IQData class holder goes before the task.
    JSTask task{"plugin-test", nullptr, nullptr};
    std::unique_ptr<js::ClassHolder<IQData>> iqdata;
    duk_context* ctx;

    TaskHeap() : ctx(task.getHeap()) {
        // The task is stored in the heap under the hidden name m_task before the IQData class is
        // built. The bare heap in PushIQDataWithoutATaskPushesNothing has no such pointer and gets
        // nothing pushed.
        js::putHiddenPointer(ctx, "m_task", &task);
        iqdata = std::make_unique<js::ClassHolder<IQData>>(&task, ctx);
        // DUK_VARARGS lets probe see every argument, so getTop equals the number of arguments
        // passed.
        duk_push_c_function(ctx, probe, DUK_VARARGS);
        duk_put_global_string(ctx, "probe");
    }

    // The script's value as text, or "threw <type> <value>".
    std::string eval(const char* code) {
        std::string out;
        // duk_peval_string catches the error and leaves it on the stack. Prefixing "string" or
        // "other" tells a thrown message apart from a thrown value of another type.
        if (duk_peval_string(ctx, code) != 0) {
            out = std::string("threw ") + (duk_is_string(ctx, -1) ? "string " : "other ") + duk_safe_to_string(ctx, -1);
        } else {
            out = duk_safe_to_string(ctx, -1);
        }
        // Success and failure each leave one value on the stack, and popping it keeps the stack
        // balanced across many evals.
        duk_pop(ctx);
        return out;
    }

    // A new IQData holding the block, as the global `name`.
    IQData* makeIQData(const char* name, CpxBlock* block) {
        // push leaves the new object on the stack, and duk_put_global_string pops it into the
        // global.
        IQData* iq = IQData::push(ctx, &task);
        iq->setBlock(block);
        duk_put_global_string(ctx, name);
        return iq;
    }
};

// A block of interleaved 16-bit pairs.
CpxBlock* cs16_block(const std::vector<int16_t>& iq, float fullScale) {
    // The block starts with no samples and one channel. The raw buffer is then sized in bytes for
    // the 16-bit values.
    CpxBlock* b = new_cpx_block(0, 1);
    b->samples = alloc_sample_buffer(iq.size() * sizeof(int16_t));
    memcpy(b->samples, iq.data(), iq.size() * sizeof(int16_t));
    b->floatdata = 0;
    // Length counts complex pairs, so four 16-bit values make two samples.
    b->length = b->capacity = static_cast<uint32_t>(iq.size() / 2);
    b->fullScale = fullScale;
    return b;
}

struct IndexedGet {
    const char* name;
    void (*get)(duk_context*, int);
};

// getBuffer hands back a copy, so this entry frees it straight away.
const IndexedGet kIndexedGets[] = {
    {"getNumber", [](duk_context* c, int i) { tools().getNumber(c, i); }},
    {"getInt", [](duk_context* c, int i) { tools().getInt(c, i); }},
    {"getBoolean", [](duk_context* c, int i) { tools().getBoolean(c, i); }},
    {"getString", [](duk_context* c, int i) { tools().getString(c, i); }},
    {"getIQData", [](duk_context* c, int i) { tools().getIQData(c, i); }},
    {"getBuffer", [](duk_context* c, int i) { free_plugin_buffer(tools().getBuffer(c, i)); }},
};

TEST(StackTools, IndexAtOrAboveTheStackCountThrows) {
    TaskHeap h;
    for (const IndexedGet& g : kIndexedGets) {
        SCOPED_TRACE(g.name);
        // probe(1, 'x') passes two arguments, so index 2 is the first one out of range.
        for (int index : {2, 3, 1000}) {
            g_probe = [&](duk_context* ctx) { g.get(ctx, index); };
            EXPECT_EQ(h.eval("probe(1, 'x')"), "threw string Invalid stack request from plugin");
        }
        g_probe = [&](duk_context* ctx) { g.get(ctx, 0); };
        // With no arguments, even index 0 is out of range.
        EXPECT_EQ(h.eval("probe()"), "threw string Invalid stack request from plugin");
    }
    // Negative indices count from the top.
    double seen = 0;
    // With arguments 1, 2 and 3, index -1 is 3 and index -2 is 2, giving 3 + 10 × 2 = 23.
    g_probe = [&](duk_context* ctx) { seen = tools().getNumber(ctx, -1) + 10 * tools().getNumber(ctx, -2); };
    h.eval("probe(1, 2, 3)");
    EXPECT_EQ(seen, 23);
}

TEST(StackTools, ScalarsAndStrings) {
    TaskHeap h;
    g_probe = [](duk_context* ctx) {
        // getInt turns 7.9 into 7, and getString on the number at index 0 gives null rather than
        // throwing.
        double n = tools().getNumber(ctx, 0);
        int i = tools().getInt(ctx, 1);
        bool b = tools().getBoolean(ctx, 2);
        const char* s = tools().getString(ctx, 3);
        const char* none = tools().getString(ctx, 0);
        // Clearing the stack leaves the pushed string alone on top, so probe returns it.
        duk_set_top(ctx, 0);
        tools().pushString(ctx, (std::to_string(n) + "|" + std::to_string(i) + "|" + (b ? "T" : "F") + "|" +
                                 (s ? s : "null") + "|" + (none ? none : "null"))
                                    .c_str());
    };
    EXPECT_EQ(h.eval("probe(2.5, 7.9, true, 'abc')"), "2.500000|7|T|abc|null");
    g_probe = [](duk_context* ctx) {
        duk_set_top(ctx, 0);
        // Pushing a null string pushes null, as the check below shows.
        tools().pushString(ctx, nullptr);
    };
    EXPECT_EQ(h.eval("probe() === null"), "true");
    g_probe = [](duk_context* ctx) { EXPECT_EQ(tools().getTop(ctx), 3); };
    h.eval("probe(1, 2, 3)");
}

TEST(StackTools, ThrowErrorThrowsTheMessageOrTheTopValue) {
    TaskHeap h;
    g_probe = [](duk_context* ctx) { tools().throwError(ctx, "plugin says no"); };
    EXPECT_EQ(h.eval("probe()"), "threw string plugin says no");
    g_probe = [](duk_context* ctx) {
        tools().pushInt(ctx, 41);
        // A null message throws the value on top of the stack instead, here the number 41.
        tools().throwError(ctx, nullptr);
    };
    EXPECT_EQ(h.eval("try { probe(); } catch (e) { typeof e + ' ' + e; }"), "number 41");
}

TEST(StackTools, GetIQDataGivesFloatSamples) {
    TaskHeap h;
    // Dividing by the full scale of 1024 gives 0.5, -1 and 0.25 as floats.
    CpxBlock* raw = cs16_block({512, -1024, 256, 0}, 1024.0f);
    h.makeIQData("iq16", raw);
    // An IQData with no block makes getIQData return null without throwing.
    h.makeIQData("empty", nullptr);
    CpxBlock* got = nullptr;
    g_probe = [&](duk_context* ctx) { got = tools().getIQData(ctx, 0); };
    h.eval("probe(iq16)");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->floatdata, 1);
    ASSERT_EQ(got->length, 2u);
    EXPECT_FLOAT_EQ(got->cpx()[0].re, 0.5f);
    EXPECT_FLOAT_EQ(got->cpx()[0].im, -1.0f);
    EXPECT_FLOAT_EQ(got->cpx()[1].re, 0.25f);
    // Setting got to a non-null block first proves that the next probe really wrote nullptr into
    // it.
    got = raw;
    h.eval("probe(empty)");
    EXPECT_EQ(got, nullptr);
    // Numbers, strings, plain objects carrying an IQData_ref field, and typed arrays are all
    // refused.
    for (const char* arg : {"3", "'iq'", "({IQData_ref: 1})", "new Uint8Array(4)"}) {
        std::string code = std::string("probe(") + arg + ")";
        EXPECT_EQ(h.eval(code.c_str()), "threw string Invalid stack request from plugin : no IQData present") << arg;
    }
}

TEST(StackTools, PushIQDataCopiesTheFirstChannel) {
    TaskHeap h;
    CpxBlock* src = new_cpx_block(3, 2);
    src->length = 3;
    // Six values fill both channels. The checks show the first channel holding 0, 1 and 2, so each
    // channel's samples lie one after the other.
    for (int k = 0; k < 6; k++) src->cpx()[k] = TYPECPX{static_cast<float>(k), static_cast<float>(-k)};
    src->sampleRate = 250000;
    src->centerFrequency = 433920000;
    src->timestamp = 99;
    // gpsFix is set here, yet the pushed copy reports 0.
    src->gpsFix = 1;
    src->latitude = 48.5;
    src->attribute = strdup("tagged");
    g_probe = [&](duk_context* ctx) {
        duk_set_top(ctx, 0);
        tools().pushIQData(ctx, src);
    };
    EXPECT_EQ(h.eval("var pushed = probe(); pushed instanceof IQData"), "true");
    duk_get_global_string(h.ctx, "pushed");
    IQData* iq = IQData::fromStack(h.ctx, -1);
    duk_pop(h.ctx);
    ASSERT_NE(iq, nullptr);
    CpxBlock* b = iq->getBlock();
    ASSERT_NE(b, nullptr);
    // A different pointer shows the pushed object owns a copy of the block, not the plug-in's
    // block.
    ASSERT_NE(b, src);
    EXPECT_EQ(b->channels, 1u);
    ASSERT_EQ(b->length, 3u);
    for (int k = 0; k < 3; k++) EXPECT_EQ(b->cpx()[k].re, static_cast<float>(k));
    EXPECT_EQ(b->sampleRate, 250000u);
    EXPECT_EQ(b->centerFrequency, 433920000);
    EXPECT_EQ(b->timestamp, 99);
    EXPECT_EQ(b->gpsFix, 0);
    ASSERT_NE(b->attribute, nullptr);
    // The attribute string is duplicated as well, not shared.
    EXPECT_NE(b->attribute, src->attribute);
    EXPECT_STREQ(b->attribute, "tagged");
    // The plug-in keeps its block, unchanged.
    EXPECT_EQ(src->cpx()[3].re, 3.0f);
    free_cpx_block(src);

    // A 16-bit block arrives as floats.
    CpxBlock* raw = cs16_block({100, 200}, 100.0f);
    g_probe = [&](duk_context* ctx) {
        duk_set_top(ctx, 0);
        tools().pushIQData(ctx, raw);
    };
    h.eval("var pushed16 = probe()");
    duk_get_global_string(h.ctx, "pushed16");
    b = IQData::fromStack(h.ctx, -1)->getBlock();
    duk_pop(h.ctx);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->floatdata, 1);
    // 100 and 200 over a full scale of 100 give 1 and 2.
    EXPECT_FLOAT_EQ(b->cpx()[0].re, 1.0f);
    EXPECT_FLOAT_EQ(b->cpx()[0].im, 2.0f);
    // The conversion works on the copy only; the plug-in's block stays 16-bit.
    EXPECT_EQ(raw->floatdata, 0);
    free_cpx_block(raw);
}

TEST(StackTools, PushIQDataWithoutATaskPushesNothing) {
    // A bare heap has no task stored in it, so pushIQData leaves the stack as it was.
    duk_context* ctx = duk_create_heap_default();
    int before = duk_get_top(ctx);
    CpxBlock* b = new_cpx_block(4, 1);
    tools().pushIQData(ctx, b);
    EXPECT_EQ(duk_get_top(ctx), before);
    free_cpx_block(b);
    duk_destroy_heap(ctx);
}

TEST(StackTools, BuffersAreCopiedBothWays) {
    TaskHeap h;
    std::vector<std::string> seen;
    g_probe = [&](duk_context* ctx) {
        for (int i = 0; i < tools().getTop(ctx); i++) {
            PluginBuffer* b = tools().getBuffer(ctx, i);
            seen.push_back(std::to_string(b->length) + ":" +
                           (b->data ? std::string(reinterpret_cast<char*>(b->data), b->length) : "null"));
            free_plugin_buffer(b);
        }
    };
    // An empty ArrayBuffer gives length 0 with null data. The subarray keeps its offset of one
    // byte, so 120 and 121 arrive as "xy".
    h.eval("probe(new ArrayBuffer(0), new Uint8Array([104, 105]), new Uint8Array([0, 120, 121]).subarray(1))");
    EXPECT_EQ(seen, (std::vector<std::string>{"0:null", "2:hi", "2:xy"}));
    // The second argument is a string, so reading it as a buffer throws.
    EXPECT_EQ(h.eval("probe(new Uint8Array(1), 'text')"), "threw string Wrong data type in stack");

    uint8_t bytes[3] = {7, 8, 9};
    PluginBuffer record{3, bytes};
    g_probe = [&](duk_context* ctx) {
        duk_set_top(ctx, 0);
        tools().pushBuffer(ctx, &record);
        // Changing the source after the push proves the pushed buffer holds its own copy.
        bytes[0] = 70;  // the pushed buffer holds its own copy
    };
    EXPECT_EQ(h.eval("Array.prototype.join.call(probe(), ',')"), "7,8,9");
    g_probe = [&](duk_context* ctx) {
        duk_set_top(ctx, 0);
        tools().pushBuffer(ctx, nullptr);
    };
    // A null buffer pushes undefined.
    EXPECT_EQ(h.eval("probe() === undefined"), "true");
}

TEST(StackTools, NamedQueuesAndPlanManager) {
    const std::string name = uniqueName("plugin-test-q");
    // With create set to false, an unknown unique name returns null.
    EXPECT_EQ(tools().getQueue(name.c_str(), false), nullptr);
    std::unique_ptr<PluginQueue> q(tools().getQueue(name.c_str(), true));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->getName(), name.c_str());
    std::unique_ptr<PluginQueue> again(tools().getQueue(name.c_str(), false));
    ASSERT_NE(again, nullptr);
    // Both handles reach the same sample queue as the registry entry for the name.
    EXPECT_EQ(again->samples(), q->samples());
    EXPECT_EQ(again->samples(), IQQueues::instance().getQueue(name.c_str(), false)->getSampleQueue());
    // A null name is refused even with create set.
    EXPECT_EQ(tools().getQueue(nullptr, true), nullptr);
    EXPECT_EQ(tools().getFFTPlanManager(), &FFTWMT::instance());
}

TEST(StackTools, QueueHandleKeepsTheQueueUntilReleased) {
    const char* name = "plugin-test-held";
    std::unique_ptr<PluginQueue> held(tools().getQueue(name, true));
    ASSERT_NE(held, nullptr);
    // The weak_ptr watches the queue's lifetime without keeping it alive.
    std::weak_ptr<IQQueue> queue = IQQueues::instance().getQueue(name, false);
    // Another task deletes the name while the plug-in still uses the queue.
    ASSERT_TRUE(IQQueues::instance().delQueue(name));
    // Deleting the name does not end the queue while a handle still holds it.
    ASSERT_FALSE(queue.expired());
    CpxBlock* b = new_cpx_block(4, 1);
    ASSERT_TRUE(held->samples()->tryPush(b));
    EXPECT_EQ(held->samples()->tryPop(), b);
    free_cpx_block(b);
    // The name now makes another queue; the handle keeps its own.
    std::unique_ptr<PluginQueue> fresh(tools().getQueue(name, true));
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh->samples(), held->samples());
    // Ownership is taken from the unique_ptr and the handle's own release is called. The queue
    // expiring right after shows the handle was its last holder.
    held.release()->release();
    EXPECT_TRUE(queue.expired());
    fresh.reset();
    // The name is still registered by the second handle, so this delete succeeds.
    EXPECT_TRUE(IQQueues::instance().delQueue(name));
}

// ---- plug-in classes --------------------------------------------------------

struct Instance {
    int value = 0;
};

// A plug-in class that records what the host asks of it.
class RecordingClass : public PluginClass {
public:
    explicit RecordingClass(const char* name) : m_name(name) {}
    const char* getDescription() override { return "recording"; }
    const char* getClassName() override { return m_name; }
    // It reports three methods, matching registerMethods, while getMethodName gives null for every
    // index.
    size_t getMethodCount() override { return 3; }
    const char* getMethodName(size_t) override { return nullptr; }
    // Each created instance and the env it came from are recorded in order, so tests can match
    // them with later destroyInstance calls.
    void* createInstance(IPobaltineEnv* env) override {
        envs.push_back(env);
        created.push_back(new Instance());
        return created.back();
    }
    void destroyInstance(void* instance) override {
        destroyed.push_back(instance);
        delete static_cast<Instance*>(instance);
    }
    void registerMethods(IPobaltineEnv* env) override {
        // The third argument changes what a method sees. argCount, registered with false, reports
        // a count of 0 for a.argCount(1, 2, 3).
        env->addMethod("bump", bump, true);
        env->addMethod("argCount", argCount, false);
        env->addMethod("self", self, true);
    }

    std::vector<IPobaltineEnv*> envs;
    std::vector<void*> created;
    std::vector<void*> destroyed;

private:
    static duk_ret_t bump(duk_context* ctx) {
        // getThisPointer gives this object's own instance, or null for objects that have none.
        // self reports which case applies.
        Instance* in = static_cast<Instance*>(tools().getThisPointer(ctx));
        // throwError leaves the function, so a null instance is never dereferenced.
        if (!in) tools().throwError(ctx, "no instance");
        in->value += tools().getInt(ctx, 0);
        tools().pushInt(ctx, in->value);
        return 1;
    }
    static duk_ret_t argCount(duk_context* ctx) {
        tools().pushInt(ctx, tools().getTop(ctx));
        return 1;
    }
    static duk_ret_t self(duk_context* ctx) {
        tools().pushBoolean(ctx, tools().getThisPointer(ctx) != nullptr);
        return 1;
    }
    const char* m_name;
};

TEST(PobaltineEnv, StoredInTheHeapOfItsTask) {
    TaskHeap h;
    ASSERT_NE(h.task.getPluginEnv(), nullptr);
    // The env stored in the task's heap is found from the context alone. A null or bare context
    // gives null.
    EXPECT_EQ(PobaltineEnv::fromContext(h.ctx), h.task.getPluginEnv());
    EXPECT_EQ(PobaltineEnv::fromContext(nullptr), nullptr);
    duk_context* bare = duk_create_heap_default();
    EXPECT_EQ(PobaltineEnv::fromContext(bare), nullptr);
    duk_destroy_heap(bare);
}

TEST(PobaltineEnv, ThisPointerOfOtherObjects) {
    TaskHeap h;
    RecordingClass cls("EnvThisClass");
    ASSERT_TRUE(PobaltineEnv::fromContext(h.ctx)->registerPluginClass(&cls));
    PobaltineEnv* env = PobaltineEnv::fromContext(h.ctx);
    int marker = 0;
    void* got = nullptr;
    void* gotForClass = &marker;
    g_probe = [&](duk_context* ctx) {
        // A null pointer is ignored, so the marker set next is the one read back.
        env->setThisPointer(nullptr);  // ignored
        env->setThisPointer(&marker);
        // A name that is not a registered class gives the stored pointer back. The registered
        // class name gives null, because o was not made by that class.
        got = env->getThisPointer("SomethingElse");
        gotForClass = env->getThisPointer("EnvThisClass");
    };
    // setThisPointer stored the marker on the calling object o as THIS_REFPTR.
    EXPECT_EQ(h.eval("var o = {probe: probe}; o.probe(); typeof o.THIS_REFPTR"), "pointer");
    EXPECT_EQ(got, &marker);
    EXPECT_EQ(gotForClass, nullptr);
}

TEST(PobaltineEnv, RegisteredClassMakesAndFinalisesObjects) {
    RecordingClass cls("UnitCounter");
    {
        TaskHeap h;
        ASSERT_TRUE(PobaltineEnv::fromContext(h.ctx)->registerPluginClass(&cls));
        EXPECT_EQ(PobaltineEnv::findClass("UnitCounter"), &cls);
        EXPECT_EQ(h.eval("UnitCounter.prototype.className"), "UnitCounter");
        // Each bump adds to the instance's value: 2 + 3 = 5.
        EXPECT_EQ(h.eval("var a = new UnitCounter(); a.bump(2); a.bump(3)"), "5");
        EXPECT_EQ(h.eval("typeof a.THIS_REFPTR"), "pointer");
        // Calling the constructor without new raises a TypeError.
        EXPECT_EQ(h.eval("a.argCount(1, 2, 3)"), "0");
        EXPECT_EQ(h.eval("try { UnitCounter(); } catch (e) { e instanceof TypeError }"), "true");
        ASSERT_EQ(cls.created.size(), 1u);
        EXPECT_EQ(cls.envs[0], h.task.getPluginEnv());
        // Released objects are finalised at once, with their own instance.
        h.eval("var b = new UnitCounter(); b = null;");
        ASSERT_EQ(cls.destroyed.size(), 1u);
        ASSERT_EQ(cls.created.size(), 2u);
        EXPECT_EQ(cls.destroyed[0], cls.created[1]);
        // An object that copies another's pointer gets no instance and
        // releases nothing; a method of this class refuses other objects.
        EXPECT_EQ(h.eval("var f = Object.create(UnitCounter.prototype); f.THIS_REFPTR = a.THIS_REFPTR; f.self()"),
                  "false");
        EXPECT_EQ(h.eval("f.bump(1)"), "threw string no instance");
        EXPECT_EQ(h.eval("UnitCounter.prototype.self.call({THIS_REFPTR: a.THIS_REFPTR})"), "false");
        // Even a full collection of f calls destroyInstance no more times.
        h.eval("f = null; Duktape.gc();");
        EXPECT_EQ(cls.destroyed.size(), 1u);
        // Overwriting the visible pointer changes neither the instance nor its release.
        EXPECT_EQ(h.eval("a.THIS_REFPTR = null; a.bump(1)"), "6");
        // The finalizer called by the script on a live object releases nothing.
        EXPECT_EQ(h.eval("Duktape.fin(UnitCounter.prototype)(a); Duktape.fin(UnitCounter.prototype)(a, true);"
                         "a.bump(1)"),
                  "7");
        EXPECT_EQ(cls.destroyed.size(), 1u);
    }
    // The heap's end finalises what is left.
    ASSERT_EQ(cls.destroyed.size(), 2u);
    EXPECT_EQ(cls.destroyed[1], cls.created[0]);
}

TEST(PobaltineEnv, ImportInASecondTaskDefinesTheClassThere) {
    RecordingClass first("SharedUnitClass");
    RecordingClass second("SharedUnitClass");
    TaskHeap a;
    TaskHeap b;
    ASSERT_TRUE(PobaltineEnv::fromContext(a.ctx)->registerPluginClass(&first));
    EXPECT_EQ(a.eval("var p = SharedUnitClass.prototype; new SharedUnitClass().bump(1)"), "1");
    // Again in the same heap: nothing changes.
    ASSERT_TRUE(PobaltineEnv::fromContext(a.ctx)->registerPluginClass(&second));
    EXPECT_EQ(a.eval("SharedUnitClass.prototype === p"), "true");
    // Another heap gets the class that was filed first.
    EXPECT_EQ(b.eval("typeof SharedUnitClass"), "undefined");
    // Heap b gets the class filed first. first has therefore made both instances and second none.
    ASSERT_TRUE(PobaltineEnv::fromContext(b.ctx)->registerPluginClass(&second));
    EXPECT_EQ(b.eval("typeof SharedUnitClass"), "function");
    EXPECT_EQ(b.eval("new SharedUnitClass().bump(4)"), "4");
    EXPECT_EQ(first.created.size(), 2u);
    EXPECT_EQ(second.created.size(), 0u);
    EXPECT_EQ(PobaltineEnv::findClass("SharedUnitClass"), &first);
}

TEST(PobaltineEnv, ClassWithoutANameIsRefused) {
    TaskHeap h;
    RecordingClass unnamed(nullptr);
    RecordingClass empty("");
    // A null name, an empty name and a null class are each refused.
    EXPECT_FALSE(PobaltineEnv::fromContext(h.ctx)->registerPluginClass(&unnamed));
    EXPECT_FALSE(PobaltineEnv::fromContext(h.ctx)->registerPluginClass(&empty));
    EXPECT_FALSE(PobaltineEnv::fromContext(h.ctx)->registerPluginClass(nullptr));
}

TEST(VMSystemPlugins, UnknownLibrariesGiveNothing) {
    EXPECT_EQ(VMSystem::instance().importObject("never-loaded-library", "Anything"), nullptr);
    // Standard error is captured to check the exact message. It shows the library path built as
    // directory, name and ".so", followed by the loader's error text.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(VMSystem::instance().loadPluginLib("/nonexistent-dir/", "libnothing"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error loading plugin : /nonexistent-dir/libnothing.so: cannot open shared object file: No such file "
              "or directory\n");
}

}  // namespace
