// Puts the program together: the layers above the script host register what
// every task gets (classes, modules, plug-in support). Called first in main,
// and by the test and benchmark programs before their first task.
#pragma once

void setup_program();
