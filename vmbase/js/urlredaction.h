// Script names and URLs as messages show them.
#pragma once
#include <string>

// The URL with any user:password part removed, for messages.
std::string redact_url(const char* url);
