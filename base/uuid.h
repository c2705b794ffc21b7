// Random identifiers for hubs, ports and channels.
#pragma once
#include <string>

// Random version-4 UUID text (36 characters, lower-case). Safe from any
// thread: the draws of the one shared generator are serialised.
std::string makeUuid();
