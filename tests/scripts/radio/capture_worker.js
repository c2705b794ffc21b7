var r = new JSRadio(argv(0));
var got = 0;
for (var i = 0; i < 20; i++)
    if (r.Capture(100000) instanceof IQData) got++;
print("worker captures " + got);
