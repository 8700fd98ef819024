#include "ipwatch/LookupUrl.h"

// Nothing listens on the discard port of the loopback interface: a benchmark
// that forgot to point the lookup at its own page fails fast and stays local.
const char kLookupServiceUrl[] = "http://127.0.0.1:9/";
