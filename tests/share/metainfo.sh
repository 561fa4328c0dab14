#!/usr/bin/env bash
# The AppStream metainfo passes appstreamcli's checks at their strictest,
# with the network checks on (every address it names must answer), without
# a single remark; it names no address under a domain that can never
# resolve, and its id is a reversed domain name.
# Usage: metainfo.sh METAINFO.xml. Exits 77 (skipped) without appstreamcli.
set -euo pipefail
metainfo=$1
command -v appstreamcli >/dev/null || { echo "skipped: appstreamcli is not installed"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(appstreamcli validate --pedantic --no-color "$metainfo" 2>&1) || fail "appstreamcli: $out"
! grep -qE '^[EWIP]: ' <<<"$out" || fail "appstreamcli remarks: $out"

# RFC 2606 and RFC 6761 names no one can reach.
! grep -qiE '://[^/<"]*\.(invalid|test|localhost|example)([/:<"]|$)' "$metainfo" ||
  fail "an address that never resolves: $(grep -iE '\.(invalid|test|localhost|example)' "$metainfo")"
id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
[[ $id =~ ^[a-z]{2,}(\.[a-z0-9_]+){2,}$ ]] || fail "the id '$id' is not a reversed domain name"
[[ ! $id =~ ^(invalid|test|localhost|example)\. ]] || fail "the id '$id' is under a domain no one can hold"
echo "PASS: $id"
