// sleep() lasts at least 10 ms; getRunningTime() counts from the script's start.
print("running time at start is small ", getRunningTime() >= 0 && getRunningTime() < 500);
function lasts(ms) {
    var t0 = timestamp();
    sleep(ms);
    return timestamp() - t0;
}
print("sleep(0) >= 10 ", lasts(0) >= 10);
print("sleep(5) >= 10 ", lasts(5) >= 10);
print("sleep('x') >= 10 ", lasts("x") >= 10);
print("sleep(60) >= 60 ", lasts(60) >= 60);
print("running time grew ", getRunningTime() >= 80);
print("timestamp is epoch ms ", Math.abs(timestamp() - Date.now()) < 1000);
