#!/usr/bin/env bash
# Runs a command as a throw-away user whose password the suite knows, so the app lock is checked by PAM
# against a real password. As root it creates the user "veltrin-e2e" (a new random password on every
# run; no existing account's password is ever touched). Any other user may give its own password in
# VELTRIN_E2E_PASSWORD; without it the test is skipped, unless VELTRIN_E2E_ANY_USER is set (a test that
# only needs not to be root).
#   tests/e2e/as_user.sh command [arg...]
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    if [ -z "${VELTRIN_E2E_PASSWORD:-}" ] && [ -z "${VELTRIN_E2E_ANY_USER:-}" ]; then
        echo "SKIPPED: the app lock's PAM check needs a known password: run as root (a throw-away user is" \
             "made), or give your own in VELTRIN_E2E_PASSWORD." >&2
        exit 77
    fi
    exec "$@"
fi

user=veltrin-e2e
if ! id "$user" >/dev/null 2>&1; then
    useradd --create-home --shell /usr/sbin/nologin --comment "Veltrin Auth end-to-end tests" "$user"
fi
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
printf '%s:%s\n' "$user" "$password" | chpasswd
export VELTRIN_E2E_PASSWORD="$password"
# The screenshots of a failure are written by that user too.
mkdir -p "$VELTRIN_E2E_ARTIFACTS"
chmod 1777 "$VELTRIN_E2E_ARTIFACTS"
exec runuser -u "$user" --whitelist-environment=VELTRIN_E2E_PASSWORD,VELTRIN_E2E_DESKTOP,VELTRIN_PROGRAM,VELTRIN_E2E_ARTIFACTS,VELTRIN_NODE_MODULES,VELTRIN_SOURCE_DIR,PYTHONDONTWRITEBYTECODE -- "$@"
