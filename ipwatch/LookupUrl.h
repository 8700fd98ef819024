#pragma once

// The address-echo page the lookup fetches. Defined in its own object file so
// that the program and the test build can each be linked with their own:
// the program with the service chosen at build time, tests with a page on
// the loopback interface.
extern const char kLookupServiceUrl[];
