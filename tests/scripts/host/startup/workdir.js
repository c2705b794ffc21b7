print("ran in ", "the unchanged directory");
