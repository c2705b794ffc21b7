// frame.js source destination text file: one AX.25 UI frame, modulated as
// 1200 Bd AFSK, saved as a 48 kHz WAV file.
if (argc() < 4) {
    print("usage: createTask(\"frame.js\", source, destination, text, file)");
} else {
    var source = argv(0), destination = argv(1), text = argv(2), file = argv(3);
    var info = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) info[i] = text.charCodeAt(i) & 0xff;

    var frame = new AX25(1200);
    frame.setFrom(source);
    frame.setTo(destination);
    frame.setData(info);
    var audio = frame.modulate();
    print("Frame " + source + ">" + destination + ":" + text + " is " + audio.getLength() + " samples at " +
          audio.getSampleRate() + " Hz");
    print(file + " saved: " + audio.saveToFile(file));
}
