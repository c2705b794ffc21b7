// load() of a script that throws half way; relative names after load().
print("load ", load("sub/throws.js"));
print("declared before the error: ", typeof before, " ", before, " ", typeof early());
print("declared after the error: ", typeof after);
print("load(5) ", load(5), " load() ", load());
print("load missing ", load("no_such_lib.js"));
// sub/throws.js was the last local file loaded: names now resolve in sub/.
var t = createTask("sibling.js");
waitTask(t);
print("load sub lib again ", load("lib.js"), " ", libValue);
