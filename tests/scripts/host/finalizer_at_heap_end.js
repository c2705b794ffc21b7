// Objects still alive when the task ends are finalized as its heap is
// destroyed; their finalizers may still make objects of every class.
var keep = {};
Duktape.fin(keep, function () {
    var made = [new IQData("x"), new FloatData("y"), new JSIQQueue("z"), new SharedMap("w"), new Hub()];
    var owned = made.map(function (o) {
        return Object.keys(o).filter(function (k) { return /_ref$/.test(k); }).length;
    });
    print("finalizer made ", owned.join(","));
});
print("script ends");
