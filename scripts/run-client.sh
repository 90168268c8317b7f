#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec "${CQ_BUILD_DIR:-build}/client/Corvalisten-CMS"
