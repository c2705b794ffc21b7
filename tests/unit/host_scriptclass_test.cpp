// The glue of script classes: method defaults without a native object, the
// heap an object belongs to, the one way into a heap, the registry that
// native objects and plug-in instances share, and the value readers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "js/jstask.h"
#include "js/liveobjects.h"
#include "js/scriptclass.h"
#include "js/scriptvalues.h"
#include "plugins/pluginapi.h"
#include "plugins/pobaltineenv.h"
#include "testsupport.h"
#include "scripttestsupport.h"

namespace {

// What a class template gives the classes made from it (as the analog
// modems' does): a member of the template, not of the class, in the class's
// method table.
template <class Self>
class ProbeShape : public js::ScriptClass<Self> {
public:
    ProbeShape(duk_context* ctx, JSTask* task) : js::ScriptClass<Self>(ctx, task) {}

    duk_ret_t shapeRan(duk_context* ctx) {
        duk_push_string(ctx, "ran");
        return 1;
    }
};

// `new Probe()` makes a native object; `new Probe(5)` is refused (no "_ref").
class Probe : public ProbeShape<Probe> {
public:
    Probe(duk_context* ctx, JSTask* task) : ProbeShape(ctx, task) { alive++; }
    ~Probe() override { alive--; }

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    static Probe* construct(duk_context* ctx, js::ClassHolder<Probe>& holder) {
        return duk_get_top(ctx) == 0 ? new Probe(ctx, holder.task()) : nullptr;
    }

    duk_ret_t ran(duk_context* ctx) {
        duk_push_string(ctx, "ran");
        return 1;
    }
    // The name of the object's task.
    duk_ret_t taskName(duk_context* ctx) {
        duk_push_string(ctx, task() ? task()->getName() : "none");
        return 1;
    }

    static int alive;
};
int Probe::alive = 0;

const js::ClassDef Probe::kClassDef{"Probe", "Probe_ref", "Probe_factory", DUK_VARARGS};

const duk_function_list_entry Probe::kMethods[] = {
    {"undefinedWithout", Probe::method<&Probe::ran>, 0},
    {"falseWithout", Probe::method<&Probe::ran, js::Absent::False>, 0},
    {"zeroWithout", Probe::method<&Probe::ran, js::Absent::Zero>, 0},
    {"emptyStringWithout", Probe::method<&Probe::ran, js::Absent::EmptyString>, 0},
    {"nullWithout", Probe::method<&Probe::ran, js::Absent::Null>, 0},
    {"emptyObjectWithout", Probe::method<&Probe::ran, js::Absent::EmptyObject>, 0},
    {"emptyArrayWithout", Probe::method<&Probe::ran, js::Absent::EmptyArray>, 0},
    {"shapeFalseWithout", Probe::method<&ProbeShape<Probe>::shapeRan, js::Absent::False>, 0},
    {"taskName", Probe::method<&Probe::taskName, js::Absent::Null>, 0},
    {nullptr, nullptr, 0},
};

// isProbe(v): whether fromStack finds a native object for the value.
duk_ret_t js_isProbe(duk_context* ctx) {
    duk_push_boolean(ctx, Probe::fromStack(ctx, 0) != nullptr);
    return 1;
}

// A task heap (the task does not run) with the Probe class.
struct ProbeHeap {
    // The holder outlives the heap, whose end finalises what is left.
    std::unique_ptr<js::ClassHolder<Probe>> holder;
    JSTask task;
    duk_context* ctx;

    explicit ProbeHeap(const char* name) : task(name, nullptr, nullptr), ctx(task.getHeap()) {
        js::putHiddenPointer(ctx, "m_task", &task);
        holder = std::make_unique<js::ClassHolder<Probe>>(&task, ctx);
        duk_push_c_function(ctx, js_isProbe, 1);
        duk_put_global_string(ctx, "isProbe");
    }

