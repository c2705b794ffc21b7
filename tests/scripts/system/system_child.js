// Started by system.js: sleeps until it is killed.
rename("sleeper");
sleep(-1);
