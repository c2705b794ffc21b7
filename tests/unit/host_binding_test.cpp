// The binding helper: constructors, adoption of native pointers, what a
// copied or forged "_ref" can reach, hidden globals and module objects.
#include <gtest/gtest.h>

#include <string>

#include "js/binding.h"

namespace {

// Two small script classes. Only numbers make a native object.
template <int Tag>
class Probe : public js::ScriptObject {
public:
    Probe(duk_context* ctx, JSTask* task, int v) : js::ScriptObject(ctx, task), value(v) { alive++; }
    ~Probe() override { alive--; }

    static const js::ClassDef& classDef() {
        static const js::ClassDef w{"Widget", "Widget_ref", "Widget_factory", DUK_VARARGS};
        static const js::ClassDef g{"Gadget", "Gadget_ref", "Gadget_factory", DUK_VARARGS};
        return Tag == 0 ? w : g;
    }
    static const duk_function_list_entry* methods() {
        static const duk_function_list_entry m[] = {
            {"value", &Probe::js_value, 0}, {"add", &Probe::js_add, 1}, {nullptr, nullptr, 0}};
        return m;
    }
    static Probe* construct(duk_context* ctx, js::ClassHolder<Probe>& holder) {
        if (!duk_is_number(ctx, 0)) return nullptr;
        return new Probe(holder.heap(), holder.task(), duk_get_int(ctx, 0));
    }
    // this.value(): the native value, or undefined without a native object.
    static duk_ret_t js_value(duk_context* ctx) {
        Probe* p = js::self<Probe>(ctx);
        if (!p) return 0;
        duk_push_int(ctx, p->value);
        return 1;
    }

    // this.add(n): adds the number value of n (script code may run in its
    // valueOf while the native object is in hand); answers the new value.
    static duk_ret_t js_add(duk_context* ctx) {
        Probe* p = js::self<Probe>(ctx);
        if (!p) return 0;
        int n = duk_to_int(ctx, 0);
        p->value += n;
        duk_push_int(ctx, p->value);
        return 1;
    }

    int value;
    static int alive;
};
template <int Tag>
int Probe<Tag>::alive = 0;

using Widget = Probe<0>;
using Gadget = Probe<1>;

Widget* g_lastMade = nullptr;

// makeWidget(n): native code wraps a new object (pointer adoption).
duk_ret_t js_makeWidget(duk_context* ctx) {
    g_lastMade = new Widget(ctx, js::taskOf(ctx), duk_require_int(ctx, 0));
    js::push<Widget>(ctx, g_lastMade);
    return 1;
}
// widgetValue(o) / gadgetValue(o): what fromStack finds for any value.
duk_ret_t js_widgetValue(duk_context* ctx) {
    Widget* w = js::fromStack<Widget>(ctx, 0);
    if (!w) return 0;
    duk_push_int(ctx, w->value);
    return 1;
}
duk_ret_t js_gadgetValue(duk_context* ctx) {
    Gadget* g = js::fromStack<Gadget>(ctx, 0);
    if (!g) return 0;
    duk_push_int(ctx, g->value);
    return 1;
}

class TestWrapper : public js::ModuleWrapper {
public:
    static constexpr const char* kRecordName = "DUKTestWrapper";
    using js::ModuleWrapper::ModuleWrapper;
    const js::ModuleDef& moduleDef() const override {
        static const duk_function_list_entry fns[] = {{"twice", &TestWrapper::js_twice, 1}, {nullptr, nullptr, 0}};
        static const js::ModuleDef def{"TestModule", kRecordName, fns};
        return def;
    }
    static duk_ret_t js_twice(duk_context* ctx) {
        duk_push_number(ctx, 2 * duk_require_number(ctx, 0));
        return 1;
    }
};

class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        base_w = Widget::alive;
        base_g = Gadget::alive;
        ctx = duk_create_heap_default();
        ASSERT_NE(ctx, nullptr);
        // A stand-in task pointer: only stored and compared, never used.
        fakeTask = reinterpret_cast<JSTask*>(&taskStandIn);
        js::putHiddenPointer(ctx, "JSContainer", fakeTask);
        js::putHiddenPointer(ctx, "m_task", fakeTask);
        widgets = new js::ClassHolder<Widget>(fakeTask, ctx);
        gadgets = new js::ClassHolder<Gadget>(fakeTask, ctx);
        module = new TestWrapper(fakeTask);
        module->install(ctx);
        duk_push_c_function(ctx, js_makeWidget, 1);
        duk_put_global_string(ctx, "makeWidget");
        duk_push_c_function(ctx, js_widgetValue, 1);
        duk_put_global_string(ctx, "widgetValue");
        duk_push_c_function(ctx, js_gadgetValue, 1);
        duk_put_global_string(ctx, "gadgetValue");
    }
    void TearDown() override {
        if (ctx) duk_destroy_heap(ctx);  // finalizers delete what scripts still hold
        delete module;
        delete gadgets;
        delete widgets;
        EXPECT_EQ(Widget::alive, base_w);
        EXPECT_EQ(Gadget::alive, base_g);
    }
    // Evaluates an expression and answers its value as text ("ERR: ..." on error).
    std::string eval(const char* code) {
        std::string r;
        if (duk_peval_string(ctx, code) != 0)
            r = std::string("ERR: ") + duk_safe_to_string(ctx, -1);
        else
            r = duk_safe_to_string(ctx, -1);
        duk_pop(ctx);
        return r;
    }
    void collect() {
        duk_gc(ctx, 0);
        duk_gc(ctx, 0);
    }

    duk_context* ctx = nullptr;
    int taskStandIn = 0;
    JSTask* fakeTask = nullptr;
    js::ClassHolder<Widget>* widgets = nullptr;
    js::ClassHolder<Gadget>* gadgets = nullptr;
    TestWrapper* module = nullptr;
    int base_w = 0, base_g = 0;
};

