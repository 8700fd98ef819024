#pragma once

// The address-echo pages the lookup fetches, in the order it tries them,
// separated by semicolons. Defined in its own object file so that the
// program and the test build can each be linked with their own: the program
// with the services chosen at build time, tests with pages on the loopback
// interface.
extern const char kLookupServiceUrls[];
