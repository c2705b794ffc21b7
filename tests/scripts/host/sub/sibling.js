print("sibling in sub");