TEST_F(Binding, ConstructorNeedsNewAndChoosesTheNativeObject) {
    EXPECT_EQ(eval("try { Widget(1); 'no error' } catch (e) { e instanceof TypeError }"), "true");
    EXPECT_EQ(eval("new Widget(7).value()"), "7");
    EXPECT_EQ(eval("typeof Widget.prototype.value"), "function");
    // An argument the class does not accept: an object without a native object.
    EXPECT_EQ(eval("var e = new Widget('x'); String(e.value()) + ':' + ('Widget_ref' in e)"), "undefined:false");
    EXPECT_EQ(eval("String(new Widget().value())"), "undefined");
    EXPECT_EQ(eval("new Widget(1) instanceof Widget"), "true");
    collect();
    EXPECT_EQ(Widget::alive, base_w);
}

TEST_F(Binding, PushedPointerIsAdoptedWithoutCopyAndDeletedOnce) {
    EXPECT_EQ(eval("var w = makeWidget(5); w.value()"), "5");
    duk_get_global_string(ctx, "w");
    EXPECT_EQ(js::fromStack<Widget>(ctx, -1), g_lastMade);
    EXPECT_EQ(js::fromStack<Gadget>(ctx, -1), nullptr);
    duk_pop(ctx);
    EXPECT_EQ(Widget::alive, base_w + 1);
    EXPECT_EQ(eval("w = null; 0"), "0");
    collect();
    EXPECT_EQ(Widget::alive, base_w);
}

TEST_F(Binding, CopiedRefReachesNothing) {
    eval("var w = makeWidget(5); var g = new Gadget(9);");
    // Only the script object that owns a native object reaches it: not a copy
    // of its pointer, even of the same class while the owner is alive.
    EXPECT_EQ(eval("var copy = { Widget_ref: w.Widget_ref }; String(widgetValue(copy))"), "undefined");
    EXPECT_EQ(eval("String(Widget.prototype.value.call(copy))"), "undefined");
    EXPECT_EQ(eval("var inherits = Object.create(w); String(widgetValue(inherits)) + String(inherits.value())"),
              "undefinedundefined");
    EXPECT_EQ(eval("widgetValue(w)"), "5");
    // Under another class's key, or through another class's method: nothing.
    EXPECT_EQ(eval("String(gadgetValue({ Gadget_ref: w.Widget_ref }))"), "undefined");
    EXPECT_EQ(eval("String(Gadget.prototype.value.call(w))"), "undefined");
    EXPECT_EQ(eval("String(Widget.prototype.value.call(g))"), "undefined");
    // The "_ref" of an object cannot be replaced.
    EXPECT_EQ(eval("var swapped = new Gadget(1); swapped.Gadget_ref = w.Widget_ref;"
                   "try { Object.defineProperty(swapped, 'Gadget_ref', { value: w.Widget_ref }); } catch (e) {}"
                   "delete swapped.Gadget_ref; swapped.value()"),
              "1");
    // A pointer of another class is not adopted by a constructor.
    EXPECT_EQ(eval("var foreign = new Gadget(w.Widget_ref); String(foreign.value())"), "undefined");
    EXPECT_EQ(Gadget::alive, base_g + 2);

    // Once the owner is collected the copies reach nothing.
    eval("w = null; inherits = null;");
    collect();
    EXPECT_EQ(Widget::alive, base_w);
    EXPECT_EQ(eval("String(widgetValue(copy))"), "undefined");
    EXPECT_EQ(eval("String(Widget.prototype.value.call(copy))"), "undefined");
    EXPECT_EQ(eval("var late = new Widget(copy.Widget_ref); String(late.value())"), "undefined");
    EXPECT_EQ(eval("g.value()"), "9");
}

