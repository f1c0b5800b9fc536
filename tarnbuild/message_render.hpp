// How the compile run shows one compiler message on standard output.
#pragma once

#include <string>

#include "tarnlink/records.hpp"

namespace tarnbuild {

// The text to print for message (with its line feed), or "" to print nothing:
//   empty Message                  -> nothing
//   Severity "error" / "warning"   -> "File:Line: Severity:Message"
//   Type "Error"                   -> "Message"
//   verbose                        -> "File: Message", or "Message" without a file
std::string renderMessage(const tarnlink::NewMessages& message, bool verbose);

}  // namespace tarnbuild
