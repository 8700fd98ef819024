#include "ipwatch/LookupUrl.h"

// Nothing listens on the discard port of the loopback interface: a lookup
// that a test did not point at its own pages finds nothing, fast, from
// every service of the list.
const char kLookupServiceUrls[] = "http://127.0.0.1:9/;http://127.0.0.2:9/;http://127.0.0.3:9/";
