#include "ipwatch/LookupUrl.h"

// Nothing listens on the discard port of the loopback interface: a benchmark
// that forgot to point the lookup at its own pages fails fast and stays local.
const char kLookupServiceUrls[] = "http://127.0.0.1:9/;http://127.0.0.2:9/";