TEST_F(Binding, ForgedPointersReachNothing) {
    eval("var w = makeWidget(3);");
    const char* forged[] = {
        "String(widgetValue({ Widget_ref: Duktape.Pointer({}) }))",
        "String(widgetValue({ Widget_ref: Duktape.Pointer('text') }))",
        "String(widgetValue({ Widget_ref: Duktape.Pointer(w) }))",
        "String(widgetValue({ Widget_ref: 12345 }))",
        "String(widgetValue({ Widget_ref: null }))",
        "String(new Widget(Duktape.Pointer(w)).value())",
        "String(new Widget(Duktape.Pointer(Widget.prototype)).value())",
    };
    for (const char* f : forged) EXPECT_EQ(eval(f), "undefined") << f;
    EXPECT_EQ(eval("w.value()"), "3");
}

TEST_F(Binding, ConstructorsNeverTakeALiveObjectOver) {
    // Pointers of live objects, made by native code or by a constructor, in
    // every form a script can give them: refused like any other argument.
    eval("var a = makeWidget(4); var c = new Widget(6);"
         "var viaJX = Duktape.dec('jx', Duktape.enc('jx', { p: a.Widget_ref })).p;");
    const char* takeovers[] = {
        "new Widget(a.Widget_ref)",
        "new Widget(c.Widget_ref)",
        "new Widget(viaJX)",
        "new Widget(Duktape.dec('jx', Duktape.enc('jx', c.Widget_ref)))",
        "Reflect.construct(Widget, [a.Widget_ref])",
    };
    for (const char* t : takeovers) {
        std::string probe = std::string("var b = ") + t + "; String(b.value()) + ':' + ('Widget_ref' in b)";
        EXPECT_EQ(eval(probe.c_str()), "undefined:false") << t;
        eval("b = null;");
        collect();
    }
    EXPECT_EQ(Widget::alive, base_w + 2);
    EXPECT_EQ(eval("a.value() + ':' + c.value()"), "4:6");
    eval("a = null; c = null;");
    collect();
    EXPECT_EQ(Widget::alive, base_w);
}

TEST_F(Binding, MethodKeepsItsObjectWhileScriptCodeRunsInAnArgument) {
    // A valueOf that tries to take the object over and drop it, or drops the
    // owner of a copied pointer, while the method holds the native object.
    eval("var a = makeWidget(1);");
    EXPECT_EQ(eval("a.add({ valueOf: function () { var b = new Widget(a.Widget_ref); b = null;"
                   " Duktape.gc(); Duktape.gc(); return 2; } })"),
              "3");
    EXPECT_EQ(Widget::alive, base_w + 1);
    EXPECT_EQ(eval("var copy = { Widget_ref: a.Widget_ref };"
                   "String(Widget.prototype.add.call(copy, { valueOf: function () { a = null;"
                   " Duktape.gc(); Duktape.gc(); return 5; } }))"),
              "undefined");
    EXPECT_EQ(eval("a.value()"), "3");
    eval("a = null;");
    collect();
    EXPECT_EQ(Widget::alive, base_w);
}

