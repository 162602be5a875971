#!/usr/bin/env bash
# Stops the keychain daemon while a vault is in use and starts it again, in a private session of its own:
# saves in between fail with an error and leave the file alone, and the first save afterwards writes
# everything that was kept in memory.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/build.sh >/dev/null
export QT_QPA_PLATFORM=offscreen VELTRIN_FAULT_KEYCHAIN=1
scripts/with-keyring.sh build/tests/vault_test --gtest_filter='KeychainOutage.*' | grep -E '^\[ outage \]|PASSED|FAILED|Failure|SKIPPED'
