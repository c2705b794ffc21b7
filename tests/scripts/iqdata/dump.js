// The dump lines of IQData, with and without a block.
var a = new IQData("dumped");
a.dump();
a.setLength(2000);
a.setSampleRate(2400000);
a.setCenterFrequency(437.5);
a.setAttribute({sat: "X"});
a.dump();
a.setSampleRate(2500000000);
a.dump();
a.setSampleRate(1000000);
a.dump();
