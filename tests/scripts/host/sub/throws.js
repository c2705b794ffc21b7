var before = 42;
function early() { return 1; }
throw "boom in lib";
var after = 1;
