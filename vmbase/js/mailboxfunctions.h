#pragma once
#include "duktape.h"
// Mailbox functions of every script (placeholders until mailboxes land: null).
#define js_MBoxCreate nullptr
#define js_MBoxPost nullptr
#define js_MBoxCheck nullptr
#define js_MBoxExists nullptr
#define js_MBoxPop nullptr
#define js_MBoxPopWait nullptr
