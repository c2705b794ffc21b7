print("a rate without a port attaches nothing");
