#!/bin/sh
# A compiler launcher for the header probes: runs the compile command it is given with
# -fsyntax-only (the check is that the header compiles; code generation would only cost time)
# and leaves an empty file where the command names its object, so that the build counts the
# probe as done until one of its headers changes.
object=""
previous=""
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then object="$argument"; fi
  previous="$argument"
done
"$@" -fsyntax-only || exit $?
if [ -n "$object" ]; then : >"$object"; fi
