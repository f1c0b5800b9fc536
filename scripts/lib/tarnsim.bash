# Sourced by scripts/run and scripts/consumer: starts the built or installed
# tarnsim (found on PATH) in the background in the current directory, over
# TLS on a free port of 127.0.0.1, with the throwaway account "demo", each
# compile task complete at its second poll, its request log in tarnsim.log.
# The password is random and passed only through the environment
# (TARNSIM_PASSWORD), never on a command line.
#
# start_tarnsim sets tarnsim_pid, ca_line and url_line (the two lines tarnsim
# prints once it listens) and url (its base address), exports SSL_CERT_FILE
# (its CA, so the clients trust it) and kills it when the script exits.
# Returns 1, with tarnsim's log on standard error, when it does not start.

start_tarnsim() {
  TARNSIM_PASSWORD=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  export TARNSIM_PASSWORD
  coproc TARNSIM { exec tarnsim -user demo -pass TARNSIM_PASSWORD -polls 2 2>tarnsim.log; }
  tarnsim_pid=$TARNSIM_PID
  trap 'kill "$tarnsim_pid" 2>/dev/null || true' EXIT
  # tarnsim prints the CA file, then the base address, once it listens.
  if ! IFS= read -r -t 10 ca_line <&"${TARNSIM[0]}" || ! IFS= read -r -t 10 url_line <&"${TARNSIM[0]}"; then
    echo "tarnsim did not start:" >&2
    cat tarnsim.log >&2
    return 1
  fi
  export SSL_CERT_FILE=${ca_line#CA certificate: }
  url=${url_line#API base address: }
}
