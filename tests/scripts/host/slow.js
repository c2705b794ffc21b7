sleep(40);
