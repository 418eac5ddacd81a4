#!/bin/sh
# scripts/report with stand-ins for the build and for cartrun: a report's
# own exit code (0 matches, 1 differs, 2 no report) comes through, the worst
# of the images'; a build or a run that cannot be done is exit 3 with
# the reason on stderr.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

# case: build status | cartrun for acknowledge | for the others ("-": no
# cartrun) | exit | stderr has
while IFS='|' read -r name build ack forms want says; do
    rm -rf "$scratch/tree"
    mkdir -p "$scratch/tree/scripts" "$scratch/tree/build"
    cp "$root/scripts/report" "$scratch/tree/scripts/"
    printf '#!/bin/sh\necho "cannot make build/" >&2\nexit %s\n' "$build" >"$scratch/tree/scripts/build"
    chmod +x "$scratch/tree/scripts/build"
    if [ "$ack" != - ]; then
        printf '#!/bin/sh\necho "report of $2"\ncase $2 in *acknowledge*) exit %s ;; *) exit %s ;; esac\n' \
            "$ack" "$forms" >"$scratch/tree/build/cartrun"
        chmod +x "$scratch/tree/build/cartrun"
    fi
    code=0
    sh "$scratch/tree/scripts/report" >"$scratch/out" 2>"$scratch/err" || code=$?
    if [ "$code" -ne "$want" ]; then
        echo "FAIL: $name: exit $code, not $want ($(cat "$scratch/err"))"
        status=1
    fi
    if [ -n "$says" ] && ! grep -q "$says" "$scratch/err"; then
        echo "FAIL: $name: stderr does not say '$says': $(cat "$scratch/err")"
        status=1
    fi
done <<'CASES'
both match|0|0|0|0|
acknowledge differs|0|1|0|1|
forms gives no report|0|1|2|2|
cartrun refuses an input|0|3|0|3|
the build fails|1|0|0|3|report: cannot build the images
the build is interrupted|130|0|0|3|report: cannot build the images
no cartrun was built|0|-|-|3|report: cannot run build/cartrun
cartrun is killed|0|137|0|3|report: cannot run build/cartrun
CASES
[ $status -ne 0 ] || echo "scripts/report: report codes come through, set-up failures are exit 3"
exit $status
