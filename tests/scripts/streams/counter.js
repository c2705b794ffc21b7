// The test radio's counter signal: sample k of the device holds
// (k mod 32768, k / 32768), so that k = I + 32768 Q.
function counterAt(buf, i) { return buf[2 * i] + 32768 * buf[2 * i + 1]; }

// The counter of the first and the last sample of a block: [k0, k1].
function counterSpan(iq) {
    var len = iq.getLength();
    var buf = new Float32Array(2 * len);
    iq.getSamples(0, buf);
    return [counterAt(buf, 0), counterAt(buf, len - 1)];
}
