// Included by every private header of the library (the headers under
// tarnlink/; the public ones are include/tarnlink/). Only the library itself
// and the in-tree targets that link tarnlink_internals (the tests, the fuzz
// targets, the benchmarks) define TARNLINK_INTERNAL, so a program that
// reaches a private header through the source tree's include path fails to
// compile here instead of coming to depend on it.
#pragma once

#ifndef TARNLINK_INTERNAL
#error "a private header of tarnlink: use the public headers (include/tarnlink/), or link tarnlink_internals"
#endif
