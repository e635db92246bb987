#!/bin/sh
# The man page renders without a warning, has a NAME line for whatis, and documents every switch
# that the help screen lists.
# usage: check_man_page.sh QUORVANE_BINARY MAN_PAGE
set -eu
bin=$1 page=$2
warnings=$(man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "man --warnings: $warnings"
  exit 1
fi
lexgrog "$page"
missing=""
for sw in $("$bin" help | sed -n 's/^\([a-z0-9]*\) - .*/\1/p'); do
  grep -qF "\\fB$sw\\fR" "$page" || missing="$missing $sw"
done
if [ -n "$missing" ]; then
  echo "switches of the help screen missing from the man page:$missing"
  exit 1
fi
