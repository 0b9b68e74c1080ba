#!/usr/bin/env bash
# The Debian package as a user gets it: builds crank-rig_<version>_<arch>.deb
# from the build folder with CPack, unpacks it into a scratch root, runs the
# installed programs on the example (their results must equal the build's),
# renders every manual page with man -l (no warning allowed) and, where
# lintian is installed, checks the package with it (no error or warning).
#
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
#
# Exits 77 (skipped) when a tool it needs is not installed.
set -euo pipefail
build="$1"
source_dir="$2"
version="$3"

skip() {
  echo "SKIP: $*"
  exit 77
}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed (Debian package dpkg)"
command -v man >/dev/null || skip "man is not installed (Debian package man-db)"
# CPack finds the package's dependencies with these two.
command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps is not installed (Debian package dpkg-dev)"
command -v file >/dev/null || skip "file is not installed (Debian package file)"
for page in rig-report rig-sim rig-import; do
  [[ -f "$build/man/$page.1" ]] || skip "no manual page of $page: help2man was not found when the build was configured"
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# --- the package --------------------------------------------------------------
arch="$(dpkg --print-architecture)"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb="$scratch/package/crank-rig_${version}_${arch}.deb"
[[ -f "$deb" ]] || { ls "$scratch/package"; echo "FAIL: no $deb"; exit 1; }

info="$(dpkg-deb --field "$deb" Package Version Architecture Depends)"
grep -qx "Package: crank-rig" <<<"$info" || fail "package name: $info"
grep -qx "Version: $version" <<<"$info" || fail "version: $info"
grep -q "^Depends: .*libgomp1" <<<"$info" || fail "no dependency on the OpenMP runtime: $info"

programs=(profile-analyser block-analyser rig-report rig-sim rig-import)
contents="$(dpkg-deb --contents "$deb" | awk '{print $NF}')"
for p in "${programs[@]}"; do
  grep -qx "./usr/bin/$p" <<<"$contents" || fail "/usr/bin/$p is not in the package"
  grep -qx "./usr/share/man/man1/$p.1.gz" <<<"$contents" || fail "the manual page of $p is not in the package"
done
for doc in copyright changelog.gz examples/example.txt; do
  grep -qx "./usr/share/doc/crank-rig/$doc" <<<"$contents" || fail "/usr/share/doc/crank-rig/$doc is not in the package"
done

# --- the installed programs ---------------------------------------------------
root="$scratch/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin"
example="$root/usr/share/doc/crank-rig/examples/example.txt"
cmp -s "$example" "$source_dir/examples/example.txt" || fail "the packaged example differs from examples/example.txt"
cd "$scratch"
for p in profile-analyser block-analyser; do
  "$bin/$p" "$example" "installed-$p.txt" >/dev/null || fail "installed $p failed on the example"
  "$build/programs/$p" "$example" "built-$p.txt" >/dev/null
  cmp -s "installed-$p.txt" "built-$p.txt" || fail "installed $p gives other results than the build"
done
"$bin/rig-report" -o installed.html --csv installed.csv "$example" >/dev/null || fail "installed rig-report failed"
"$build/report/rig-report" -o built.html --csv built.csv "$example" >/dev/null
cmp -s installed.csv built.csv || fail "installed rig-report gives another summary than the build"
grep -q "</html>" installed.html || fail "installed rig-report wrote no page"
"$bin/rig-sim" --seed 3 sim.txt || fail "installed rig-sim failed"
"$bin/block-analyser" sim.txt sim-block.txt >/dev/null || fail "installed block-analyser failed on rig-sim's recording"
[[ "$("$bin/rig-report" --version)" == "rig-report $version" ]] || fail "rig-report --version"
# rig-sim's recording as a spreadsheet would export it, imported back.
sed 's/,/;/g; s/\./,/g' sim.txt >sim-export.csv
"$bin/rig-import" --channel time=1 --channel setting=2 --channel rate=3 --channel angle=4 --channel displacement=5 \
  --channel force=6 --channel temperature=7 --channel stroke=8 -o imported.txt sim-export.csv 2>/dev/null ||
  fail "installed rig-import failed"
