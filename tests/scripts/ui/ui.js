// The display functions answer at once and change nothing.
function show(v) { return v === undefined ? "undefined" : JSON.stringify(v); }
print("hasGUI=" + show(UI.hasGUI()));
print("figure=" + show(UI.figure("spectrum")) + " " + show(UI.figure()) + " " + show(UI.figure(7, 8, 9)));
var fd = new FloatData("f");
var results = [UI.plot(1, 2), UI.plotSamples(1, fd), UI.plotSamples(0, {}), UI.scale(1, 2, 3),
    UI.centerMap(48.1, 11.5), UI.zoomMap(3), UI.viewSat(), UI.addPOI({}), UI.updatePOI("p", 1, 2),
    UI.removePOI("p"), UI.inspect(fd)];
print("others=" + results.map(show).join(","));
print("functions=" + Object.keys(UI).join(","));
print("version=" + UI.FLAG_VERSION);
