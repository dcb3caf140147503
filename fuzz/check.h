#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property of the code under test: print what and where, then abort so libFuzzer keeps
// the input as a crash artifact.
#define TK_FUZZ_CHECK(condition, what)                                                       \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, what, \
                         #condition);                                                        \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)
