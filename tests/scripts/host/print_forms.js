print("a", 1, true, {}, null);
print();
print(false, [1], function () {}, undefined, 2.5);
