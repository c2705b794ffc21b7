// A task of the churn soak that is killed inside a long native call:
// victim.js dsp|sqlite|capture [radio key]
// It tells the conductor "inside <kind>" just before the call. The DSP and
// SQLite calls are repeated in a loop that catches their errors, so only a
// kill that cannot be caught ends the task before its own time limit (30 s);
// the capture (2 s of samples) is made once, its error caught.
var kind = argv(0);
var end = timestamp() + 30000;
if (kind == "dsp") {
    var iq = new IQData("victim");
    iq.setLength(200000);
    iq.setSampleRate(2400000);
    MBoxPost("soak", "inside dsp");
    for (var n = 0; timestamp() < end; n++) {
        try {
            if (n % 2) DSP.decompose(iq, 4);
            else DSP.filter(iq, 5000, 4);
        } catch (e) {}
    }
} else if (kind == "sqlite") {
    var db = new SQLite("victim");
    db.open("soak-victim.db");
    MBoxPost("soak", "inside sqlite");
    while (timestamp() < end) {
        try {
            db.execSQL("with recursive c(x) as (select 1 union all select x + 1 from c where x < 10000000) " +
                       "select count(*) from c");
        } catch (e) {}
    }
} else if (kind == "capture") {
    // The device streams, so the capture reads 2 s of samples from its hub.
    var radio = new JSRadio(argv(1));
    MBoxPost("soak", "inside capture");
    try {
        radio.Capture(4800000);
    } catch (e) {}
}
