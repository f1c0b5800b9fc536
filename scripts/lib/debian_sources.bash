# Sourced by scripts/windows and scripts/release: Debian's source packages
# (curl, zlib) fetched through an apt state of our own, so that the machine's
# apt configuration and lists stay as they were.
#
#   fetch_debian_sources WORK_DIR DEST_DIR PACKAGE...
# unpacks each source package (Debian's patches applied) into DEST_DIR,
# using WORK_DIR/apt for apt's state; both are made anew. Needs dpkg-dev.

# The source entries (deb-src) of the Debian mirror the machine's own entries
# name, one-line and deb822 alike. Not the security archive, whose source
# files the mirror here does not serve (its fixes reach the main archive with
# each point release), nor other repositories.
debian_source_entries() {
  local apt_dir=$1 file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$file" ]] || continue
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+(.*\/debian\/?[[:space:]].*)$/deb-src \1/p' "$file"
  done >"$apt_dir/sources.list"
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    awk -v RS= -v ORS='\n\n' '
      /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*\/debian\/?([ \n]|$)/ {
        sub(/Types:[^\n]*/, "Types: deb-src"); print
      }' "$file"
  done >"$apt_dir/sources.list.d/deb-src.sources"
}

fetch_debian_sources() {
  local work=$1 dest=$2
  shift 2
  local apt_dir=$work/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  debian_source_entries "$apt_dir"
  local options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
  apt-get "${options[@]}" update -qq
  rm -rf "$dest"
  mkdir -p "$dest"
  (cd "$dest" && apt-get "${options[@]}" source -qq --only-source "$@")
  rm -rf "$apt_dir"
}
