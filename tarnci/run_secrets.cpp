#include "tarnci/run_secrets.hpp"

#include "tarnlink/operations/base64.hpp"

namespace tarnci {

text::SecretSet runSecrets(const tarnlink::Client& client, const std::string& prog) {
    text::SecretSet secrets = client.Secrets();
    // As the library learns an address: the password as written and as
    // sent, its Basic token, and a short one where it stands.
    for (const text::AddressCredentials& found : text::credentialsInAddress(prog)) {
        if (found.password.empty()) continue;
        const std::string user = text::percentDecode(found.user);
        const std::string password = text::percentDecode(found.password);
        secrets.add(found.password);
        secrets.add(password);
        secrets.add(tarnlink::base64Encode(user + ":" + password));
        secrets.addInContext(found.user + ":", found.password, "@");
    }
    return secrets;
}

}  // namespace tarnci
