// The spectrum watch classes are built into the program but a task does not
// install them: a script sees no such globals.
print("JSpectrumBlock " + typeof JSpectrumBlock + ", ChangeDetector " + typeof ChangeDetector);
try {
    new JSpectrumBlock(100, 64);
} catch (e) {
    print("new JSpectrumBlock: " + (e instanceof ReferenceError ? "ReferenceError" : e));
}
