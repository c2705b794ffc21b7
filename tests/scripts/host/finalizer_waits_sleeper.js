// Started by finalizer_waits.js: sleeps until it is killed, and its finalizer
// would loop for ever.
MBoxCreate("fw_sleeper");
var keep = {};
Duktape.fin(keep, function () {
    for (;;) {}
});
MBoxPost("fw_boot", "sleeping");
sleep(-1);
