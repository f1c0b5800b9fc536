/*
 * Picks a message's text by the first rule that matches, so one with Severity "error" keeps its
 * file and line even when its Type is "Error".
 */
#include "tarnbuild/message_render.hpp"

namespace tarnbuild {

std::string renderMessage(const tarnlink::NewMessages& message, bool verbose) {
    if (message.Message.empty()) return {};
    if (message.Severity == "error" || message.Severity == "warning") {
        return message.File + ":" + message.Line + ": " + message.Severity + ":" + message.Message + "\n";
    }
    if (message.Type == "Error") return message.Message + "\n";
    if (verbose) return (message.File.empty() ? "" : message.File + ": ") + message.Message + "\n";
    return {};
}

}  // namespace tarnbuild
