// Script objects keep their native objects: a pointer copied out of one, in
// this task or carried through JX into another task, neither reaches the
// object nor takes it over, even from script code that a method runs.
var a = new IQData("a");
a.setLength(16);
var f = new FloatData("f");
f.setLength(4);
var q = Queues.create("adoption-q");

// An argument whose number value first tries to take `victim` over and drop it.
function grab(victim, key, Cls, n) {
    return { valueOf: function () {
        var b = new Cls(victim[key]);
        var took = key in b;
        b = null;
        Duktape.gc();
        Duktape.gc();
        if (took) print("taken over");
        return n;
    } };
}

print("setLength ", a.setLength(grab(a, "IQData_ref", IQData, 8)));
a.setSampleRate(grab(a, "IQData_ref", IQData, 48000));
print("sample rate ", a.getSampleRate());
var p = a.part(grab(a, "IQData_ref", IQData, 2), grab(a, "IQData_ref", IQData, 4));
print("part ", p.getLength(), " of ", a.getLength());
print("FloatData setLength ", f.setLength(grab(f, "FloatData_ref", FloatData, 6)));
print("queue handle taken ", "JSIQQueue_ref" in new JSIQQueue(q.JSIQQueue_ref));
Duktape.gc();

var copy = { IQData_ref: a.IQData_ref };
print("copy reaches ", IQData.prototype.getLength.call(copy));

var text = Duktape.enc("jx", { iq: a.IQData_ref, fd: f.FloatData_ref, q: q.JSIQQueue_ref });
waitTask(createTask("adoption_child.js", text));
print("after the child ", a.getLength(), " ", f.getLength(), " ", a.getSampleRate());
