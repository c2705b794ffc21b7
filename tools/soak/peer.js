// A mailbox peer of the churn soak: peer.js <number> <broker port or 0>
// Makes the mailbox "soakpeer<number>", bridged to the broker on 127.0.0.1
// when a port is given (it subscribes to the topic it publishes on, so a
// post comes back through the broker), and answers every message with
// "echo ..." to the conductor's mailbox "soak" until it is killed.
var name = "soakpeer" + argv(0);
var port = parseInt(argv(1));
var made = port > 0 ? MBoxCreate(name, {host: "127.0.0.1", port: port, topic: "orvsoak/" + name})
                    : MBoxCreate(name);
if (!made) print("soak: peer " + name + " has no mailbox of its own");
while (true) {
    var m = MBoxPopWait(name, 1000);
    if (m.msg_valid) MBoxPost("soak", "echo " + m.msg_payload);
}
