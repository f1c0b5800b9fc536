# Prints, one a line, what zsh's completion offers for a command line: an
# interactive zsh on a pseudo-terminal loads the completion system with the
# completion directory first in its fpath, the line is typed, then a tab.
# Usage: zsh -f zsh_offers.zsh COMPLETION_DIR DUMP_FILE LINE
# DUMP_FILE caches the completion system's start-up between runs.
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "PS1= RPS1=
fpath=(${(q)1} \${(M)fpath:#*/Completion(|/Base|/Unix|/Zsh)})
autoload -Uz compinit && compinit -u -d ${(q)2}
bindkey '^I' complete-word
zstyle ':completion:*' insert-tab false
# Each word the completion adds, as a line of its own; calls that only
# compute matches (-O, -A, -D) are left alone.
compadd() {
  if (( \${argv[(I)-[OAD]]} )); then builtin compadd \"\$@\"; return; fi
  local -a hits
  builtin compadd -A hits \"\$@\"
  (( \$#hits )) && print -rl -- \"<hit>\"\${^hits}
  builtin compadd \"\$@\"
}
tarn_end() { print -r -- '<end>' }
comppostfuncs=(tarn_end)
print -r -- \"<\$((1 + 1))ready>\""
# The echo of the typed text shows the arithmetic unexpanded; the answer
# shows <2ready> once the set-up has run.
local line
while zpty -r shell line; do [[ $line == *'<2ready>'* ]] && break; done
zpty -w -n shell "$3"$'\t'
while zpty -r shell line; do
  [[ $line == *'<end>'* ]] && break
  [[ $line == *'<hit>'* ]] && print -r -- "${${line#*<hit>}%%$'\r'*}"
done
zpty -d shell
