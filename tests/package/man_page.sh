#!/usr/bin/env bash
# The man page renders without a warning and its SYNOPSIS is the program's usage text.
source "$(dirname "$0")/../e2e/lib.sh"
page="$KORVEL_BUILD_DIR/korvel-se.1"
[ -f "$page" ] || fail "no configured man page at $page"

warnings=$(groff -ww -z -man "$page" 2>&1)
expect_eq "$warnings" "" "groff warnings"
rendered=$(MANWIDTH=200 man -l "$page" 2>"$T/man.err")
expect_eq "$(cat "$T/man.err")" "" "man -l warnings"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$KORVEL_BUILD_DIR/CMakeCache.txt")
grep -q "korvel-se $version" <<<"$rendered" || fail "the page does not carry version $version"
for section in NAME SYNOPSIS DESCRIPTION COMMANDS "COMMAND REFERENCE" "JSON OUTPUT" FILES "HOST SET-UP" "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
  grep -qx "$section" <<<"$rendered" || fail "section $section missing"
done

synopsis=$(awk '/^SYNOPSIS$/ {on = 1; next} /^[A-Z]/ {on = 0} on && NF' <<<"$rendered" | sed 's/^ *//')
kv
expect_rc 1
usage=$(tail -n +2 "$T/out" | sed 's/^ *//')
# The usage text's commands, then the two ways of asking the program itself.
expect_eq "$synopsis" "$usage"$'\nkorvel-se --help | -h | help\nkorvel-se --version' "SYNOPSIS against the usage text"
# Each command's help, as the program prints it, stands in COMMAND REFERENCE word for word:
# every part the page has (a unit test holds the command table to these parts).
words=$(sed -n 's/^\.SS "\(.*\)"$/\1/p' "$page")
[ "$(wc -w <<<"$words")" -ge 25 ] || fail "COMMAND REFERENCE has too few parts: $words"
for word in $words; do
  page_text=$(awk -v w="   $word" '/^COMMAND REFERENCE$/ {r = 1; next} /^[A-Z]/ {r = 0; on = 0}
    r && $0 == w {on = 1; next} r && /^   [a-z]/ {on = 0} on' <<<"$rendered" | sed 's/^       //; s/ *$//')
  kv help "$word"
  expect_rc 0
  expect_eq "$page_text" "$(sed 's/ *$//' "$T/out")" "the man page's text for $word"
done
echo "the man page is clean and matches the usage text and every command's help"
