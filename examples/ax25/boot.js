// Builds one AX.25 UI frame and saves it as 1200 Bd AFSK audio (48 kHz WAV).
// The frame's source and destination callsigns, its text and the file name
// are the arguments of the task that builds it (frame.js); change them here.
var source = "N0CALL-7";
var destination = "APRS";
var text = "Hello from orvantis";
var file = "ax25.wav";

var id = createTask("frame.js", source, destination, text, file);
if (id < 0) print("could not start frame.js");
else waitTask(id);
