// A serial device and a GPS receiver. Start it with examples/serial/run.sh,
// which provides both: "echo", a line that sends back what it receives, and
// a receiver of NMEA sentences attached with -g.
var port = new SerialPort("echo");
if (!port.open("echo", 115200)) {
    print("No serial device \"echo\" in the working folder: start the example with examples/serial/run.sh");
} else {
    var text = "Hello over the serial line";
    port.writePort(text);
    var answer = "", t = timestamp();
    while (answer.length < text.length && timestamp() - t < 5000) {
        if (port.hasData()) answer += port.readPort(); else sleep(10);
    }
    print("Sent     : " + text);
    print("Received : " + answer);
    port.close();
}

// The receiver reports a fix within a few sentences.
var fix = System.GPSInfos(), t = timestamp();
while (!fix.fix && timestamp() - t < 5000) {
    sleep(100);
    fix = System.GPSInfos();
}
if (!System.GPSAvail() || !fix.fix) {
    print("No GPS fix");
} else {
    print("GPS fix  : " + fix.latitude_N.toFixed(5) + " N " + fix.longitude_E.toFixed(5) + " E, " +
          fix.altitude_m + " m, " + fix.speed_kmh.toFixed(1) + " km/h heading " + fix.travel_angle_north);
}
