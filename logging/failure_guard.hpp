// Makes every failure the program does not handle itself one fatal log and
// exit status 1: a failed allocation anywhere, or an exception that nothing
// caught, never ends the process with an abort and no message.
#pragma once

namespace logging {

// Installs the handlers; called first thing in main.
void guardAgainstUnhandledFailures();

}  // namespace logging