    std::string eval(const std::string& code) { return evalToString(ctx, code); }
    // The native object of the global `name`, or null.
    Probe* global(const char* name) {
        duk_get_global_string(ctx, name);
        Probe* p = Probe::fromStack(ctx, -1);
        duk_pop(ctx);
        return p;
    }
    void collect() {
        duk_gc(ctx, 0);
        duk_gc(ctx, 0);
    }
};

TEST(ScriptClass, MethodAnswersItsDefaultWithoutNativeObject) {
    struct Row {
        const char* method;
        const char* without;  // typeof + ':' + JSON text
    };
    const Row rows[] = {
        {"undefinedWithout", "undefined:undefined"}, {"falseWithout", "boolean:false"},
        {"zeroWithout", "number:0"},                 {"emptyStringWithout", "string:\"\""},
        {"nullWithout", "object:null"},              {"emptyObjectWithout", "object:{}"},
        {"emptyArrayWithout", "object:[]"},           {"shapeFalseWithout", "boolean:false"},
    };
    // Receivers without a native object: one the constructor refused, a plain
    // object, and one that only inherits the prototype.
    const char* receivers[] = {"new Probe(5)", "({})", "Object.create(Probe.prototype)"};
    ProbeHeap h("defaults");
    EXPECT_EQ(h.eval("'Probe_ref' in new Probe(5)"), "false");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.method);
        for (const char* receiver : receivers) {
            std::string code = std::string("var r = Probe.prototype.") + r.method + ".call(" + receiver +
                               "); typeof r + ':' + JSON.stringify(r) + (Array.isArray(r) ? ' array' : '')";
            std::string expected = std::string(r.without) + (std::string(r.method) == "emptyArrayWithout" ? " array" : "");
            EXPECT_EQ(h.eval(code), expected) << receiver;
        }
        EXPECT_EQ(h.eval(std::string("new Probe().") + r.method + "()"), "ran");
    }
    // Each call without an object answers a new value of its own.
    EXPECT_EQ(h.eval("var p = new Probe(5); var a = p.emptyObjectWithout(); a.x = 1;"
                     "JSON.stringify(p.emptyObjectWithout()) + JSON.stringify(p.emptyArrayWithout())"),
              "{}[]");
}

TEST(ScriptClass, ObjectsOwnedByAnotherHeapAreNotAnswered) {
    const int base = Probe::alive;
    {
        ProbeHeap a("task-a");
        ProbeHeap b("task-b");
        ASSERT_EQ(a.eval("var mine = new Probe(); mine.taskName()"), "task-a");
        Probe* mine = a.global("mine");
        ASSERT_NE(mine, nullptr);
        // A's pointer travels to B as JX text and comes back as a pointer.
        std::string jx = a.eval("Duktape.enc('jx', { p: mine.Probe_ref })");
        ASSERT_NE(jx.find("0x"), std::string::npos) << jx;
        b.eval("var came = Duktape.dec('jx', '" + jx + "').p; var forged = { Probe_ref: came };"
               "var inherits = Object.create(Probe.prototype); inherits.Probe_ref = came;");
        EXPECT_EQ(b.eval("typeof came"), "pointer");
        for (const char* v : {"forged", "inherits"}) {
            SCOPED_TRACE(v);
            EXPECT_EQ(b.global(v), nullptr);
            EXPECT_EQ(b.eval(std::string("isProbe(") + v + ")"), "false");
            EXPECT_EQ(b.eval(std::string("Probe.prototype.taskName.call(") + v + ")"), "null");
            EXPECT_EQ(b.eval(std::string("JSON.stringify(Probe.prototype.emptyObjectWithout.call(") + v + "))"), "{}");
        }
        // B's own constructor does not take the pointer over either.
        EXPECT_EQ(b.eval("'Probe_ref' in new Probe(came)"), "false");
        // A's object is untouched and still A's.
        EXPECT_EQ(mine->task(), &a.task);
        EXPECT_EQ(a.eval("mine.taskName()"), "task-a");
        EXPECT_EQ(a.global("mine"), mine);
        EXPECT_EQ(Probe::alive, base + 1);
    }
    EXPECT_EQ(Probe::alive, base);
}

TEST(ScriptClass, ObjectsBelongToTheHeapThatWrapsThem) {
    ProbeHeap a("wrapper-a");
    ProbeHeap b("wrapper-b");
    // Made for B, wrapped in A: A's task is the object's task from then on.
    Probe* p = Probe::push(a.ctx, &b.task);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->task(), &a.task);
    duk_put_global_string(a.ctx, "wrapped");
    EXPECT_EQ(a.eval("wrapped.taskName()"), "wrapper-a");
    Probe* q = Probe::wrap(b.ctx, new Probe(b.ctx, nullptr));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->task(), &b.task);
    duk_pop(b.ctx);
}

