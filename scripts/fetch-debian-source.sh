#!/usr/bin/env bash
# Fetches and unpacks one Debian source package, for dependencies the build
# compiles itself (GLFW for Windows, the Khronos mock driver).
#
#   scripts/fetch-debian-source.sh PACKAGE=VERSION DIR
#
# Prints the unpacked source tree, DIR/source/<package>-<upstream version>.
# A second call with the same package and version prints it again without
# fetching.
#
# The package comes through `apt-get source` with apt state of the script's
# own in DIR/apt: a source list, package lists and cache. The source list is
# derived from the machine's apt sources (what apt-config names as the source
# list and the source parts directory): each `deb` entry becomes a `deb-src`
# entry with the same URIs, suites, components and options, Signed-By
# included. A machine with its own mirror or proxy thus fetches from it, apt
# checks the source against the signed archive as for any package, and the
# machine's own sources and lists stay untouched.
set -euo pipefail

fail() {
  printf 'fetch-debian-source: %s\n' "$*" >&2
  exit 1
}

[[ $# -eq 2 ]] || fail "usage: scripts/fetch-debian-source.sh PACKAGE=VERSION DIR"
request=$1
# Debian's own rules for package names and versions; anything else is not a
# package apt could fetch.
[[ "$request" =~ ^([a-z0-9][a-z0-9+.-]+)=([0-9][A-Za-z0-9.+~:-]*)$ ]] \
  || fail "'$request' is not PACKAGE=VERSION (for example glfw3=3.3.8-1)"
package=${BASH_REMATCH[1]}
version=${BASH_REMATCH[2]}
dir=$(realpath -m "$2")
stamp=$dir/source/.fetched

if [[ -f "$stamp" && "$(head -n 1 "$stamp")" == "$request" ]]; then
  tail -n 1 "$stamp"
  exit 0
fi

command -v apt-get >/dev/null && command -v apt-config >/dev/null \
  || fail "apt-get is missing: this fetch needs Debian's apt"
command -v dpkg-source >/dev/null \
  || fail "dpkg-source is missing: install dpkg-dev (apt-get install dpkg-dev) to unpack source packages"

# The machine's sources, where apt itself reads them.
eval "$(apt-config shell machine_list Dir::Etc::sourcelist/f machine_parts Dir::Etc::sourceparts/d)"
machine_list=${machine_list:-/etc/apt/sources.list}
machine_parts=${machine_parts:-/etc/apt/sources.list.d/}

apt_dir=$dir/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"

# One-line entries: `deb [options] URI suite components` gives the same line
# as `deb-src`; `deb-src` lines stay as they are. apt reads only *.list and
# *.sources in the parts directory, so a renamed (disabled) file stays out.
one_line_files=()
[[ -f "$machine_list" ]] && one_line_files+=("$machine_list")
for file in "$machine_parts"*.list; do
  [[ -f "$file" ]] && one_line_files+=("$file")
done
: >"$apt_dir/sources.list"
if [[ ${#one_line_files[@]} -gt 0 ]]; then
  awk '
    { sub(/#.*/, "") }
    $1 == "deb" || $1 == "deb-src" { $1 = "deb-src"; if (!seen[$0]++) print }
  ' "${one_line_files[@]}" >"$apt_dir/sources.list"
fi

# deb822 stanzas: Types names deb-src alone when it named deb or deb-src;
# every other field, continuation lines included (an inline Signed-By key),
# is kept. Stanzas with `Enabled: no` and stanzas of other types go.
: >"$apt_dir/sources.list.d/derived.sources"
for file in "$machine_parts"*.sources; do
  [[ -f "$file" ]] || continue
  awk '
    function flush() {
      if (n > 0 && wanted && enabled) {
        for (i = 1; i <= n; i++) print lines[i]
        print ""
      }
      n = 0; wanted = 0; enabled = 1; field = ""
    }
    BEGIN { flush() }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ {
      if (field == "types") { if ($0 ~ /(^|[ \t])deb(-src)?([ \t]|$)/) wanted = 1; next }
      lines[++n] = $0; next
    }
    {
      name = tolower($0); sub(/:.*/, "", name); field = name
      value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (name == "types") {
        if (value ~ /(^|[ \t])deb(-src)?([ \t]|$)/) wanted = 1
        lines[++n] = "Types: deb-src"; next
      }
      if (name == "enabled" && tolower(value) ~ /^no[ \t]*$/) enabled = 0
      lines[++n] = $0
    }
    END { flush() }
  ' "$file" >>"$apt_dir/sources.list.d/derived.sources"
done

if [[ ! -s "$apt_dir/sources.list" && ! -s "$apt_dir/sources.list.d/derived.sources" ]]; then
  fail "the machine's apt sources (${machine_list}, ${machine_parts}*.list, *.sources) have no deb entry to derive a deb-src entry from: add the Debian archive (or your mirror of it) to the apt sources"
fi

apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  # The private dirs belong to whoever runs the script; apt's download user
  # could not write into them.
  -o "APT::Sandbox::User=$(id -un)"
)

echo "fetch-debian-source: fetching the $package $version source package" >&2
if ! apt-get "${apt_options[@]}" -qq update >&2; then
  fail "apt could not read the source indexes derived from the machine's apt sources (kept in $apt_dir): check that their archives are reachable (network, proxy in /etc/apt/apt.conf.d) and carry deb-src indexes"
fi

unpack=$dir/source.partial
rm -rf "$unpack"
mkdir -p "$unpack"
if ! (cd "$unpack" && apt-get "${apt_options[@]}" -qq source "$request" >/dev/null); then
  fail "apt could not fetch the $package $version source package through the machine's apt sources (derived list in $apt_dir): add a source of the Debian release that has it to the apt sources"
fi

tree=""
for entry in "$unpack"/*/; do
  [[ -d "$entry" ]] || continue
  [[ -z "$tree" ]] || fail "the $package source package unpacked into more than one directory in $unpack"
  tree=${entry%/}
done
[[ -n "$tree" ]] || fail "the $package source package did not unpack in $unpack (dpkg-source failed?)"

rm -rf "$dir/source"
mv "$unpack" "$dir/source"
tree=$dir/source/${tree##*/}
printf '%s\n%s\n' "$request" "$tree" >"$stamp"
printf '%s\n' "$tree"
