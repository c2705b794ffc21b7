print("before exit");
try { exit(); } catch (e) { print("caught: ", e); }
exit();
print("not reached");
