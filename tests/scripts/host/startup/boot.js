print("booted ", getTID(), " ", argc());
