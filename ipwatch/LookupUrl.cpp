#include "ipwatch/LookupUrl.h"

#ifndef LUNETRA_LOOKUP_URL
#error "LUNETRA_LOOKUP_URL must be set by the build"
#endif

const char kLookupServiceUrl[] = LUNETRA_LOOKUP_URL;
