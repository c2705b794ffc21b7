// The boot task of the churn soak (tools/churn_soak.py starts it in a work
// folder that holds these scripts and the files below).
//
// It starts the steady consumer (steady.js), then, until it is told to stop,
// keeps tasks coming and going around the one radio hub:
//   - port tasks (port.js) that add an output to the hub, take three blocks
//     and delete their queue; every third one is killed while it waits;
//   - tasks that make queue hubs over named queues they delete (queuehubs.js);
//   - mailbox peers (peer.js) that answer pings and are killed and restarted;
//   - tasks killed inside DSP, SQLite and capture calls (victim.js), one of
//     each kind at a time.
//
// Files: "soak.settings" (JSON: query, broker port) is read at the start.
// "soak.control" holds "run", "quiet <n>" or "stop". On "quiet <n>" no new
// task starts, every churn task is killed, and once none is left (or after
// 30 s) the totals are written to "soak.ack" as "<n> key=value ... end";
// the churn goes on at the next "run". "stop" ends the churn and the soak.
// Lines for the soak tool start with "soak:"; "soak: fatal" ends the run.
var settings = JSON.parse(IO.fread("soak.settings"));
MBoxCreate("soak");

var QUIET_DEADLINE_MS = 30000;
var STUCK_MS = 60000;  // a killed victim still there after this counts as stuck

function fatal(text) {
    print("soak: fatal " + text);
    exit();
}

function rand(lo, hi) { return lo + Math.floor(Math.random() * (hi - lo)); }

// The tasks alive at this tick: tid -> state (rebuilt every tick).
var alive = {};
function refreshAlive() {
    alive = {};
    System.ps().forEach(function (t) { alive[t.tid] = t.task_state; });
}
function isAlive(tid) { return tid > 0 && alive.hasOwnProperty(tid); }

// Totals since the start; maxKillMs since the last ack.
var stats = {ports: 0, portkills: 0, hubtasks: 0, hubs: 0, peerstarts: 0, peerkills: 0, pings: 0, echoes: 0,
             dspkills: 0, sqlitekills: 0, capturekills: 0, victimsdone: 0, slowkills: 0, maxkillms: 0,
             starts_failed: 0};

// --- the steady consumer
var steady = createTask("steady.js", settings.query);
if (steady < 0) fatal("steady.js does not start");
var hubId = null, radioKey = null;
for (var waited = timestamp(); hubId === null && timestamp() - waited < 20000;) {
    var m = MBoxPopWait("soak", 200);
    if (!m.msg_valid) continue;
    var parts = m.msg_payload.split("\t");
    if (parts[0] == "ready") {
        hubId = parts[1];
        radioKey = parts[2];
    } else if (parts[0].indexOf("failed") == 0) {
        fatal("steady consumer: " + m.msg_payload);
    }
}
if (hubId === null) fatal("the steady consumer did not start its stream within 20 s");

function start(script, a, b) {
    var tid = b === undefined ? createTask(script, a) : createTask(script, a, b);
    if (tid < 0) stats.starts_failed++;
    return tid;
}

// --- port tasks: at most two at a time, one started a second.
var portLane = {
    tasks: [],  // {tid, name, killAt (0: none), killed}
    next: 0,
    serial: 0,
    step: function (now, quiet) {
        var kept = [];
        this.tasks.forEach(function (t) {
            if (!isAlive(t.tid)) {
                // A killed task could not delete its queue (false when it did).
                Queues.delete(t.name);
                return;
            }
            if (!t.killed && (quiet || (t.killAt > 0 && now >= t.killAt))) {
                System.kill(t.tid);
                if (!quiet) stats.portkills++;
                t.killed = true;
            }
            kept.push(t);
        });
        this.tasks = kept;
        if (quiet || this.tasks.length >= 2 || now < this.next) return;
        var name = "soakport" + this.serial++;
        var tid = start("port.js", hubId, name);
        if (tid > 0) {
            stats.ports++;
            this.tasks.push({tid: tid, name: name, killAt: this.serial % 3 == 0 ? now + rand(0, 250) : 0,
                             killed: false});
        } else {
            Queues.delete(name);
        }
        this.next = now + 1000;
    },
    busy: function () { return this.tasks.length > 0; }
};

// --- queue hubs: a task of five every two seconds.
var hubLane = {
    tid: -1,
    killed: false,
    next: 0,
    serial: 0,
    step: function (now, quiet) {
        if (isAlive(this.tid)) {
            if (quiet && !this.killed) {
                System.kill(this.tid);
                this.killed = true;
            }
            return;
        }
        this.killed = false;
        this.tid = -1;
        if (quiet || now < this.next) return;
        this.tid = start("queuehubs.js", "soakqh" + this.serial++, "5");
        if (this.tid > 0) {
            stats.hubtasks++;
            stats.hubs += 5;
        }
        this.next = now + 2000;
    },
    busy: function () { return isAlive(this.tid); }
};

