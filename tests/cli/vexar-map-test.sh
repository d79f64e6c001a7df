#!/usr/bin/env bash
# Runs the command-line mapper as users do and checks what it writes and its
# exit status: forward and inverse through archives whose mapping the R tests
# verify (tests/testthat/fixtures/written: points.csv mapped is expected.csv),
# a file that is not a transformation, and a malformed line.
# Usage: vexar-map-test.sh <vexar-map> <tests/testthat/fixtures>
set -euo pipefail
mapper=$1
fixtures=$2
written=$fixtures/written
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Compares two CSV files with a header: the same number of lines, and every
# numeric field within the tolerance (default 1e-6 mm) of the other; other
# fields identical.
same_points() {
  awk -F, -v tolerance="${3:-1e-6}" '
    NR == FNR { line[FNR] = $0; n = FNR; next }
    {
      if (!(FNR in line)) { bad = 1; next }
      split(line[FNR], a, ",")
      if (length(a) != NF) bad = 1
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^-?[0-9.e+-]+$/ && a[i] ~ /^-?[0-9.e+-]+$/) {
          d = $i - a[i]; if (d < 0) d = -d
          if (d > tolerance) bad = 1
        } else if ($i != a[i]) bad = 1
      }
      m = FNR
    }
    END { exit (bad || m != n) }' "$1" "$2"
}

# The expected points of one case of expected.csv, as x,y,z with a header.
expected_case() {
  awk -F, -v case_name="$1" 'NR == 1 { print "x,y,z" } $1 == case_name { print $2 "," $3 "," $4 }' \
    "$written/expected.csv"
}

# Forward, from standard input, for each kind; then inverse back to the points.
for kind in affine spline polynomial; do
  expected_case "$kind" >"$scratch/expected_$kind.csv"
  "$mapper" "$written/$kind.xform" <"$written/points.csv" >"$scratch/forward_$kind.csv" 2>"$scratch/err" ||
    fail "$kind forward: exit status $?"
  same_points "$scratch/expected_$kind.csv" "$scratch/forward_$kind.csv" || fail "$kind forward: wrong points"
  "$mapper" --threads 2 --accuracy 1e-8 --inverse "$written/$kind.xform" --input "$scratch/forward_$kind.csv" \
    >"$scratch/back_$kind.csv" || fail "$kind inverse: exit status $?"
  same_points "$written/points.csv" "$scratch/back_$kind.csv" || fail "$kind inverse: wrong points"
done

# A chain of four with mixed markers, written to a gzip file.
expected_case chain4 >"$scratch/expected_chain4.csv"
"$mapper" "$written/affine.xform" -i "$written/spline.xform" "$written/polynomial.xform" --inverse "$written/affine.tfm" \
  --input "$written/points.csv" --output "$scratch/chain4.csv.gz" 2>"$scratch/err" || fail "chain4: exit status $?"
gzip -dc "$scratch/chain4.csv.gz" >"$scratch/chain4.csv"
# Its first point lies outside the deformation: NA, and counted.
grep -q "1 of 12 points could not be mapped and are NA" "$scratch/err" || fail "chain4: NA point not reported"
# Its inverse deformation is found to the default accuracy, 0.01 mm.
same_points "$scratch/expected_chain4.csv" "$scratch/chain4.csv" 0.01 || fail "chain4: wrong points"

# A file that is not a transformation: status 1 and its name on standard error.
status=0
"$mapper" "$fixtures/hand/not_a_transformation.csv" <"$written/points.csv" >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 1 ] || fail "bad transformation: exit status $status, expected 1"
grep -q "not_a_transformation.csv" "$scratch/err" || fail "bad transformation: message does not name the file: $(cat "$scratch/err")"
[ ! -s "$scratch/out" ] || fail "bad transformation: wrote points"

# A malformed line: status 1, the line number on standard error, and no
# output file under its name.
printf 'x,y,z\n1,2,3\n4,five,6\n7,8,9\n' >"$scratch/bad.csv"
status=0
"$mapper" "$written/affine.xform" --input "$scratch/bad.csv" --output "$scratch/bad_out.csv" 2>"$scratch/err" || status=$?
[ "$status" -eq 1 ] || fail "bad line: exit status $status, expected 1"
grep -q "bad.csv: line 3: 'five' in column 2 (y) is not a number" "$scratch/err" ||
  fail "bad line: unexpected message: $(cat "$scratch/err")"
[ ! -e "$scratch/bad_out.csv" ] || fail "bad line: an output file was left under the final name"
[ -z "$(ls -A "$scratch" | grep '\.part$' || true)" ] || fail "bad line: a temporary file was left behind"

# A wrong command line: status 2; --help: status 0 and the usage.
status=0
"$mapper" --threads many "$written/affine.xform" </dev/null 2>"$scratch/err" || status=$?
[ "$status" -eq 2 ] || fail "bad option: exit status $status, expected 2"
"$mapper" --help | grep -q "^usage: vexar-map" || fail "--help: no usage"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "vexar-map: all checks passed"
