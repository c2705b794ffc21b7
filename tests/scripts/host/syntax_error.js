print("a syntax error"
