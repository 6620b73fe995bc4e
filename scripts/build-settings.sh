# shellcheck shell=sh
# Sourced by scripts/test and scripts/run: the build settings they take from
# the environment.
#
# JOBS: parallel jobs for the build and for CTest; every core by default,
# fewer on a shared machine.
JOBS=${JOBS:-$(nproc)}
case $JOBS in
0* | *[!0-9]*)
    echo "JOBS must be a positive whole number, not '$JOBS'" >&2
    exit 2
    ;;
esac
