#include "ipwatch/LookupUrl.h"

// Written by the build from LUNETRA_LOOKUP_URLS.
#include "LookupUrls.h"

const char kLookupServiceUrls[] = LUNETRA_LOOKUP_URLS;
