// Loads the test plug-in, imports its two classes and calls every method.
function show(label, v) { print(label + " = " + v); }
function bytes(b) { return Object.prototype.toString.call(b) + " [" + Array.prototype.join.call(b, ",") + "]"; }
function attempt(label, f) {
    try { show(label, f()); } catch (e) { show(label + " threw", typeof e + " " + e); }
}

show("import before load", ImportObject("libtestplugin", "PlugCounter"));
show("load", loadPluginLib("plugins/", "libtestplugin"));
show("import PlugCounter", ImportObject("libtestplugin", "PlugCounter"));
show("import PlugDsp", ImportObject("libtestplugin", "PlugDsp"));
show("import unknown class", ImportObject("libtestplugin", "PlugNothing"));
show("className", PlugCounter.prototype.className);

var c = new PlugCounter();
show("counter self", c.self());
show("add", c.add(1, 2.5));
show("add again", c.add(0.5));
show("addInt", c.addInt(7));
show("toggle(true)", c.toggle(true));
show("toggle(false)", c.toggle(false));
show("label unset", c.label());
show("setLabel", c.setLabel("abc"));
show("label", c.label());
attempt("setLabel(5)", function () { return c.setLabel(5); });
show("argCount(1,2,3)", c.argCount(1, 2, 3));
show("peek(1, 42)", c.peek(1, 42));
show("peek(-1, 7, 9)", c.peek(-1, 7, 9));
attempt("peek(2, 1)", function () { return c.peek(2, 1); });
attempt("peek(1000)", function () { return c.peek(1000); });
attempt("addInt()", function () { return c.addInt(); });
attempt("fail('boom')", function () { return c.fail("boom"); });
attempt("fail(42)", function () { return c.fail(42); });
attempt("not constructed with new", function () { return PlugCounter(); });

var d = new PlugDsp();
var iq = d.tone(64, 5);
show("tone is IQData", iq instanceof IQData);
show("peakBin", d.peakBin(iq));
show("info", d.info(iq));
show("scale", d.scale(iq, 2));
show("scale again (in place)", d.scale(iq, 2));
show("info of empty IQData", d.info(new IQData()));
show("peakBin of empty IQData", d.peakBin(new IQData()));
attempt("peakBin(3)", function () { return d.peakBin(3); });
attempt("peakBin()", function () { return d.peakBin(); });
show("reverse", bytes(d.reverse(new Uint8Array([1, 2, 3]))));
show("concat", bytes(d.concat(new Uint8Array([1, 2]), new Uint8Array([7, 8, 9]).buffer)));
show("bufInfo empty", d.bufInfo(new Uint8Array(0)));
show("bufInfo 5", d.bufInfo(new ArrayBuffer(5)));
attempt("bufInfo('x')", function () { return d.bufInfo("x"); });
attempt("concat(buf)", function () { return d.concat(new Uint8Array(2)); });
show("receive unknown queue", d.receive("plugin-q"));
show("send", d.send("plugin-q", iq));
var back = d.receive("plugin-q");
show("received peakBin", d.peakBin(back));
show("received info", d.info(back));
show("receive empty queue", d.receive("plugin-q"));
show("calls", d.calls(1, 2));
show("dsp self", d.self());

// A method only serves objects its class's constructor made.
var fake = Object.create(PlugCounter.prototype);
fake.THIS_REFPTR = c.THIS_REFPTR;
attempt("add on a forged object", function () { return fake.add(1); });
attempt("PlugCounter method on a PlugDsp", function () { return PlugCounter.prototype.add.call(d, 1); });
show("self of a plain object", PlugCounter.prototype.self.call({}));
fake = null;

c = null;
show("counter released", true);
