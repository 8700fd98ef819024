#include "ipwatch/LookupUrl.h"

// Nothing listens on the discard port of the loopback interface: a lookup
// that a test did not point at its own page finds nothing, fast.
const char kLookupServiceUrl[] = "http://127.0.0.1:9/";
