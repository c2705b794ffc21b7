// What every task gets: the global functions with their argument counts, and
// no reachable hidden global.
var names = ["exit", "load", "print", "getTID", "argc", "argv", "sleep", "timestamp", "getRunningTime",
             "createTask", "waitTask", "rename"];
var shown = [];
for (var i = 0; i < names.length; i++) shown.push(names[i] + "/" + typeof this[names[i]] + "/" + this[names[i]].length);
print(shown.join(" "));
var hidden = Object.getOwnPropertyNames(this).concat(Object.getOwnPropertySymbols(this).map(String))
    .filter(function (k) { return /JSContainer|m_task|_factory|Wrapper|cb_refs/.test(k) || k.charCodeAt(0) > 127; });
print("hidden names visible: ", hidden.length);
print("stash not reachable: ", typeof cb_refs, " ", typeof this["\xff\xffJSContainer"], " ", typeof this["\u00ff\u00ffm_task"]);
// Replacing what a script can spell changes nothing for the task.
this["JSContainer"] = null; this["m_task"] = 0;
print("still the task: ", getTID(), " ", argc());
