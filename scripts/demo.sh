#!/usr/bin/env bash
# Installs what is missing, builds, creates a demo database in a scratch folder and runs a whole update on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
demo=$(mktemp -d "${TMPDIR:-/tmp}/pelmarin-demo.XXXXXX")
cli=build/release/src/cli/pelmarin-cli
"$cli" demo "$demo"
echo "Demo database: $demo" >&2
"$cli" update --database "$demo" "$demo/ibpt-demo.csv"
# The update's output scrolls the first line away: where the database is, once more.
echo "Demo database: $demo (its undo backup: $demo/Pelmarin/backups)" >&2