TEST_F(Binding, OnlyTheEngineFinalizesANativeObject) {
    // The class finalizer is within a script's reach; called on a live
    // object, also from inside one of its methods, it deletes nothing.
    eval("var a = makeWidget(1); var fin = Duktape.fin(Widget.prototype);");
    EXPECT_EQ(eval("typeof fin"), "function");
    EXPECT_EQ(eval("fin(a); fin(a, true); a.value()"), "1");
    EXPECT_EQ(eval("a.add({ valueOf: function () { fin(a); fin(a, true); Duktape.gc(); return 2; } })"), "3");
    EXPECT_EQ(Widget::alive, base_w + 1);
    // A script finalizer of its own that hands over to the class finalizer
    // still releases the object once it is unreachable.
    eval("var ran = 0; var b = new Widget(5); Duktape.fin(b, function (o) { ran++; fin(o); });");
    EXPECT_EQ(Widget::alive, base_w + 2);
    eval("b = null;");
    collect();
    EXPECT_EQ(eval("ran"), "1");
    EXPECT_EQ(Widget::alive, base_w + 1);
    eval("a = null;");
    collect();
    EXPECT_EQ(Widget::alive, base_w);
}

TEST_F(Binding, NativeWrappingIgnoresWhatScriptsDidToTheConstructor) {
    // A script that replaces the global constructor, or its prototype, does
    // not see the pointers native code wraps.
    eval("var Real = Widget; var seen = [];"
         "Widget = function (p) { seen.push(p); Real.call(this, p); };"
         "Real.prototype = { value: function () { return 'forged'; } };");
    EXPECT_EQ(eval("var w = makeWidget(8); w.value() + ':' + seen.length + ':' + ('add' in w)"), "8:0:true");
    duk_get_global_string(ctx, "w");
    EXPECT_EQ(js::fromStack<Widget>(ctx, -1), g_lastMade);
    duk_pop(ctx);
    eval("w = null;");
    collect();
    EXPECT_EQ(Widget::alive, base_w);
}

TEST_F(Binding, HiddenGlobalsAreOutOfReach) {
    EXPECT_EQ(js::getHiddenPointer(ctx, "Widget_factory"), widgets);
    EXPECT_EQ(js::ClassHolder<Widget>::of(ctx), widgets);
    EXPECT_EQ(js::taskOf(ctx), fakeTask);
    EXPECT_EQ(js::taskOf(ctx, true), fakeTask);
    EXPECT_EQ(js::moduleOf<TestWrapper>(ctx), module);

    const char* probes[] = {
        "Object.getOwnPropertyNames(this).filter(function (k) {"
        " return /factory|JSContainer|m_task|DUKTestWrapper/.test(k) || k.charCodeAt(0) > 127; }).length",
        "Object.getOwnPropertySymbols(this).length",
        "(function (g) { var n = 0; for (var k in g) if (/factory|JSContainer|m_task|Wrapper/.test(k)) n++;"
        " return n; })(this)",
        "Object.keys(JSON.parse(JSON.stringify(this))).filter(function (k) { return /factory|JSContainer/.test(k); })"
        ".length",
        "typeof this['\\xff\\xffWidget_factory'] === 'undefined' && typeof this['\\xff\\xffJSContainer'] === 'undefined'"
        " ? 0 : 1",
    };
    for (const char* p : probes) EXPECT_EQ(eval(p), "0") << p;

    // What a script can spell lands elsewhere: the real globals stay.
    eval("this['\\xff\\xffWidget_factory'] = 1; this['\\u00ff\\u00ffJSContainer'] = 2; this['JSContainer'] = 3;"
         "this['Widget_factory'] = 4; this['m_task'] = 5;");
    EXPECT_EQ(js::ClassHolder<Widget>::of(ctx), widgets);
    EXPECT_EQ(js::taskOf(ctx), fakeTask);
    EXPECT_EQ(js::taskOf(ctx, true), fakeTask);
    EXPECT_EQ(eval("new Widget(11).value()"), "11");
}

TEST_F(Binding, ModuleObjectCarriesItsFunctionsAndVersion) {
    EXPECT_EQ(eval("TestModule.FLAG_VERSION === 0.1"), "true");
    EXPECT_EQ(eval("TestModule.twice(21)"), "42");
    EXPECT_EQ(eval("typeof TestModule"), "object");
}

TEST_F(Binding, ThrowStringThrowsThePlainText) {
    duk_push_c_function(
        ctx,
        [](duk_context* c) -> duk_ret_t {
            js::throwString(c, "Class %s : constructor expects arguments ", "Widget");
        },
        0);
    duk_put_global_string(ctx, "fails");
    EXPECT_EQ(eval("try { fails(); } catch (e) { typeof e + '|' + e }"),
              "string|Class Widget : constructor expects arguments ");
}

}  // namespace
