// Keeps a small station log: writes a text file, appends to it, reads it
// back, then stores spots in an SQLite table and queries them.
//
// Both files go to DIR (absolute names are used as they are; a relative name
// is taken beside this script by the IO functions and in the current folder
// by SQLite.open). Each run starts afresh.
var DIR = "/tmp";
var LOG = DIR + "/orvantis-io-example.txt";
var DB = DIR + "/orvantis-io-example.db";

IO.fdelete(LOG);
IO.fdelete(DB);

print("Log written: " + IO.fwrite(LOG, "Station log\n") + " bytes");
IO.fappend(LOG, "14.074 MHz FT8 DL1ABC -12 dB");
IO.fappend(LOG, "7.074 MHz FT8 OE3XYZ -3 dB");
print("Log size: " + IO.getfsize(LOG) + " bytes");
print("Log contents:");
IO.fread(LOG).split("\n").forEach(function (line) {
    if (line) print("  " + line);
});

var db = new SQLite("spots");
if (!db.open(DB)) {
    print("cannot open " + DB + ": " + db.getLastErrorMsg());
    exit();
}
db.execSQL("CREATE TABLE spots (freq REAL, mode TEXT, call TEXT, snr INTEGER)");
db.execSQL("INSERT INTO spots VALUES (14.074, 'FT8', 'DL1ABC', -12);" +
           "INSERT INTO spots VALUES (7.074, 'FT8', 'OE3XYZ', -3);" +
           "INSERT INTO spots VALUES (10.136, 'FT8', 'G4AAA', NULL)");
var rows = db.execSQL("SELECT call, freq, snr FROM spots ORDER BY freq");
print("Spots by frequency:");
rows.forEach(function (r) {
    // Every value arrives as text; an SQL NULL as "nullptr".
    print("  " + r.call + " on " + r.freq + " MHz, SNR " + (r.snr == "nullptr" ? "unknown" : r.snr + " dB"));
});
var best = db.execSQL("SELECT call FROM spots WHERE snr IS NOT NULL ORDER BY snr DESC LIMIT 1");
print("Strongest: " + best[0].call);
if (db.execSQL("SELECT * FROM nosuchtable") === false) print("Expected error: " + db.getLastErrorMsg());
db.close();
print("Files: " + LOG + " " + DB);
