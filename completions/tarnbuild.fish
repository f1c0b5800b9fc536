# fish completion for tarnbuild. Options take one dash; a text option (-x,
# -r) takes the next word as its value, a truth option none. No positional
# arguments, so no file names but for -o.
complete -c tarnbuild -f
complete -c tarnbuild -o debug -d 'debug mode'
complete -c tarnbuild -o o -r -F -d 'save file name'
complete -c tarnbuild -o pass -x -a '(set --names --export)' -d 'pass code'
complete -c tarnbuild -o platform -x -a 'mbed-lpc1768 LPC1768 K64F NUCLEO_F401RE NUCLEO_F446RE DISCO_L475VG_IOT01A NRF52_DK' -d platform
complete -c tarnbuild -o prog -x -d 'program name or Repo URL'
complete -c tarnbuild -o url -x -d 'api url'
complete -c tarnbuild -o user -x -d 'user name'
complete -c tarnbuild -o userpass -x -d 'user password'
complete -c tarnbuild -o verbose -d 'verbose mode'
