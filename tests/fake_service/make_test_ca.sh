#!/bin/sh
# Makes throwaway TLS material for the tests in DIR:
#   ca.pem, ca.key          a certificate authority the TLS tests trust
#   server.pem, server.key  the fake service's certificate, signed by that CA,
#                           for DNS:localhost and IP:127.0.0.1
#   other_ca.pem            an unrelated CA, for "untrusted server" tests
# Does nothing when all five files are already there. Quiet unless a step
# fails, in which case it prints that step's output and exits non-zero.
set -eu

if [ "$#" -ne 1 ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
dir=$1

all_present() {
    for name in ca.pem ca.key server.pem server.key other_ca.pem; do
        [ -s "$dir/$name" ] || return 1
    done
}

if all_present; then
    exit 0
fi

umask 077
mkdir -p "$dir"
work=$(mktemp -d "$dir/.make_test_ca.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs one openssl step with its chatter captured; shows it only on failure.
quietly() {
    if ! "$@" >"$work/log" 2>&1; then
        echo "$0: failed: $*" >&2
        cat "$work/log" >&2
        exit 1
    fi
}

# A self-contained configuration, so the system openssl.cnf cannot add or
# change extensions.
cat >"$work/openssl.cnf" <<'EOF'
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ ca_extensions ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ server_extensions ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

new_key() {
    quietly openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"
}

new_ca() {
    # $1 key file, $2 certificate file, $3 common name
    new_key "$1"
    quietly openssl req -config "$work/openssl.cnf" -new -x509 -sha256 -days 3650 \
        -key "$1" -subj "/CN=$3" -extensions ca_extensions -out "$2"
}

new_ca "$work/ca.key" "$work/ca.pem" "Tarn Test CA"
new_ca "$work/other_ca.key" "$work/other_ca.pem" "Tarn Unrelated Test CA"

new_key "$work/server.key"
quietly openssl req -config "$work/openssl.cnf" -new -sha256 \
    -key "$work/server.key" -subj "/CN=localhost" -out "$work/server.csr"
quietly openssl x509 -req -sha256 -days 3650 -in "$work/server.csr" \
    -CA "$work/ca.pem" -CAkey "$work/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
    -extfile "$work/openssl.cnf" -extensions server_extensions -out "$work/server.pem"

# Certificates are public; keys stay owner-only (umask above).
chmod 644 "$work/ca.pem" "$work/other_ca.pem" "$work/server.pem"
# Move the files in place last, so an interrupted run leaves no half set.
for name in ca.key server.pem server.key other_ca.pem ca.pem; do
    mv -f "$work/$name" "$dir/$name"
done
