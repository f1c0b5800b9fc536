// The secrets hidden from everything tarnci writes: those of a client with
// the run's account and base address (the password, its Basic token, the
// passwords of the base address and the proxy settings), and the password
// in the userinfo of a repository address given as the program, which the
// workers' clients learn only when they start a compile.
#pragma once

#include <string>

#include "tarnlink/tarnlink.hpp"
#include "text/secret_set.hpp"

namespace tarnci {

text::SecretSet runSecrets(const tarnlink::Client& client, const std::string& prog);

}  // namespace tarnci
