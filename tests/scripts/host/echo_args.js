print("argc ", argc(), " [", argv(0), "] [", argv(1), "] [", argv(2), "] [", argv(3), "] [", argv(-1), "] [",
      argv(1.5), "] [", argv(NaN), "]");
sleep(30);
