// A library that a plug-in brings along in its own folder.
extern "C" const char* vendor_name() { return "vendor library"; }