// --- mailbox peers: each lives 1 to 4 s, is killed and started again;
// every live peer gets a ping each 200 ms.
function PeerLane(number) {
    this.number = number;
    this.name = "soakpeer" + number;
    this.tid = -1;
    this.until = 0;
    this.nextPing = 0;
    this.pings = 0;
}
PeerLane.prototype.step = function (now, quiet) {
    if (isAlive(this.tid)) {
        if (quiet || now >= this.until) {
            System.kill(this.tid);
            if (!quiet) stats.peerkills++;
            this.until = now + 3600000;
        } else if (now >= this.nextPing && MBoxExists(this.name)) {
            MBoxPost(this.name, this.number + " " + this.pings++);
            stats.pings++;
            this.nextPing = now + 200;
        }
        return;
    }
    this.tid = -1;
    // A new peer only once the mailbox of the last one is gone.
    if (quiet || MBoxExists(this.name)) return;
    this.tid = start("peer.js", String(this.number), String(settings.brokerPort));
    if (this.tid > 0) stats.peerstarts++;
    this.until = now + rand(1000, 4000);
};
PeerLane.prototype.busy = function () { return isAlive(this.tid); };

// --- victims: started, killed at a random moment inside their call, and
// waited for; the next one starts half a second after the last one ended.
var KILL_DELAY = {dsp: [10, 300], sqlite: [10, 500], capture: [10, 2500]};
function VictimLane(kind) {
    this.kind = kind;
    this.tid = -1;
    this.phase = "idle";  // idle, starting, inside, killed
    this.since = 0;
    this.killAt = 0;
    this.next = 0;
    this.stuck = false;
}
VictimLane.prototype.inside = function (tid, now) {
    if (tid != this.tid || this.phase != "starting") return;
    var d = KILL_DELAY[this.kind];
    this.phase = "inside";
    this.killAt = now + rand(d[0], d[1]);
};
VictimLane.prototype.step = function (now, quiet) {
    if (this.phase == "idle") {
        if (quiet || now < this.next) return;
        this.tid = this.kind == "capture" ? start("victim.js", "capture", radioKey) : start("victim.js", this.kind);
        this.phase = this.tid > 0 ? "starting" : "idle";
        this.since = now;
        this.next = now + 1000;
        return;
    }
    if (this.phase != "killed" && !isAlive(this.tid)) {
        // Ended by itself (a capture that finished, or a failure).
        stats.victimsdone++;
        this.phase = "idle";
        this.next = now + 500;
        return;
    }
    if ((this.phase == "inside" && now >= this.killAt) || (this.phase == "starting" && (quiet ||
            now - this.since > 20000)) || (quiet && this.phase == "inside")) {
        System.kill(this.tid);
        this.phase = "killed";
        this.since = now;
        stats[this.kind + "kills"]++;
        return;
    }
    if (this.phase == "killed") {
        if (isAlive(this.tid)) {
            if (!this.stuck && now - this.since > STUCK_MS) {
                this.stuck = true;
                print("soak: a " + this.kind + " victim still runs " + (now - this.since) + " ms after its kill");
            }
            return;
        }
        var took = now - this.since;
        if (took > stats.maxkillms) stats.maxkillms = took;
        if (took > 1000) stats.slowkills++;
        this.stuck = false;
        this.phase = "idle";
        this.next = now + 500;
    }
};
VictimLane.prototype.busy = function () { return this.phase != "idle"; };

var victims = {dsp: new VictimLane("dsp"), sqlite: new VictimLane("sqlite"), capture: new VictimLane("capture")};
var lanes = [portLane, hubLane, new PeerLane(0), new PeerLane(1), new PeerLane(2), victims.dsp, victims.sqlite,
             victims.capture];

function readMail(now) {
    for (var m = MBoxPop("soak"); m.msg_valid; m = MBoxPop("soak")) {
        var p = m.msg_payload;
        if (p.indexOf("echo ") == 0) stats.echoes++;
        else if (p.indexOf("inside ") == 0 && victims[p.substring(7)]) victims[p.substring(7)].inside(m.msg_from, now);
    }
}

function readControl() {
    var text = IO.fread("soak.control");
    return text ? text.trim() : "";
}

function churnTasks() {
    var n = 0;
    for (var tid in alive) if (tid != 0 && tid != steady) n++;
    return n;
}

function ack(seq, left) {
    var text = seq + " left=" + left;
    for (var k in stats) text += " " + k + "=" + stats[k];
    IO.fwrite("soak.ack", text + " end\n");
    stats.maxkillms = 0;
}

var control = "run";
var quietSince = -1;
var acked = "";
var nextControl = 0;
while (true) {
    var now = timestamp();
    refreshAlive();
    if (!isAlive(steady)) fatal("the steady consumer ended");
    if (now >= nextControl) {
        control = readControl();
        nextControl = now + 100;
    }
    var words = control.split(" ");
    var quiet = words[0] != "run";
    if (!quiet) {
        quietSince = -1;
    } else if (quietSince < 0) {
        quietSince = now;
    }
    readMail(now);
    lanes.forEach(function (lane) { lane.step(now, quiet); });
    if (quiet) {
        var busy = lanes.some(function (lane) { return lane.busy(); });
        var left = churnTasks();
        if (words[0] == "quiet" && acked != words[1] &&
            ((!busy && left == 0) || now - quietSince > QUIET_DEADLINE_MS)) {
            ack(words[1], left);
            acked = words[1];
        }
        if (words[0] == "stop" && ((!busy && left == 0) || now - quietSince > QUIET_DEADLINE_MS)) break;
    }
    sleep(20);
}
System.kill(steady);
print("soak: stopped");