"$bin/block-analyser" imported.txt imported-block.txt >/dev/null || fail "block-analyser failed on rig-import's recording"
[[ $(wc -l <imported-block.txt) -eq $(wc -l <sim-block.txt) ]] ||
  fail "rig-import's recording gives other speeds than the original"
[[ "$("$bin/rig-import" --version)" == "rig-import $version" ]] || fail "rig-import --version"

# --- the manual pages ---------------------------------------------------------
for p in "${programs[@]}"; do
  page="$root/usr/share/man/man1/$p.1.gz"
  # All of groff's warnings, at two widths.
  for width in 80 60; do
    if ! MANWIDTH=$width man --warnings=w -l "$page" >"$p.txt" 2>"$p.warnings"; then
      fail "man -l $p failed"
    fi
    [[ -s "$p.warnings" ]] && fail "man -l $p at width $width warns: $(cat "$p.warnings")"
  done
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" "$p.txt" || fail "the manual page of $p has no $section"
  done
done
# Every option of the --help texts is in the page made from them.
for p in rig-report rig-sim rig-import; do
  man_text="$(MANWIDTH=200 man -l "$root/usr/share/man/man1/$p.1.gz" 2>/dev/null)"
  while read -r option; do
    grep -qF -- "$option" <<<"$man_text" || fail "$p --help names $option, its manual page does not"
  done < <("$bin/$p" --help | grep -oE '^ +-[-a-z0-9]+(, --[-a-z0-9]+)?' | sed 's/^ *//')
done
# The analysers' pages tell what the notes on standard error say.
for p in profile-analyser block-analyser; do
  for phrase in "Note: segment" "skipped: no complete revolution" "missing in the active range" "Error! opening file"; do
    grep -qF "$phrase" <<<"$(MANWIDTH=200 man -l "$root/usr/share/man/man1/$p.1.gz" 2>/dev/null)" ||
      fail "the manual page of $p does not say '$phrase'"
  done
done

# The analysers' pages show a loop over a folder that keeps what each run
# prints, on both streams, in a log beside its result: run as the page shows
# it, a refusal (printed on standard output) must be in its log.
mkdir -p loop/archive
cp "$example" loop/archive/example.txt
printf '1,2\n3,4\n' >loop/archive/broken.txt
for p in profile-analyser block-analyser; do
  suffix="${p%-analyser}"
  loop="$(MANWIDTH=200 man -l "$root/usr/share/man/man1/$p.1.gz" 2>/dev/null |
    sed -n '/^ *mkdir -p results$/,/^ *done$/p' | sed 's/^       //')"
  [[ "$loop" == *"for f in archive/*.txt"* ]] || { fail "no loop in the manual page of $p"; continue; }
  said="$(cd loop && PATH="$bin:$PATH" bash -c "$loop")"
  [[ "$said" == "archive/broken.txt refused: see results/broken.$suffix.log" ]] || fail "$p's loop says: $said"
  [[ "$(cat "loop/results/broken.$suffix.log")" == "Error! the input holds 2 data lines; at least 5 are needed" ]] ||
    fail "$p's loop lost the refusal: $(cat "loop/results/broken.$suffix.log")"
  cmp -s "loop/results/example.$suffix.txt" "built-$p.txt" || fail "$p's loop gives other results than the build"
  grep -q '^Note: segment' "loop/results/example.$suffix.log" || fail "$p's loop lost the notes on standard error"
done

# --- lintian --------------------------------------------------------------------
if command -v lintian >/dev/null; then
  if ! lintian --fail-on error,warning "$deb" >lintian.txt 2>&1; then
    fail "lintian: $(grep -E '^[EW]:' lintian.txt)"
  fi
else
  echo "lintian is not installed: the package was not checked with it"
fi

if ((failures)); then
  exit 1
fi
echo "crank-rig_${version}_${arch}.deb: installs, its programs and manual pages work"
