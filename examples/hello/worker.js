rename(argv(0));
print("task ", getTID(), " got: ", argv(1));
sleep(50);