TEST(ScriptClass, PushAndWrapHaveOneMeaningEach) {
    ProbeHeap h("push-wrap");
    js::LiveObjects& live = js::LiveObjects::instance();
    const size_t before = live.size();
    const int alive = Probe::alive;
    duk_idx_t top = duk_get_top(h.ctx);
    Probe* p = Probe::push(h.ctx, &h.task);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(duk_get_top(h.ctx), top + 1);
    EXPECT_EQ(Probe::fromStack(h.ctx, -1), p);
    EXPECT_EQ(live.size(), before + 1);
    EXPECT_TRUE(live.isLive(p));
    duk_put_global_string(h.ctx, "owner");

    // An owned object is not wrapped a second time: nothing is pushed but
    // undefined, and the owner keeps it.
    EXPECT_EQ(Probe::wrap(h.ctx, p), nullptr);
    EXPECT_EQ(duk_get_top(h.ctx), top + 1);
    EXPECT_TRUE(duk_is_undefined(h.ctx, -1));
    duk_pop(h.ctx);
    EXPECT_EQ(live.size(), before + 1);
    EXPECT_EQ(Probe::alive, alive + 1);
    EXPECT_EQ(h.global("owner"), p);
    EXPECT_EQ(h.eval("owner.falseWithout()"), "ran");

    h.eval("owner = null;");
    h.collect();
    EXPECT_EQ(Probe::alive, alive);
    EXPECT_EQ(live.size(), before);
}

// ---- the registry shared with plug-in instances ---------------------------

struct Counter {
    int value = 0;
};

class CountingPluginClass : public PluginClass {
public:
    explicit CountingPluginClass(std::string name) : m_name(std::move(name)) {}
    const char* getDescription() override { return "counting"; }
    const char* getClassName() override { return m_name.c_str(); }
    size_t getMethodCount() override { return 0; }
    const char* getMethodName(size_t) override { return nullptr; }
    void* createInstance(IPobaltineEnv*) override { return new Counter(); }
    void destroyInstance(void* instance) override {
        destroyed++;
        delete static_cast<Counter*>(instance);
    }
    void registerMethods(IPobaltineEnv*) override {}
    int destroyed = 0;

private:
    std::string m_name;
};

TEST(LiveObjects, PluginRecordsShareTheRegistry) {
    js::LiveObjects& live = js::LiveObjects::instance();
    const size_t before = live.size();
    // The class map keeps classes for the whole process.
    std::string name = uniqueName("LiveCounter");
    for (char& c : name)
        if (c == '-') c = '_';
    // Kept for the whole process, as the class map may name it after the test.
    static std::vector<std::unique_ptr<CountingPluginClass>> kept;
    kept.emplace_back(new CountingPluginClass(name));
    CountingPluginClass* cls = kept.back().get();
    {
        JSTask task("plugin-records", nullptr, nullptr);
        duk_context* ctx = task.getHeap();
        PobaltineEnv* env = PobaltineEnv::fromContext(ctx);
        ASSERT_NE(env, nullptr);
        ASSERT_TRUE(env->registerPluginClass(cls));
        std::string make = std::string("var made = new ") + cls->getClassName() + "(); 0";
        ASSERT_EQ(duk_peval_string(ctx, make.c_str()), 0) << duk_safe_to_string(ctx, -1);
        duk_pop(ctx);
        EXPECT_EQ(live.size(), before + 1);
        duk_get_global_string(ctx, "made");
        js::LiveRecord record;
        ASSERT_TRUE(live.find(duk_get_heapptr(ctx, -1), &record));
        duk_pop(ctx);
        EXPECT_EQ(record.classKey, cls);
        EXPECT_EQ(record.heapTag, env);
        // Its finalizer releases the record and the instance.
        ASSERT_EQ(duk_peval_string(ctx, "made = null; Duktape.gc(); Duktape.gc(); 0"), 0);
        duk_pop(ctx);
        EXPECT_EQ(cls->destroyed, 1);
        EXPECT_EQ(live.size(), before);

        // A record of this environment that no finalizer released (its heap
        // ended without finalising the object) goes with the environment.
        static int stray = 0;
        live.adopt(&stray, cls, &stray, env);
        EXPECT_EQ(live.size(), before + 1);
    }
    EXPECT_EQ(live.size(), before);
    EXPECT_EQ(cls->destroyed, 1);
}

