# shellcheck shell=bash
# shellcheck disable=SC2154  # name: set by the sourcing script
# The Debian archive that this machine's apt configuration names, for
# scripts that fetch from it outside apt (debootstrap, source packages).
# Sourced; expects $name (the calling script's name, for messages).

# The Debian archive of this machine's apt configuration: the first "deb"
# source that is not the security archive.
debianMirror() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -e "$file" ] || continue
        # deb822 stanzas are separated by blank lines.
        awk 'BEGIN { RS = ""; FS = "\n" }
             {
                 types = ""; uris = ""; suites = ""
                 for (i = 1; i <= NF; i++) {
                     if ($i ~ /^Types:/)  types = $i
                     if ($i ~ /^URIs:/)   uris = $i
                     if ($i ~ /^Suites:/) suites = $i
                 }
                 if (types ~ /[[:space:]]deb([[:space:]]|$)/ && suites !~ /-security/ && uris != "") {
                     split(uris, words, /[[:space:]]+/); print words[2]; exit
                 }
             }' "$file"
    done | head -n 1 | grep . && return 0
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -e "$file" ] || continue
        # deb [options] URI suite components
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" |
            awk '$1 == "deb" && $3 !~ /-security/ { print $2; exit }'
    done | head -n 1 | grep . && return 0
    echo "$name: found no Debian archive in the apt sources" >&2
    return 1
}
