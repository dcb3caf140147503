#!/usr/bin/env bash
# Thermokit set-up: installs the Debian packages that are missing, builds, and then either starts
# a virtual board with Thermokit ("run") or runs the whole test suite headless ("test"), or builds
# the suite with AddressSanitizer and UndefinedBehaviorSanitizer in its own folder and runs it
# ("test-asan").
# A second call installs nothing and rebuilds only what changed.
set -euo pipefail

mode=${1:-}
case "$mode" in
  run|test|build|test-asan) ;;
  *) echo "usage: $0 run|test|build|test-asan" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-qpa-plugins qcoro-qt6-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation fontconfig xvfb xauth x11-apps openbox dbus python3 clang-format
  # the package check: the .deb's dependencies (dpkg-shlibdeps), the desktop entry and metainfo
  # validators, the manual pages, file types, and the clicks that connect the installed program
  dpkg-dev desktop-file-utils appstream man-db file xdotool
  # telemetry: the MQTT client library, the broker the tests start, mosquitto_sub for the README
  libmosquitto-dev mosquitto mosquitto-clients
  # the run store: the SQLite driver of Qt SQL, the chart as SVG, pdftoppm to render reports
  libqt6sql6-sqlite qt6-svg-dev poppler-utils
  # alarms: the alarm sound (libcanberra decodes the theme's Ogg file itself) and the sound theme
  libcanberra-dev sound-theme-freedesktop
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "run as root or install sudo" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ "$mode" != test-asan ] && [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
if [ "$mode" = run ]; then
  # Only the programs it starts: a test that does not build yet never keeps Thermokit from running.
  cmake --build "$build" --target Thermokit zelDialogForQM5 thermokit-guard thermokit-board-sim
elif [ "$mode" != test-asan ]; then
  cmake --build "$build"
fi

# A private runtime folder: the virtual boards announce themselves there, and tests never see the
# user's own boards or bus.
private_runtime() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/thermokit-run.XXXXXX")
  chmod 700 "$dir"
  echo "$dir"
}

case "$mode" in
  build)
    ;;
  test)
    export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR_FOR_TESTS:-$(private_runtime)}
    export QT_QPA_PLATFORM=offscreen
    jobs=$(nproc 2>/dev/null || echo 2)
    cd "$build"
    # A few tests need a user that may not write everywhere (read-only folders, a port without
    # permission); as root they skip, so they run here once more as the unprivileged user nobody
    # when the build folder is reachable for it.
    if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null &&
       setpriv --reuid=65534 --regid=65534 --clear-groups test -x tests/settings/settings_file_test 2>/dev/null; then
      echo "== tests that need an ordinary user, run as nobody"
      # as_nobody <how many must pass> <test program> <filter>: a filter that matches fewer tests
      # than expected, or tests that skip as nobody as well, fail the run like a failed test.
      as_nobody() {
        local expected=$1 program=$2 filter=$3 output passed
        output=$(XDG_RUNTIME_DIR= HOME=/tmp setpriv --reuid=65534 --regid=65534 --clear-groups \
          env QT_QPA_PLATFORM=offscreen "$program" --gtest_filter="$filter" --gtest_brief=1 2>&1) ||
          { echo "$output"; echo "== $program failed as nobody ($filter)" >&2; return 1; }
        echo "$output"
        passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' <<<"$output")
        if [ "${passed:-0}" -ne "$expected" ]; then
          echo "== $program: ${passed:-0} test(s) passed as nobody, $expected expected ($filter)" >&2
          return 1
        fi
      }
      as_nobody 2 tests/device/device_test 'PortProbeTest.PortWithoutPermission*'
      as_nobody 1 tests/logging/logging_test '*read_only_folder*'
      as_nobody 1 tests/chart/chart_render_test 'ScreenshotTest.AReadOnlyFolder*'
      as_nobody 3 tests/settings/settings_file_test \
        'SettingsFileTest.AReadOnlyFolder*:SettingsFileTest.AnInstalledProgram*:SettingsFileTest.AFileThisUserMayNotRead*'
    elif [ "$(id -u)" -eq 0 ]; then
      echo "(the build folder is out of reach for an ordinary user: seven permission tests skip as root)"
    fi
    ctest --output-on-failure -j "$jobs" --timeout 600
    ;;
  run)
    exec "$root/scripts/run-thermokit.sh" "$build"
    ;;
  test-asan)
    export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR_FOR_TESTS:-$(private_runtime)}
    export QT_QPA_PLATFORM=offscreen
    # The asan preset sets the sanitizers' options for the build (test discovery runs every test
    # binary) and for the tests: the first report ends the process with an error, UBSan's
    # included, and leaks are reported at exit, less the third-party ones in the suppressions file.
    jobs=$(nproc 2>/dev/null || echo 2)
    cd "$root"
    cmake --preset asan
    cmake --build --preset asan
    status=0
    ctest --preset asan -j "$jobs" --timeout 600 || status=$?
    # A virtual board or dialog server started by a test reports on the test's output without
    # always failing that test: any report in the run's log fails the run.
    reports='^==[0-9]+==ERROR: |^SUMMARY: [A-Za-z]*Sanitizer|: runtime error: '
    test_log="$root/build-asan/Testing/Temporary/LastTest.log"
    if grep -qE "$reports" "$test_log"; then
      echo "== sanitizer reports in $test_log:" >&2
      grep -nE "$reports" "$test_log" >&2
      status=1
    fi
    exit "$status"
    ;;
esac