TEST(LiveObjects, EndedTaskHeapForgetsItsRecords) {
    js::LiveObjects& live = js::LiveObjects::instance();
    const size_t before = live.size();
    static int stray = 0;
    {
        ProbeHeap h("ending");
        h.eval("var kept = new Probe();");
        EXPECT_EQ(live.size(), before + 1);
        // A record no finalizer will release, as if its object outlived the
        // heap's last finalizer round.
        live.adopt(&stray, &Probe::classDef(), &stray, js::heapTag(h.ctx));
        EXPECT_EQ(live.size(), before + 2);
    }
    EXPECT_EQ(live.size(), before);
    EXPECT_FALSE(live.isLive(&stray));
}

// ---- value readers ---------------------------------------------------------

TEST(ScriptValues, NumberArgumentsConvertOnceAndSaturate) {
    duk_context* ctx = duk_create_heap_default();
    struct Row {
        const char* value;
        int64_t i64;
        uint64_t u64;
        uint32_t u32;
    };
    const uint64_t u64max = std::numeric_limits<uint64_t>::max();
    const Row rows[] = {
        {"2.9", 2, 2, 2},
        {"-2.9", -2, 0, 0},
        {"NaN", 0, 0, 0},
        {"'12'", 12, 12, 12},
        {"1e300", std::numeric_limits<int64_t>::max(), u64max, UINT32_MAX},
        {"-Infinity", std::numeric_limits<int64_t>::min(), 0, 0},
        {"4294967296", 4294967296LL, 4294967296ULL, UINT32_MAX},
        {"({ valueOf: function () { calls++; return 7; } })", 7, 7, 7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        std::string code = std::string("var calls = 0; ") + r.value;
        for (int reader = 0; reader < 3; reader++) {
            ASSERT_EQ(duk_peval_string(ctx, code.c_str()), 0);
            if (reader == 0) EXPECT_EQ(js::argInt64(ctx, -1), r.i64);
            if (reader == 1) EXPECT_EQ(js::argUint64(ctx, -1), r.u64);
            if (reader == 2) EXPECT_EQ(js::argUint32(ctx, -1), r.u32);
            duk_pop(ctx);
            duk_get_global_string(ctx, "calls");
            EXPECT_LE(duk_get_int(ctx, -1), 1);
            duk_pop(ctx);
        }
    }
    duk_push_int(ctx, 5);
    EXPECT_EQ(js::argString(ctx, -1), nullptr);
    duk_pop(ctx);
    duk_destroy_heap(ctx);
}

TEST(ScriptValues, OptionsTellAbsentFromPresent) {
    duk_context* ctx = duk_create_heap_default();
    ASSERT_EQ(duk_peval_string(ctx, "({ n: '2.5', u: undefined, neg: -1, s: 'ab\\u0000cd', t: 3 })"), 0);
    double d = -7;
    EXPECT_FALSE(js::optNumber(ctx, -1, "missing", &d));
    EXPECT_EQ(d, -7);
    EXPECT_TRUE(js::optNumber(ctx, -1, "n", &d));
    EXPECT_EQ(d, 2.5);
    // A property that holds undefined is there: its number is NaN.
    EXPECT_TRUE(js::optNumber(ctx, -1, "u", &d));
    EXPECT_TRUE(std::isnan(d));
    uint32_t u = 9;
    EXPECT_TRUE(js::optUint32(ctx, -1, "neg", &u));
    EXPECT_EQ(u, 4294967295u);
    std::string s = "kept";
    EXPECT_FALSE(js::optString(ctx, -1, "t", &s));
    EXPECT_FALSE(js::optString(ctx, -1, "missing", &s));
    EXPECT_EQ(s, "kept");
    EXPECT_TRUE(js::optString(ctx, -1, "s", &s));
    EXPECT_EQ(s, "ab");
    EXPECT_EQ(duk_get_top(ctx), 1);

    js::putNumber(ctx, "pn", 1.5);
    js::putInt(ctx, "pi", -3);
    js::putBool(ctx, "pb", true);
    js::putString(ctx, "ps", "x");
    js::putString(ctx, "pnull", nullptr);
    EXPECT_EQ(duk_get_top(ctx), 1);
    duk_json_encode(ctx, -1);
    EXPECT_STREQ(duk_get_string(ctx, -1),
                 "{\"n\":\"2.5\",\"neg\":-1,\"s\":\"ab\\u0000cd\",\"t\":3,\"pn\":1.5,\"pi\":-3,\"pb\":true,\"ps\":\"x\","
                 "\"pnull\":null}");
    duk_destroy_heap(ctx);
}

}  // namespace
