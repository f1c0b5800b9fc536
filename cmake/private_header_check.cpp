// Compiled only by the test program_cannot_include_private_header, which
// expects it to fail: a program must not reach the library's private headers.
#include "tarnlink/exchange/exchange.hpp"
