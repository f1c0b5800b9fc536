# fish completion for tarnsim. Options take one dash; a text option (-x, -r)
# takes the next word as its value, a truth option none. No positional
# arguments offered (a command after the options is run against the
# simulator), so no file names but for -accounts, -ca-file and -ready-file.
complete -c tarnsim -f
complete -c tarnsim -o accounts -r -F -d 'file of accounts, one user:password per line'
complete -c tarnsim -o ca-file -r -F -d 'file to write the CA certificate to'
complete -c tarnsim -o fault -x -d 'scripted faults, comma-separated'
complete -c tarnsim -o host -x -d 'address to listen on'
complete -c tarnsim -o pass -x -a '(set --names --export)' -d 'variable that holds the account\'s password'
complete -c tarnsim -o plain -d 'serve plain HTTP instead of HTTPS'
complete -c tarnsim -o polls -x -d 'status polls a compile takes to complete'
complete -c tarnsim -o port -x -d 'port to listen on; 0 picks a free one'
complete -c tarnsim -o ready-file -r -F -d 'file to write the base address and CA file to once listening'
complete -c tarnsim -o user -x -d 'user name of the account'
complete -c tarnsim -o version -d 'print the version and exit'
