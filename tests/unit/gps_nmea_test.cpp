// The NMEA layer, the fix service and the GPS receiver on a pseudo terminal.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "satellites/gpsdevice.h"
#include "satellites/gpsservice.h"
#include "satellites/nmeaparser.h"
#include "testsupport.h"

namespace {

// "$body*hh" with the checksum of body, and the given ending.
std::string sentence(const std::string& body, const std::string& ending = "\r\n") {
    // The checksum is the XOR of every body byte between '$' and '*', printed as two upper-case
    // hex digits; for a body of "A" the sum is 0x41, giving "$A*41" plus the ending. The buffer
    // holds the two digits and the terminator.
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char hex[4];
    snprintf(hex, sizeof hex, "%02X", sum);
    return "$" + body + "*" + hex + ending;
}

// Feeds the text; answers whether a parse error came out.
bool feed(nmea::NMEAParser& p, const std::string& text) {
    // readBuffer signals a refused sentence by throwing. The malformed-sentence test expects both
    // the throw and the fix from a good sentence later in the same buffer, so the parser has to
    // finish the buffer before it throws.
    try {
        p.readBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return false;
    } catch (const nmea::NMEAParseError&) {
        return true;
    }
}

// The classic textbook sentences, checksums as published.
const char* kGGA = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
// The RMC speed field 022.4 is in knots; the tests expect the fix to hold it times 1.852, in km/h.
const char* kRMC = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";

// The parser is declared before the service, so it is already built when the service takes it. The
// handlers capture this, so a Recorder has to stay where it was constructed.
struct Recorder {
    nmea::NMEAParser parser;
    nmea::GPSService service{parser};
    std::vector<bool> locks;
    int updates = 0;
    Recorder() {
        // locks gets one entry per change of lock state, not one per sentence; updates counts
        // every onUpdate the service raises.
        service.onLockStateChanged += [this](bool l) { locks.push_back(l); };
        service.onUpdate += [this] { ++updates; };
    }
};

// Positions are ddmm.mmm: 4807.038 N becomes 48 + 7.038 / 60, about 48.1173 degrees.
TEST(NmeaParser, PublishedSentencesGiveTheirFix) {
    Recorder r;
    EXPECT_FALSE(feed(r.parser, kGGA));
    EXPECT_NEAR(r.service.fix.latitude, 48.0 + 7.038 / 60.0, 1e-9);
    EXPECT_NEAR(r.service.fix.longitude, 11.0 + 31.0 / 60.0, 1e-9);
    EXPECT_DOUBLE_EQ(r.service.fix.altitude, 545.4);
    EXPECT_EQ(r.service.fix.trackingSatellites, 8);
    EXPECT_FALSE(feed(r.parser, kRMC));
    EXPECT_NEAR(r.service.fix.speed, 22.4 * 1.852, 1e-9);
    EXPECT_DOUBLE_EQ(r.service.fix.travelAngle, 84.4);
    EXPECT_TRUE(r.service.fix.locked());
    // The RMC status 'A' that follows a GGA of quality 1 leaves the lock unchanged, so it raises
    // no second event.
    EXPECT_EQ(r.locks, std::vector<bool>{true});  // one change, one event
    // One update for each accepted sentence, GGA and RMC.
    EXPECT_EQ(r.updates, 2);
}

// Any two-letter talker is taken: GN, GL, BD and GA below. S and W negate the value, so 0130.000 S
// gives -(1 + 30 / 60) = -1.5.
TEST(NmeaParser, AnyTalkerAndHemisphere) {
    struct Case {
        std::string body;
        double lat, lon;
    } cases[] = {
        {"GNGGA,000000,3351.000,S,15112.600,E,1,05,1.0,10.0,M,,M,,", -(33 + 51.0 / 60), 151 + 12.6 / 60},
        {"GLGGA,000000,4042.600,N,07400.300,W,2,05,1.0,10.0,M,,M,,", 40 + 42.6 / 60, -(74 + 0.3 / 60)},
        {"BDRMC,000000,A,0130.000,S,03649.000,E,0.0,0.0,010126,,", -1.5, 36 + 49.0 / 60},
        {"GARMC,000000,A,6411.000,N,05142.000,W,0.0,0.0,010126,,", 64 + 11.0 / 60, -(51 + 42.0 / 60)},
    };
    // A fresh Recorder per case, so no case starts from the fix an earlier one left.
    for (const Case& c : cases) {
        Recorder r;
        EXPECT_FALSE(feed(r.parser, sentence(c.body))) << c.body;
        EXPECT_NEAR(r.service.fix.latitude, c.lat, 1e-9) << c.body;
        EXPECT_NEAR(r.service.fix.longitude, c.lon, 1e-9) << c.body;
    }
}

// GSA fix mode 3 sets the lock and mode 1 clears it. VTG speed comes from the km/h field (010.2),
// not from the knots field (005.5).
TEST(NmeaParser, GsaAndVtgCarryLockSpeedAndCourse) {
    Recorder r;
    feed(r.parser, sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"));
    EXPECT_TRUE(r.service.fix.locked());
    feed(r.parser, sentence("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"));
    EXPECT_DOUBLE_EQ(r.service.fix.travelAngle, 54.7);
    EXPECT_DOUBLE_EQ(r.service.fix.speed, 10.2);
    feed(r.parser, sentence("GPGSA,A,1,,,,,,,,,,,,,,,"));
    EXPECT_FALSE(r.service.fix.locked());
    EXPECT_EQ(r.locks, (std::vector<bool>{true, false}));
}

TEST(NmeaParser, MalformedSentencesAreRefusedAndTheRestOfTheBufferIsKept) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"bad checksum", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48\r\n"},
        {"no checksum", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n"},
        {"bad hex", "$GPGGA,123519*G7\r\n"},
        {"cut by a new start", "$GPGGA,1235"},
        {"short address", sentence("GP,1")},
    };
    for (const Case& c : cases) {
        Recorder r;
        // Each bad text comes before a complete kGGA in one buffer, so the refusal must not
        // swallow the bytes behind it.
        EXPECT_TRUE(feed(r.parser, c.text + kGGA)) << c.what;
        // The good sentence behind the bad one still arrived.
        EXPECT_NEAR(r.service.fix.latitude, 48.0 + 7.038 / 60.0, 1e-9) << c.what;
        // Exactly one refusal per case. In the cut case, the second '$' ends the unfinished
        // sentence and only that one is rejected.
        EXPECT_EQ(r.parser.sentencesRejected(), 1u) << c.what;
    }
}

TEST(NmeaParser, SentencesSplitAcrossReadsAndEveryLineEnding) {
    // "\n\n" and "\r\r\n" leave empty lines between sentences; these must be neither parsed nor
    // refused, since no byte may raise an error.
    for (const char* ending : {"\r\n", "\n", "\r", "\n\n", "\r\r\n"}) {
        Recorder r;
        std::string text = sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", ending);
        text += sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", ending);
        // One byte at a time: the parser joins the pieces.
        for (char c : text) EXPECT_FALSE(feed(r.parser, std::string(1, c)));
        EXPECT_EQ(r.parser.sentencesParsed(), 2u) << "ending of " << strlen(ending);
        EXPECT_EQ(r.updates, 2);
    }
}

TEST(NmeaParser, GarbageWithoutLineEndsStaysBounded) {
    Recorder r;
    std::string junk(1 << 20, 'A');
    // A megabyte with no '$' never opens a sentence, so it is dropped without an error and nothing
    // builds up.
    EXPECT_FALSE(feed(r.parser, junk));  // no '$': noise, ignored
    std::string longLine = "$" + std::string(1 << 20, 'B');
    // The result is left unchecked: the test only expects the refusal once the line ends.
    feed(r.parser, longLine);
    EXPECT_TRUE(feed(r.parser, "\r\n"));  // the overlong line is refused whole
    EXPECT_FALSE(feed(r.parser, kGGA));
    // Only kGGA counts as parsed, so the overlong line left nothing behind that could join the
    // next sentence.
    EXPECT_EQ(r.parser.sentencesParsed(), 1u);
    EXPECT_NEAR(r.service.fix.latitude, 48.0 + 7.038 / 60.0, 1e-9);
}

TEST(NmeaParser, EmptyAndOutOfRangeFieldsLeaveTheFix) {
    Recorder r;
    feed(r.parser, kGGA);
    // Empty fields with quality 0, a latitude of 99 degrees, hemisphere X and RMC status Q each
    // leave the position from kGGA.
    for (const char* body : {"GPGGA,123520,,,,,0,00,99.9,,M,,M,,", "GPGGA,123520,9907.038,N,01131.000,E,1,08,0.9,1.0,M,,M,,",
                             "GPGGA,123520,4807.038,X,01131.000,E,1,08,0.9,1.0,M,,M,,",
                             "GPRMC,123520,Q,0000.000,N,00000.000,E,1.0,1.0,230394,,"}) {
        feed(r.parser, sentence(body));
        EXPECT_NEAR(r.service.fix.latitude, 48.0 + 7.038 / 60.0, 1e-9) << body;
        EXPECT_NEAR(r.service.fix.longitude, 11.0 + 31.0 / 60.0, 1e-9) << body;
    }
}

// A field out of its physical range or not finite refuses its whole
// sentence: the position, lock, altitude, speed and course all stay as the
// sentences before left them, so the fix never mixes two sentences.
TEST(NmeaParser, AFieldOutOfRangeLeavesTheWholeFix) {
    const char* bodies[] = {
        "GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,1e20,M,,M,,",
        "GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,-20000,M,,M,,",
        "GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,nan,M,,M,,",
        "GPRMC,123520,A,4807.038,N,01131.000,E,1e308,084.4,230394,003.1,W",
        "GPRMC,123520,A,4807.038,N,01131.000,E,-1.0,361.0,230394,003.1,W",
        "GPRMC,123520,A,4807.038,N,01131.000,E,nan,inf,230394,003.1,W",
        "GPVTG,400.0,T,034.4,M,1e300,N,1e300,K",
        "GPVTG,-5,T,034.4,M,nan,N,50000,K",
        // A good position, lock or course beside a bad field is not taken either.
        "GPGGA,123520,5107.038,N,00131.000,W,1,08,0.9,1e20,M,,M,,",
        "GPGGA,123520,5107.038,N,00131.000,W,0,08,0.9,inf,M,,M,,",
        "GPGGA,123520,5107.038,N,00131.000,W,1,-3,0.9,12.0,M,,M,,",
        "GPGGA,123520,5107.038,N,,W,1,08,0.9,12.0,M,,M,,",
        "GPRMC,123520,A,5107.038,N,00131.000,W,nan,084.4,230394,003.1,W",
        "GPRMC,123520,V,5107.038,N,00131.000,W,001.0,400.0,230394,003.1,W",
        "GPVTG,010.0,T,034.4,M,,N,1e300,K",
        "GPVTG,010.0,T,034.4,M,nan,N,,K",
        "GPVTG,nan,T,034.4,M,,N,10.0,K",
    };
    // kGGA and kRMC together set every checked field and give the baseline of one lock event and
    // two updates.
    for (const char* body : bodies) {
        Recorder r;
        feed(r.parser, kGGA);
        feed(r.parser, kRMC);
        EXPECT_FALSE(feed(r.parser, sentence(body))) << body;  // well formed, only its values are refused
        EXPECT_NEAR(r.service.fix.latitude, 48.0 + 7.038 / 60.0, 1e-9) << body;
        EXPECT_NEAR(r.service.fix.longitude, 11.0 + 31.0 / 60.0, 1e-9) << body;
        EXPECT_DOUBLE_EQ(r.service.fix.altitude, 545.4) << body;
        EXPECT_DOUBLE_EQ(r.service.fix.speed, 22.4 * 1.852) << body;
        EXPECT_DOUBLE_EQ(r.service.fix.travelAngle, 84.4) << body;
        EXPECT_EQ(r.service.fix.trackingSatellites, 8) << body;
        EXPECT_EQ(r.service.fix.quality, 1) << body;
        EXPECT_EQ(r.service.fix.status, 'A') << body;
        EXPECT_TRUE(r.service.fix.locked()) << body;
        EXPECT_EQ(r.locks, std::vector<bool>{true}) << body;
        EXPECT_EQ(r.updates, 2) << body;  // the refused sentence raised no update
    }
    // The edges of the ranges are taken.
    Recorder r;
    feed(r.parser, sentence("GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,-430.5,M,,M,,"));
    feed(r.parser, sentence("GPVTG,360.0,T,034.4,M,,N,27600.0,K"));
    EXPECT_DOUBLE_EQ(r.service.fix.altitude, -430.5);
    EXPECT_DOUBLE_EQ(r.service.fix.travelAngle, 360.0);
    EXPECT_DOUBLE_EQ(r.service.fix.speed, 27600.0);
}

// With quality 6 a fix counts as an estimate even at 0/0. With other qualities, latitude 1 and
// longitude 0 is not enough, while latitude 1 and longitude -1 is.
TEST(NmeaParser, EstimateTest) {
    nmea::GPSFix f;
    EXPECT_FALSE(f.hasEstimate());
    f.quality = 6;
    EXPECT_TRUE(f.hasEstimate());  // estimated, even at 0/0
    f.quality = 1;
    f.latitude = 1;
    EXPECT_FALSE(f.hasEstimate());
    f.longitude = -1;
    EXPECT_TRUE(f.hasEstimate());
}

// A pseudo terminal: the device opens the slave, the test writes the master.
struct Pty {
    // master stays -1 and slave stays empty when any step fails; the device test asserts that
    // slave is set.
    int master = -1;
    std::string slave;
    Pty() {
        // O_NOCTTY stops the master from becoming the test's controlling terminal. The slave
        // cannot be opened until grantpt and unlockpt have both succeeded.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    // The ASSERT returns only from write, so a short write fails the test without stopping its
    // caller.
    void write(const std::string& s) const { ASSERT_EQ(::write(master, s.data(), s.size()), (ssize_t)s.size()); }
    // Reads away what the slave echoes (a cooked line echoes its input).
    void drain() const {
        char buf[4096];
        // The master is non-blocking only for the duration of this loop: read then returns -1 once
        // the echo is used up instead of waiting. The old flags are restored afterwards.
        int fl = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, fl | O_NONBLOCK);
        while (read(master, buf, sizeof buf) > 0) {
        }
        fcntl(master, F_SETFL, fl);
    }
};

std::unique_ptr<GpsFixRecord, void (*)(void*)> fixOf(GPSDevice& d) {
    // getFix hands over a record that the caller frees with free, or nullptr when no reader runs.
    return {d.getFix(), free};
}

TEST(GpsDevice, CookedLineFixLockLossAndEstimate) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    GPSDevice dev(pty.slave.c_str(), B9600);
    ASSERT_TRUE(dev.isRunning());
    {
        // Before any sentence arrives, the record reports no fix and a 0/0 position.
        auto f = fixOf(dev);
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->fix);
        EXPECT_EQ(f->latitude, 0);
        EXPECT_EQ(f->longitude, 0);
    }
    // The slave keeps its cooked modes: CR becomes LF, lines come whole.
    pty.write(kGGA);
    pty.write(kRMC);
    // Each poll drains the echo first so it cannot pile up on the master. The speed check only
    // passes once the RMC sentence, which follows the GGA, has arrived.
    ASSERT_TRUE(waitUntil([&] {
        pty.drain();
        auto f = fixOf(dev);
        return f && f->fix && std::fabs(f->speed - 22.4 * 1.852) < 1e-9;
    }));
    {
        auto f = fixOf(dev);
        EXPECT_NEAR(f->latitude, 48.0 + 7.038 / 60.0, 1e-9);
        EXPECT_NEAR(f->longitude, 11.0 + 31.0 / 60.0, 1e-9);
        EXPECT_DOUBLE_EQ(f->altitude, 545.4);
        EXPECT_DOUBLE_EQ(f->course, 84.4);
    }
    // Lost: only the flag changes.
    pty.write(sentence("GPGGA,123600,,,,,0,00,99.9,,M,,M,,"));
    ASSERT_TRUE(waitUntil([&] {
        pty.drain();
        auto f = fixOf(dev);
        return f && !f->fix;
    }));
    EXPECT_NEAR(fixOf(dev)->latitude, 48.0 + 7.038 / 60.0, 1e-9);
    // Estimated at 0/0: the zero position is taken.
    pty.write(sentence("GPGGA,123601,0000.000,N,00000.000,E,6,00,99.9,0.0,M,,M,,"));
    ASSERT_TRUE(waitUntil([&] {
        pty.drain();
        auto f = fixOf(dev);
        return f && f->fix && f->latitude == 0 && f->longitude == 0;
    }));
}

// A missing path, a FIFO and a plain file must each leave the device without a reader, and getFix
// then answers nullptr.
TEST(GpsDevice, MissingDeviceFifoAndPlainFileStartNoReader) {
    TempDir dir;
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string plain = dir.path() + "/plain";
    FILE* f = fopen(plain.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    for (const std::string& path : {std::string("/nonexistent/gps"), fifo, plain}) {
        // Each construction is bounded by a deadline, since opening a FIFO with no other end can
        // block.
        withinDeadline(10, path.c_str(), [&] {
            GPSDevice dev(path.c_str(), B4800);
            EXPECT_FALSE(dev.isRunning()) << path;
            EXPECT_EQ(dev.getFix(), nullptr) << path;
        });
    }
}

}  // namespace
