# fish completion for tarnrepo. Options take one dash; a text option (-x)
# takes the next word as its value, a truth option none. No positional
# arguments, so no file names.
complete -c tarnrepo -f
complete -c tarnrepo -o debug -d 'debug mode'
complete -c tarnrepo -o description -x -d 'Repo description'
complete -c tarnrepo -o name -x -d 'Repo name'
complete -c tarnrepo -o pass -x -a '(set --names --export)' -d 'pass code'
complete -c tarnrepo -o type -x -a 'prog lib' -d 'prog or lib'
complete -c tarnrepo -o url -x -d 'api url'
complete -c tarnrepo -o user -x -d 'user name'
complete -c tarnrepo -o userpass -x -d 'user password'
complete -c tarnrepo -o visibility -x -a 'public unlisted private' -d 'public, unlisted or private'
