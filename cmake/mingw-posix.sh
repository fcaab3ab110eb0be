#!/bin/sh
# Runs the -posix variant of the MinGW-w64 compiler given first (the default
# variant's thread model has no std::mutex, which GoogleTest needs).
compiler="$1"
shift
exec "$compiler-posix" "$@"
