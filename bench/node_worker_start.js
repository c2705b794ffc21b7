// The peer of host_bench: start-up of a node worker_threads worker running a
// trivial script, until its exit (median over N, default 200), then the V8
// heap that a fresh worker uses.
//     node bench/node_worker_start.js [N]
const { Worker } = require("worker_threads");
const n = Number(process.argv[2] || 200);

function once() {
    return new Promise((resolve, reject) => {
        const t0 = process.hrtime.bigint();
        const w = new Worker("var x = 1;", { eval: true });
        w.on("error", reject);
        w.on("exit", () => resolve(Number(process.hrtime.bigint() - t0) / 1e6));
    });
}

function workerHeap() {
    return new Promise((resolve, reject) => {
        const code = "const v8 = require('v8'); const { parentPort } = require('worker_threads');" +
                     "parentPort.postMessage(v8.getHeapStatistics().used_heap_size);";
        const w = new Worker(code, { eval: true });
        w.on("error", reject);
        w.on("message", resolve);
    });
}

(async () => {
    for (let i = 0; i < 5; i++) await once();
    const times = [];
    for (let i = 0; i < n; i++) times.push(await once());
    times.sort((a, b) => a - b);
    const med = n % 2 ? times[(n - 1) / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    console.log(`node ${process.version} worker start+exit median ${med.toFixed(3)} ms ` +
                `(p90 ${times[Math.floor(0.9 * n)].toFixed(3)} ms, min ${times[0].toFixed(3)} ms)`);
    console.log(`node ${process.version} fresh worker heap used ${await workerHeap()} bytes`);
})();
