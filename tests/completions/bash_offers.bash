# Prints, one a line, what bash's completion for a program offers.
# Usage: bash --norc --noprofile bash_offers.bash COMPLETION_FILE WORD...
# The words are the command line as bash splits it ("-o=x" is "-o" "=" "x"),
# the word being completed last. The function is the one the completion file
# registers for the program (the first word).
source "$1"
shift
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
registered=$(complete -p "${1##*/}") || exit 3
function=${registered##*-F }
function=${function%% *}
COMPREPLY=()
"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
