// Predicts the passes of a satellite over an observer: starts passes.js with
// the observer's latitude and longitude (degrees), altitude (metres), the
// satellite's name in the sample TLE file and the hours to look ahead.
var t = createTask("passes.js", "passes", "48.8566", "2.3522", "35", "ORV-LEO 1", "24");
waitTask(t);
