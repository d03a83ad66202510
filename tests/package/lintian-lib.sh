# shellcheck shell=bash
# lintian as the package tests run it (sourced; the caller defines fail).

# lintian_clean DEB: lintian finds no error in the package, and none of its
# hardening tags, which it gives as information only: the programs carry
# Debian's hardening flags (unless PIRV_HARDENED is 0, as in a sanitized build).
lintian_clean() {
  local deb=$1 out status=0 hardening
  out=$(lintian --fail-on error --display-info --tag-display-limit 0 "$deb" 2>&1) || status=$?
  out=$(grep -v '^running with root privileges' <<<"$out" || true)
  [ "$status" = 0 ] || fail "lintian finds errors in $(basename "$deb"): $out"
  [ "${PIRV_HARDENED:-1}" = 1 ] || return 0
  hardening=$(grep ' hardening-' <<<"$out" || true)
  [ -z "$hardening" ] || fail "lintian finds programs built without Debian's hardening flags: $hardening"
}
