var libValue = "sub lib";
