// Script names and URLs: which names are web addresses, and how messages
// show them.
#pragma once
#include <string>

// Whether the name is a web address: it begins with "http://" or "https://".
// Any other name, "http" in it or not, names a local file.
bool is_web_address(const char* name);

// The URL with any user:password part removed, for messages.
std::string redact_url(const char* url);
