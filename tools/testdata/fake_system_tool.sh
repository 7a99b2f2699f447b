#!/bin/sh
# A stand-in for one system tool, copied into a folder of the test's own: it
# records its arguments (NUL after each) in argv.<pid> beside itself, copies
# the input file to the output file when asked to sign, then prints the files
# "stdout" and "stderr" beside it and exits with the number in "exit".
here=$(dirname "$0")
for argument in "$@"; do printf '%s\0' "$argument"; done > "$here/argv.$$"
if [ "$1" = sign ]; then cp -- "$5" "$7"; fi
[ -f "$here/stdout" ] && cat "$here/stdout"
[ -f "$here/stderr" ] && cat "$here/stderr" >&2
exit "$(cat "$here/exit" 2>/dev/null || echo 0)"
