# fish completion for tarnci. Options take one dash; a text option (-x, -r)
# takes the next word as its value, a truth option none. No positional
# arguments, so no file names but for -netrc and -out-dir.
complete -c tarnci -f
complete -c tarnci -o backoff -x -d 'wait before the first retry, doubled for each further one'
complete -c tarnci -o deadline -x -d 'time limit of the whole run'
complete -c tarnci -o debug -d 'debug mode'
complete -c tarnci -o format -x -a 'text json github junit' -d 'report: text, json, github or junit'
complete -c tarnci -o interval -x -d 'pause between status polls'
complete -c tarnci -o jobs -x -d 'compiles at once (1 to 32)'
complete -c tarnci -o limit -x -d 'time limit of one compile; then it is cancelled'
complete -c tarnci -o netrc -r -F -d 'netrc file with the password for the host of the api url'
complete -c tarnci -o out-dir -x -a '(__fish_complete_directories)' -d 'directory for the binaries, one subdirectory per board'
complete -c tarnci -o pass -x -a '(set --names --export)' -d 'pass code'
complete -c tarnci -o platforms -x -a 'mbed-lpc1768 LPC1768 K64F NUCLEO_F401RE NUCLEO_F446RE DISCO_L475VG_IOT01A NRF52_DK' -d 'boards to compile for, comma-separated'
complete -c tarnci -o prog -x -d 'program name or Repo URL'
complete -c tarnci -o retries -x -d 'retries of a request after a transient failure (0 to 10)'
complete -c tarnci -o url -x -d 'api url'
complete -c tarnci -o user -x -d 'user name'
complete -c tarnci -o userpass -x -d 'user password'
complete -c tarnci -o verbose -d 'verbose mode'
complete -c tarnci -o version -d 'print the version and exit'
