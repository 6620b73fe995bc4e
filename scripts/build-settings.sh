# shellcheck shell=sh disable=SC2034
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

# WARNINGS_AS_ERRORS=1: any compiler warning fails the build. .ci/run sets it:
# the tree builds without a warning on Debian 12's gcc and clang, and CI keeps
# it so. It is off by default because an operator's newer compiler may bring
# new warnings, which should not stop a build of sources that CI passed.
# compile_warning_as_error goes to every configure, so that a build folder
# does not keep the setting of an earlier run.
case ${WARNINGS_AS_ERRORS:-0} in
0) compile_warning_as_error=OFF ;;
1) compile_warning_as_error=ON ;;
*)
    echo "WARNINGS_AS_ERRORS must be 0 or 1, not '$WARNINGS_AS_ERRORS'" >&2
    exit 2
    ;;
esac
