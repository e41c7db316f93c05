#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, naming the file and the include.
#
#   scripts/lib/layering.sh [REPO]
#
# Layers, bottom up: platform < media < analysis, iso < engine < pins, filter, ui < tools. Folders of one
# layer may include each other; includes of the public header and of system headers are not layered.
set -uo pipefail

repo=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$repo" || exit 1

# A tool's own include roots (tools/qvm4mux/host, ...) rank with the tools.
tool_folders=$(find tools -mindepth 2 -maxdepth 2 -type d -printf '%f\n' | sort -u | tr '\n' ' ')

grep -rnE --include='*.h' --include='*.cpp' --include='*.c' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' \
    src tools |
    awk -v tool_folders="$tool_folders" '
        BEGIN {
            n = split("platform:0 media:1 analysis:2 iso:2 engine:3 pins:4 filter:4 ui:4", pairs, " ")
            for (i = 1; i <= n; ++i) { split(pairs[i], kv, ":"); rank[kv[1]] = kv[2] }
            n = split(tool_folders, folders, " ")
            for (i = 1; i <= n; ++i) rank[folders[i]] = 5
        }
        {
            file = $0; sub(/:.*/, "", file)
            split(file, parts, "/")
            own = parts[1] == "tools" ? 5 : rank[parts[2]]
            if (own == "") next
            target = $0; sub(/^[^"]*"/, "", target); sub(/\/.*/, "", target)
            if (!(target in rank)) next
            if (rank[target] > own) { print "layering: " $0 " includes a higher layer" > "/dev/stderr"; bad = 1 }
        }
        END {
            if (bad) {
                print "layering: order is platform < media < analysis, iso < engine < pins, filter, ui < tools" > "/dev/stderr"
                exit 1
            }
            print "layering: no include reaches a higher layer"
        }'
