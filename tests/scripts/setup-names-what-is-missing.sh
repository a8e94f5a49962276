#!/usr/bin/env bash
# scripts/setup.sh for a user who cannot install: a table of machines (what is installed, whether
# apt knows a deb-src entry) and what each entry point must say. The packages and the sources are
# stand-ins (dpkg-query, id, sudo and apt-get on PATH, apt's folder in a scratch folder): nothing
# is installed. Prints one line per failed case.
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/bin" "$scratch/apt/sources.list.d"
cat > "$scratch/bin/dpkg-query" <<'STANDIN'
#!/bin/sh
package="$3"
grep -qx "$package" "$HALVORN_TEST_MISSING" && exit 1
echo "install ok installed"
STANDIN
printf '#!/bin/sh\necho 1000\n' > "$scratch/bin/id"
printf '#!/bin/sh\nexit 1\n' > "$scratch/bin/sudo"
printf '#!/bin/sh\necho "apt-get ran: $*"\nexit 1\n' > "$scratch/bin/apt-get"
chmod +x "$scratch/bin/"*

cat > "$scratch/apt/sources.list.d/debian.sources" <<'SOURCES'
Types: deb
URIs: http://deb.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
deb_src_entry="$scratch/apt/sources.list.d/with-deb-src.sources"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# group; missing packages; deb-src entry present; exit status; what it must say (|-separated); what it must not
cases=(
    "test;;no;1;halvorn-deb-src.sources:|Types: deb-src|URIs: http://deb.example/debian;apt-get install"
    "test;nsis;yes;1;sudo apt-get install -y --no-install-recommends nsis;deb-src"
    "test;juce-modules-source libgtest-dev qemu-system-x86;yes;1;sudo apt-get install -y juce-modules-source libgtest-dev|--no-install-recommends qemu-system-x86;wine"
    "run;juce-modules-source;no;1;sudo apt-get install -y juce-modules-source;deb-src"
    "test;pipewire a2jmidid;yes;1;sudo apt-get install -y --no-install-recommends pipewire a2jmidid;deb-src"
    "run;wine nsis libgtest-dev xvfb qemu-system-x86 pipewire wireplumber jackd2 a2jmidid;no;0;;apt-get"
    "test;;yes;0;;apt-get"
)

for entry in "${cases[@]}"; do
    IFS=';' read -r group missing sources status must must_not <<< "$entry"
    tr ' ' '\n' <<< "$missing" > "$scratch/missing"
    rm -f "$deb_src_entry"
    [ "$sources" = yes ] && sed 's/^Types: deb$/Types: deb-src/' "$scratch/apt/sources.list.d/debian.sources" > "$deb_src_entry"

    actual=0
    output="$(PATH="$scratch/bin:$PATH" HALVORN_TEST_MISSING="$scratch/missing" HALVORN_APT_FOLDER="$scratch/apt" \
              "$root/scripts/setup.sh" "$group" 2>&1)" || actual=$?
    name="setup.sh $group with '${missing}' missing, deb-src entry: $sources"

    [ "$actual" = "$status" ] || fail "$name: exit status $actual, expected $status; it said: $output"
    IFS='|' read -r -a phrases <<< "$must"
    for phrase in "${phrases[@]}"; do
        grep -qF -- "$phrase" <<< "$output" || fail "$name: does not say '$phrase'; it said: $output"
    done
    if [ -n "$must_not" ] && grep -q -- "$must_not" <<< "$output"; then
        fail "$name: says '$must_not'; it said: $output"
    fi
    # An install line never ends without a package.
    if grep -q 'apt-get install -y\( --no-install-recommends\)\? *$' <<< "$output"; then
        fail "$name: an install line names no package: $output"
    fi
done

[ $failures -eq 0 ] && echo "setup.sh: ${#cases[@]} cases passed"
[ $failures -eq 0 ]
