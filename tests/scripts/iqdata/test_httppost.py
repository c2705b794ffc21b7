"""IQData.httpPost against a small HTTP server that records every request."""
import http.server
import struct
import tempfile
import time

import orvtest


class Recorder(http.server.BaseHTTPRequestHandler):
    requests = []

    def log_message(self, *args):
        pass

    def _record(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        Recorder.requests.append({"method": self.command, "path": self.path,
                                  "headers": dict(self.headers.items()), "body": body})

    def do_PUT(self):
        self._record()
        if self.path == "/ok":
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
        else:
            text = b"no such sink"
            self.send_response(404)
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)

    do_POST = do_PUT


SCRIPT = """
function show(label, v) { print(label + " " + JSON.stringify(v)); }
var iq = new IQData("upload");
iq.setLength(3);
iq.setSamples(0, new Float32Array([0.5, -0.25, 1, 2, -3, 4.5]));
iq.setSampleRate(2400000);
iq.setCenterFrequency(437.5);
iq.setAttribute({sat: "X-1", n: 2});
show("stamp", iq.getTimestamp());
show("ok", iq.httpPost("%(base)s/ok"));
show("missing", iq.httpPost("%(base)s/missing"));
show("length after", iq.getLength());
show("no block", new IQData().httpPost("%(base)s/ok"));
show("no args", iq.httpPost());
try { iq.httpPost(""); } catch (e) { show("empty", e); }
try { iq.httpPost(42); } catch (e) { show("number", e); }
var plain = new IQData("plain");
plain.setLength(2);
plain.setSampleRate(1000);
show("plain", plain.httpPost("%(base)s/ok"));
"""


def unpack(body):
    head = struct.unpack_from("<Iqq QI B ddd I", body, 0)
    tag1, center, stamp, rate, n, fix, lat, lon, alt, tag2 = head
    assert struct.calcsize("<Iqq QI B ddd I") == 61
    samples = struct.unpack_from("<%df" % (2 * n), body, 61)
    (alen,) = struct.unpack_from("<I", body, 61 + 8 * n)
    attr = body[65 + 8 * n:]
    return dict(tag1=tag1, center=center, stamp=stamp, rate=rate, n=n, fix=fix, lat=lat, lon=lon, alt=alt,
                tag2=tag2, samples=samples, alen=alen, attr=attr)


def main():
    with orvtest.Server(Recorder) as server, tempfile.TemporaryDirectory() as tmp:
        base = "http://127.0.0.1:%d" % server.port
        before = int(time.time() * 1000)
        r = orvtest.run_files(tmp, {"upload.js": SCRIPT % {"base": base}}, "uploads", main="upload.js", deadline=120)
        after = int(time.time() * 1000)

    lines = r.lines("boot:0")
    stamp = int(lines[0].split()[1])
    assert before <= stamp <= after, (before, stamp, after)
    orvtest.expect_lines("\n".join([
        "stamp {{\\d+}}",
        "ok true",
        "missing false",
        "length after 3",
        "no block false",
        "no args undefined",
        'empty "IQData::httpPost() error check parameters."',
        'number "IQData::httpPost() error check parameters."',
        "plain true",
    ]), "\n".join(lines), "script output")

    sig = "bool VMSystem::performHTTPUpload(char*, char*, size_t)"
    url = base + "/missing"
    orvtest.expect_lines("\n".join([
        "{{...}}",
        "%s error: unable to submit data to [%s]" % (sig, url),
        "%s HTTP response code was 404" % sig,
        "%s HTTP received string was no such sink" % sig,
        "{{...}}",
    ]), r.err, "standard error")

    reqs = Recorder.requests
    assert [q["path"] for q in reqs] == ["/ok", "/missing", "/ok"], [q["path"] for q in reqs]
    for q in reqs:
        assert q["method"] == "PUT", q["method"]
        h = {k.lower(): v for k, v in q["headers"].items()}
        assert h.get("user-agent") == "Brontel 1.0", h
        assert "expect" not in h, h
        assert int(h["content-length"]) == len(q["body"]), h

    attr = b'{"sat":"X-1","n":2}'
    body = reqs[0]["body"]
    assert len(body) == 65 + 8 * 3 + len(attr), len(body)
    f = unpack(body)
    assert (f["tag1"], f["tag2"]) == (1, 2), f
    assert f["center"] == 437500000 and f["rate"] == 2400000 and f["n"] == 3, f
    assert f["stamp"] == stamp, (f["stamp"], stamp)
    assert (f["fix"], f["lat"], f["lon"], f["alt"]) == (0, 0.0, 0.0, 0.0), f
    assert f["samples"] == (0.5, -0.25, 1.0, 2.0, -3.0, 4.5), f["samples"]
    assert f["alen"] == len(attr) and f["attr"] == attr, (f["alen"], f["attr"])
    assert reqs[1]["body"] == body

    plain = unpack(reqs[2]["body"])
    assert len(reqs[2]["body"]) == 81 and plain["alen"] == 0 and plain["attr"] == b"", plain
    assert plain["rate"] == 1000 and plain["samples"] == (0.0,) * 4, plain
    print("ok")


if __name__ == "__main__":
    main()
