// Making and signing X.509 v3 certificates: a CA and the servers it vouches for.
#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "certificates/certificates.hpp"
#include "certificates/openssl_error.hpp"
#include "platform/c_handle.hpp"

namespace certificates {
namespace {

using BigNumber = platform::CHandle<BIGNUM, BN_free>;
using Extension = platform::CHandle<X509_EXTENSION, X509_EXTENSION_free>;
using GeneralNames = platform::CHandle<GENERAL_NAMES, GENERAL_NAMES_free>;
using GeneralName = platform::CHandle<GENERAL_NAME, GENERAL_NAME_free>;
using OctetString = platform::CHandle<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using Ia5String = platform::CHandle<ASN1_IA5STRING, ASN1_IA5STRING_free>;

// A random positive 127-bit serial number, so that certificates made one
// after another never share a serial.
void setRandomSerial(X509& certificate) {
    unsigned char bytes[16];
    check(RAND_bytes(bytes, sizeof bytes), "drawing a serial number");
    bytes[0] &= 0x7F;
    const BigNumber number(check(BN_bin2bn(bytes, sizeof bytes, nullptr), "making a serial number"));
    check(BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(&certificate)), "setting the serial number");
}

void setValidity(X509& certificate, Validity validity) {
    const auto seconds = [](std::chrono::seconds offset) { return static_cast<long>(offset.count()); };
    check(X509_time_adj_ex(X509_getm_notBefore(&certificate), 0, seconds(validity.notBefore), nullptr),
          "setting the start of validity");
    check(X509_time_adj_ex(X509_getm_notAfter(&certificate), 0, seconds(validity.notAfter), nullptr),
          "setting the end of validity");
}

void setCommonName(X509& certificate, const std::string& commonName) {
    X509_NAME* name = X509_get_subject_name(&certificate);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0),
          "setting the common name");
}

// A certificate with its subject, key, serial and validity set; still
// without issuer, extensions and signature.
Certificate newCertificate(const std::string& commonName, EVP_PKEY& subjectKey, Validity validity) {
    Certificate certificate(check(X509_new(), "making a certificate"));
    check(X509_set_version(certificate.get(), X509_VERSION_3), "setting the certificate version");
    setRandomSerial(*certificate);
    setValidity(*certificate, validity);
    setCommonName(*certificate, commonName);
    check(X509_set_pubkey(certificate.get(), &subjectKey), "setting the public key");
    return certificate;
}

// Adds an extension written in OpenSSL's configuration syntax, e.g.
// "critical, CA:TRUE". `issuer` is needed for the authority key identifier.
void addExtension(X509& certificate, X509& issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, &issuer, &certificate, nullptr, nullptr, 0);
    const Extension extension(
        check(X509V3_EXT_conf_nid(nullptr, &context, nid, value), std::string("making extension ") + value));
    check(X509_add_ext(&certificate, extension.get(), -1), std::string("adding extension ") + value);
}

// One subject alternative name: an IP address when `host` parses as one,
// a DNS name otherwise. Built directly, so no text of `host` can be read as
// configuration syntax.
GeneralName alternativeName(const std::string& host) {
    GeneralName name(check(GENERAL_NAME_new(), "making a host name"));
    if (OctetString address(a2i_IPADDRESS(host.c_str())); address) {
        GENERAL_NAME_set0_value(name.get(), GEN_IPADD, address.release());
        return name;
    }
    ERR_clear_error();  // a2i_IPADDRESS leaves a reason for texts that are not addresses
    Ia5String dnsName(check(ASN1_IA5STRING_new(), "making a DNS name"));
    check(ASN1_STRING_set(dnsName.get(), host.data(), static_cast<int>(host.size())), "setting a DNS name");
    GENERAL_NAME_set0_value(name.get(), GEN_DNS, dnsName.release());
    return name;
}

void addAlternativeNames(X509& certificate, const std::vector<std::string>& hosts) {
    const GeneralNames names(check(GENERAL_NAMES_new(), "making host names"));
    for (const auto& host : hosts) {
        auto name = alternativeName(host);
        check(sk_GENERAL_NAME_push(names.get(), name.get()), "adding a host name");
        name.release();  // now owned by `names`
    }
    check(X509_add1_ext_i2d(&certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT),
          "adding the host names");
}

void sign(X509& certificate, const X509& issuer, EVP_PKEY& issuerKey) {
    check(X509_set_issuer_name(&certificate, X509_get_subject_name(&issuer)), "setting the issuer");
    check(X509_sign(&certificate, &issuerKey, EVP_sha256()), "signing the certificate");
}

}  // namespace

Identity makeAuthority(const std::string& commonName, Validity validity) {
    Key key = makeKey();
    Certificate certificate = newCertificate(commonName, *key, validity);
    X509& self = *certificate;
    addExtension(self, self, NID_basic_constraints, "critical, CA:TRUE, pathlen:0");
    addExtension(self, self, NID_key_usage, "critical, keyCertSign, cRLSign");
    addExtension(self, self, NID_subject_key_identifier, "hash");
    sign(self, self, *key);
    return {std::move(certificate), std::move(key)};
}

Identity makeServerCertificate(const Identity& authority, const std::vector<std::string>& hosts, Validity validity) {
    if (hosts.empty()) throw std::invalid_argument("a server certificate needs at least one host");
    Key key = makeKey();
    Certificate certificate = newCertificate(hosts.front(), *key, validity);
    X509& server = *certificate;
    X509& issuer = *authority.certificate;
    addExtension(server, issuer, NID_basic_constraints, "critical, CA:FALSE");
    addExtension(server, issuer, NID_key_usage, "critical, digitalSignature");
    addExtension(server, issuer, NID_ext_key_usage, "serverAuth");
    addExtension(server, issuer, NID_subject_key_identifier, "hash");
    addExtension(server, issuer, NID_authority_key_identifier, "keyid");
    addAlternativeNames(server, hosts);
    sign(server, issuer, *authority.key);
    return {std::move(certificate), std::move(key)};
}

}  // namespace certificates
