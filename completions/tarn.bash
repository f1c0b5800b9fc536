# bash completion for tarnbuild, tarnrepo, tarnsim and tarnci.
#
# Installed as bash-completion/completions/tarnbuild, with tarnrepo, tarnsim
# and tarnci as links to it, or sourced from ~/.bashrc. The programs take
# options with one dash (two work too); a text option takes its value from
# the next word, even one starting with a dash, or after "=" in the same word;
# a truth option takes no value word. Options end at "--", at a lone "-" or at
# the first word that is not an option, so nothing is offered after those.

# The option names of each program, as its usage listing gives them.
_tarn_text_options() {
    case $1 in
    tarnbuild) echo "o pass platform prog url user userpass" ;;
    tarnrepo) echo "description name pass type url user userpass visibility" ;;
    tarnsim) echo "accounts ca-file fault host pass polls port ready-file user" ;;
    tarnci) echo "backoff deadline format interval jobs limit netrc out-dir pass platforms prog retries url user userpass" ;;
    esac
}
_tarn_truth_options() {
    case $1 in
    tarnbuild) echo "debug verbose" ;;
    tarnrepo) echo "debug" ;;
    tarnsim) echo "plain version" ;;
    tarnci) echo "debug verbose version" ;;
    esac
}

# Sets COMPREPLY to the values of text option $2 of program $1 that begin
# with $3. Options with free text (names, addresses, numbers) get none.
_tarn_complete_value() {
    case $1:$2 in
    tarnbuild:o | tarnsim:accounts | tarnsim:ca-file | tarnsim:ready-file | tarnci:netrc)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$3")
        ;;
    tarnci:out-dir)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$3")
        ;;
    tarnci:format) mapfile -t COMPREPLY < <(compgen -W "text json github junit" -- "$3") ;;
    *:pass) mapfile -t COMPREPLY < <(compgen -e -- "$3") ;;
    tarnbuild:platform | tarnci:platforms)
        # The platforms tarnsim knows; the service knows more. (tarnci takes
        # a comma-separated list: each board is offered alone.)
        mapfile -t COMPREPLY < <(compgen -W "mbed-lpc1768 LPC1768 K64F NUCLEO_F401RE NUCLEO_F446RE DISCO_L475VG_IOT01A NRF52_DK" -- "$3")
        ;;
    tarnrepo:visibility) mapfile -t COMPREPLY < <(compgen -W "public unlisted private" -- "$3") ;;
    tarnrepo:type) mapfile -t COMPREPLY < <(compgen -W "prog lib" -- "$3") ;;
    esac
}

_tarn_complete() {
    local program=${1##*/}
    local texts truths
    texts=" $(_tarn_text_options "$program") "
    truths=$(_tarn_truth_options "$program")
    COMPREPLY=()

    # bash splits "-o=name" into "-o", "=" and "name" (with "=" in
    # COMP_WORDBREAKS); join them again so each word is one argument.
    local -a words=()
    local i word joining=0 joined=0
    for ((i = 1; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        joined=0
        if ((joining)); then
            words[-1]+=$word
            joining=0 joined=1
        elif [[ $word == "=" && ${#words[@]} -gt 0 && ${words[-1]} == -* && ${words[-1]} != *=* ]]; then
            words[-1]+="="
            joining=1 joined=1
        else
            words+=("$word")
        fi
    done
    local cur=${words[-1]}

    # Walk the words before the current one as the programs parse them.
    local name value_of=""
    for ((i = 0; i < ${#words[@]} - 1; i++)); do
        word=${words[i]}
        if [[ -n $value_of ]]; then
            value_of=""
            continue
        fi
        [[ $word == -* && $word != - && $word != -- ]] || return 0
        name=${word#-}
        name=${name#-}
        [[ $name != *=* && $texts == *" $name "* ]] && value_of=$name
    done

    if [[ -n $value_of ]]; then
        _tarn_complete_value "$program" "$value_of" "$cur"
        return 0
    fi
    if [[ $cur == -*=* ]]; then
        name=${cur%%=*}
        name=${name#-}
        name=${name#-}
        [[ $texts == *" $name "* ]] || return 0
        _tarn_complete_value "$program" "$name" "${cur#*=}"
        # Without "=" as a word break, bash replaces the whole word.
        if ((!joined)); then
            for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${cur%%=*}=${COMPREPLY[i]}; done
        fi
        return 0
    fi
    [[ -z $cur || $cur == -* ]] || return 0
    local dash=-
    [[ $cur == --* ]] && dash=--
    local options=()
    for name in $texts $truths; do options+=("$dash$name"); done
    mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
}

complete -F _tarn_complete tarnbuild tarnrepo tarnsim tarnci
