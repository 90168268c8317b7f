#!/usr/bin/env bash
# Installs what the client and the player need, builds those two programs, and starts the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh client
CQ_TARGETS="Corvalisten-CMS cqplayer" bash scripts/build.sh
exec "${CQ_BUILD_DIR:-build}/client/Corvalisten-CMS"
