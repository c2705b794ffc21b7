// Task identity, arguments, createTask()/waitTask() and their bad input.
print("tid ", getTID(), " argc ", argc(), " argv0 [", argv(0), "]");

var id = createTask("echo_args.js", "one", 1, true, null, "two", {}, "");
waitTask(id);
print("started ", id > 0, " and waited");

var missing = createTask("no_such_child.js", "x");
print("missing ", missing);
var again = createTask("echo_args.js");
waitTask(again);
print("again ", again > id);

function attempt(label, f) {
    try {
        print(label, " -> ", f());
    } catch (e) {
        print(label, " threw ", typeof e, " ", (e instanceof TypeError) ? "TypeError" : String(e));
    }
}
attempt("createTask()", function () { return createTask(); });
attempt("createTask(5)", function () { return createTask(5); });
attempt("waitTask('x')", function () { return waitTask("x"); });
attempt("waitTask()", function () { return waitTask(); });
attempt("waitTask(-3)", function () { return waitTask(-3); });
attempt("waitTask(NaN)", function () { return waitTask(NaN); });
attempt("waitTask(1e300)", function () { return waitTask(1e300); });
attempt("waitTask(424242)", function () { return waitTask(424242); });

print("rename('') ", rename(""));
print("rename(5) ", rename(5));
print("rename() ", rename());
print("rename('worker') ", rename("worker"));
print("renamed");
