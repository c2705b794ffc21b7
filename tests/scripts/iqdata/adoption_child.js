// Gets another task's pointers as JX text and tries to use and own them.
var p = Duktape.dec("jx", argv(0));
var iq = new IQData(p.iq);
var fd = new FloatData(p.fd);
var q = new JSIQQueue(p.q);
print("child owns ", "IQData_ref" in iq, " ", "FloatData_ref" in fd, " ", "JSIQQueue_ref" in q);
print("child reaches ", IQData.prototype.getLength.call({ IQData_ref: p.iq }), " ",
      FloatData.prototype.getLength.call({ FloatData_ref: p.fd }));
IQData.prototype.setLength.call({ IQData_ref: p.iq }, 1);
iq = null;
fd = null;
q = null;
Duktape.gc();
Duktape.gc();
print("child done");
