// The library's version, for hosts that log or check what they loaded.
#include "tessil/tessil.h"

// Set by the build from the project version.
#ifndef TESSIL_VERSION_STRING
#error "TESSIL_VERSION_STRING must be defined by the build"
#endif

extern "C" TESSIL_API const char* tessil_version(void) { return TESSIL_VERSION_STRING; }
