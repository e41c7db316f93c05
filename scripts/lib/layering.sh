#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, or when the libraries of src/
# depend on one another against the layers, naming the file and the include or the libraries.
#
#   scripts/lib/layering.sh [REPO]
#
# Layers, bottom up: platform < media < analysis, iso < engine < pins, filter, ui < module < tools.
# Includes of the public header and of system headers are not layered. Within one layer a file may
# include a folder of another library only when its own library depends on that one (directly or
# through others), so siblings that do not know each other (the filter and the property page) stay
# apart. A library (qvm_folder_library in src/*/CMakeLists.txt) may depend only on libraries of its
# own layer or below, and the dependencies may form no cycle.
set -uo pipefail

repo=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$repo" || exit 1

# A tool's own include roots (tools/qvm4mux/host, ...) rank with the tools.
tool_folders=$(find tools -mindepth 2 -maxdepth 2 -type d -printf '%f\n' | sort -u | tr '\n' ' ')

# One line a library: "lib NAME FOLDER... ; DEPS...", the folders being those whose .cpp files it builds.
libraries=$(find src -name CMakeLists.txt | sort | while read -r list; do
    awk -v folder="$(dirname "${list#src/}")" '
        /qvm_folder_library\(/ { call = ""; open = 1 }
        open { call = call " " $0 }
        open && /\)/ {
            open = 0
            gsub(/[()]/, " ", call); gsub(/\$\{PROJECT_SOURCE_DIR\}\/src\//, "", call)
            n = split(call, w, /[[:space:]]+/)
            name = ""; folders = folder; deps = ""; key = ""
            for (i = 1; i <= n; ++i) {
                if (w[i] == "NAME" || w[i] == "FOLDERS" || w[i] == "DEPS") { key = w[i]; continue }
                if (w[i] == "" || w[i] == "qvm_folder_library") continue
                if (key == "NAME") name = w[i]
                else if (key == "FOLDERS") folders = folders " " w[i]
                else if (key == "DEPS") deps = deps " " w[i]
            }
            print "lib " name " " folders " ;" deps
        }' "$list"
done)

{
    printf '%s\n' "$libraries"
    grep -rnE --include='*.h' --include='*.cpp' --include='*.c' \
        '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' src tools
} |
    awk -v tool_folders="$tool_folders" '
        BEGIN {
            n = split("platform:0 media:1 analysis:2 iso:2 engine:3 pins:4 filter:4 ui:4 module:5", pairs, " ")
            for (i = 1; i <= n; ++i) { split(pairs[i], kv, ":"); rank[kv[1]] = kv[2] }
            n = split(tool_folders, folders, " ")
            for (i = 1; i <= n; ++i) rank[folders[i]] = 6
            order = "platform < media < analysis, iso < engine < pins, filter, ui < module < tools"
        }
        function top(path) { sub(/\/.*/, "", path); return path }
        $1 == "lib" {
            name = $2; own = ""
            for (i = 3; i <= NF && $i != ";"; ++i) {
                f = top($i)
                library[f] = name
                if (own == "") own = f
            }
            layer[name] = rank[own]
            for (++i; i <= NF; ++i) deps[name] = deps[name] " " $i
            next
        }
        {
            file = $0; sub(/:.*/, "", file)
            split(file, parts, "/")
            from = parts[1] == "tools" ? "" : parts[2]
            own = parts[1] == "tools" ? 6 : rank[from]
            if (own == "") next
            target = $0; sub(/^[^"]*"/, "", target); sub(/\/.*/, "", target)
            if (!(target in rank)) next
            if (rank[target] > own) {
                print "layering: " $0 " includes a higher layer" > "/dev/stderr"; bad = 1
            } else if (rank[target] == own && from != "" && library[from] != library[target]) {
                sibling[library[from] " " library[target]] = $0
            }
        }
        # Whether library a reaches library b through its dependencies.
        function reaches(a, b,    list, n, i) {
            if (a == b) return 1
            if ((a, b) in memo) return memo[a, b]
            memo[a, b] = 0
            n = split(deps[a], list, " ")
            for (i = 1; i <= n; ++i) if (reaches(list[i], b)) return memo[a, b] = 1
            return 0
        }
        END {
            for (pair in sibling) {
                split(pair, ab, " ")
                if (!reaches(ab[1], ab[2])) {
                    print "layering: " sibling[pair] " includes a library " ab[1] " does not depend on" > "/dev/stderr"
                    bad = 1
                }
            }
            for (name in deps) {
                n = split(deps[name], list, " ")
                for (i = 1; i <= n; ++i) {
                    d = list[i]
                    if (!(d in layer)) continue
                    if (layer[d] > layer[name]) {
                        print "layering: " name " depends on " d " of a higher layer" > "/dev/stderr"; bad = 1
                    }
                    if (d != name && reaches(d, name)) {
                        print "layering: " name " and " d " depend on each other" > "/dev/stderr"; bad = 1
                    }
                }
            }
            if (bad) {
                print "layering: order is " order > "/dev/stderr"
                exit 1
            }
            print "layering: no include reaches a higher layer or an unrelated library; the libraries follow the layers"
        }'
