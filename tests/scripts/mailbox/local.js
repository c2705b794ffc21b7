// Local mailboxes: creation, the value forms of a post, capacity, pops and waits.
print("create ", MBoxCreate("box"), MBoxCreate("box"), MBoxCreate(""), MBoxCreate());
print("exists ", MBoxExists("box"), MBoxExists("nobox"), MBoxExists(), MBoxExists("box", 1));

// Value forms, in the order of the conversion rules.
var values = ["text", "", true, false, 3, -0.5, 1e300, {a: [1, "x"]}, [1, 2], null, undefined];
for (var i = 0; i < values.length; i++) {
    var ok = MBoxPost("box", values[i]);
    var m = MBoxPop("box");
    print(i, " ", ok, " ", m.msg_valid, " ", m.msg_valid ? "[" + (m.msg_payload.length > 40 ?
          m.msg_payload.length + " chars ending " + m.msg_payload.slice(-8) : m.msg_payload) + "]" : "-");
}
print("post one arg ", MBoxPost("box"), " post to nobody ", MBoxPost("nobody", "x"));

// Twenty are kept, the 21st post is answered false (and told once); order is oldest first.
var all = true;
for (var i = 1; i <= 20; i++) all = MBoxPost("box", "m" + i) && all;
var full = MBoxPost("box", "m21");
var got = [];
var m;
while ((m = MBoxPop("box")).msg_valid) got.push(m.msg_payload);
print("capacity ", all, " ", full, " ", got.length, " ", got[0], " ", got[19]);

m = MBoxPop("box");
print("empty pop ", JSON.stringify(m), " has payload ", m.hasOwnProperty("msg_payload"));
print("unknown pop ", JSON.stringify(MBoxPop("nobox")), " check ", MBoxCheck("nobox"), MBoxCheck("box"));
MBoxPost("box", "x");
print("check ", MBoxCheck("box"), MBoxCheck(), MBoxCheck("box", 2));
MBoxPop("box");

// Wrong argument counts answer undefined; wrong types are the engine's type errors.
print("pop counts ", MBoxPop() === undefined, MBoxPop("a", "b") === undefined,
      MBoxPopWait("box") === undefined, MBoxPopWait("box", 1, 2) === undefined);
var bad = [
    function () { MBoxCreate(5); }, function () { MBoxPost({}, "x"); }, function () { MBoxCheck(null); },
    function () { MBoxExists(1); }, function () { MBoxPop(true); }, function () { MBoxPopWait("box", "10"); },
    function () { MBoxPopWait(7, 10); },
];
for (var i = 0; i < bad.length; i++) {
    try { bad[i](); print("bad ", i, " no error"); } catch (e) { print("bad ", i, " ", e instanceof TypeError); }
}

// Waits: an unknown name returns at once (long before its time-out, however
// busy the machine), an empty mailbox after the timeout.
var t = timestamp();
m = MBoxPopWait("nobox", 60000);
print("wait unknown ", m.msg_valid, " ", timestamp() - t < 30000);
t = timestamp();
m = MBoxPopWait("box", 100);
print("wait empty ", m.msg_valid, " ", timestamp() - t >= 100);
print("wait negative ", MBoxPopWait("box", -1).msg_valid);

// Options without a host: false, and no mailbox is left.
print("no host ", MBoxCreate("nohost", {topic: "t", port: 1883}), " ", MBoxExists("nohost"));
print("no host post ", MBoxPost("nohost", "local"), " ", MBoxPop("nohost").msg_valid);
print("not an object ", MBoxCreate("opt2", 5), " ", MBoxExists("opt2"));
