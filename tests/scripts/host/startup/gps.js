print("gps options handled");
