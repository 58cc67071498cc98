#!/bin/sh
# Usage: foreign_static_tls.sh LIBRARY. Prints each static-TLS (TPOFF) relocation of the library against a
# thread-local it does not define and fails when there is one: such a relocation needs the defining
# library's TLS in the static block when ours loads, which a host that loaded that library late (after
# touching its thread-locals) cannot give, and dlopen fails.
set -eu
library=$1
readelf -rW --dyn-syms "$library" >/dev/null # an unreadable library fails here, not as a pass below
{
    readelf -W --dyn-syms "$library"
    echo '--- relocations'
    readelf -rW "$library"
} | awk '
    $0 == "--- relocations" { relocations = 1; next }
    !relocations && $7 == "UND" { name = $8; sub(/@.*/, "", name); undefined[name] = 1; next }
    relocations && $3 ~ /TPOFF/ && NF >= 5 {
        name = $5; sub(/@.*/, "", name)
        if (name in undefined) { print "static TLS of another library: " $0; foreign = 1 }
    }
    END { exit foreign }'
