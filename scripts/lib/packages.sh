# shellcheck shell=bash
# Debian packages for building and testing: find the missing ones and install them.
# Sourced by scripts/test (the whole list, scripts/lib/packages.txt) and scripts/demo (the few it needs).

qvm_package_list() {
    sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$(dirname "${BASH_SOURCE[0]}")/packages.txt"
}

# Prints the packages named (default: the whole list) that are not installed, one per line.
qvm_missing_packages() {
    local pkg
    while read -r pkg; do
        if ! dpkg-query -W -f='${db:Status-Status}\n' "$pkg" 2>/dev/null | grep -qx installed; then
            echo "$pkg"
        fi
    done < <(if [[ $# -gt 0 ]]; then printf '%s\n' "$@"; else qvm_package_list; fi)
}

# Installs what is missing of the packages named (default: the whole list) when running as root; otherwise
# names it and fails.
qvm_ensure_packages() {
    local missing
    missing=$(qvm_missing_packages "$@" | tr '\n' ' ')
    missing=${missing% }
    if [[ -z $missing ]]; then
        echo "packages: all present"
        return 0
    fi
    if [[ $(id -u) -ne 0 ]]; then
        echo "packages: missing: $missing" >&2
        echo "packages: run this as root, or: sudo dpkg --add-architecture i386 &&" \
            "sudo apt-get update && sudo apt-get install $missing" >&2
        return 1
    fi
    echo "packages: installing: $missing"
    # Only Wine's 32-bit half needs the i386 architecture.
    if [[ " $missing " == *" wine32 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386 || return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || return 1
    # shellcheck disable=SC2086 # one word per package
    apt-get install -y -qq $missing || return 1
    missing=$(qvm_missing_packages "$@" | tr '\n' ' ')
    if [[ -n $missing ]]; then
        echo "packages: still missing after install: $missing" >&2
        return 1
    fi
}
