# Debian roots for the stages that cannot run on the host's own system: the
# two boards (Debian 11 under qemu user-mode emulation) and Debian unstable on
# amd64 (the newest CPython releases, run natively), and Debian 11 on amd64
# with the boards' compilers (the boards' own GCC, built to run on amd64),
# which a board's build runs natively instead of under emulation. Sourced by
# .ci/target-board, .ci/cross-compilers and .ci/current-cpython, which set
# ROOT_NAME first.
#
# A root is bootstrapped once and kept as a pristine snapshot, keyed on what
# defines it (suite, architecture, package list and the recipe that makes it);
# every run works in a fresh copy of the snapshot, so nothing one run leaves
# in its root reaches the next. The copy is an overlay mount over the
# snapshot where the machine allows it (nothing is copied, and writes land
# in a layer of the run's own), else a plain copy. A snapshot older than NORLA_ROOT_MAX_AGE_DAYS
# (default 7) is made again, so an unstable suite does not freeze.
#
# Environment knobs (none is needed in CI):
#   NORLA_ROOT_DIR=DIR        the working copies and logs, DIR/norla-NAME-root and
#                             DIR/norla-NAME-logs (default /var/tmp)
#   NORLA_ROOT_CACHE=DIR      the snapshots (default /var/cache/norla-ci/roots)
#   NORLA_ROOT_MAX_AGE_DAYS=N remake a snapshot older than N days
#   NORLA_ROOT_MIRROR=URL     Debian mirror (default: the host's apt config,
#                             else debootstrap's default)
#   NORLA_ROOT_EXTRA_DEBS=".." extra Debian packages for the root

# What differs between the roots.
#   SUITE      Debian suite
#   ARCH       Debian architecture
#   QEMU       qemu-user binary and binfmt_misc entry (empty: runs natively)
#   ELF_CLASS  e_ident[EI_CLASS] of the root's executables (1: 32-bit, 2: 64-bit)
#   ELF_MACHINE e_machine, little-endian (0x28 EM_ARM, 0xb7 EM_AARCH64)
#   MACHINE    what `uname -m` says in the root (a glob)
#   DEBS       Debian packages installed into it
declare -A ROOT_SUITE=([armhf]=bullseye [arm64]=bullseye [unstable]=sid [cross]=bullseye)
declare -A ROOT_ARCH=([armhf]=armhf [arm64]=arm64 [unstable]=amd64 [cross]=amd64)
declare -A ROOT_QEMU=([armhf]=qemu-arm [arm64]=qemu-aarch64 [unstable]= [cross]=)
declare -A ROOT_ELF_CLASS=([armhf]='\x01' [arm64]='\x02' [unstable]= [cross]=)
declare -A ROOT_ELF_MACHINE=([armhf]='\x28\x00' [arm64]='\xb7\x00' [unstable]= [cross]=)
declare -A ROOT_MACHINE=([armhf]='armv7*' [arm64]=aarch64 [unstable]=x86_64 [cross]=x86_64)
board_debs="python3 python3-dev python3-venv python3-pip python3-numpy python3-opencv
  g++ cmake ninja-build ca-certificates ccache"
declare -A ROOT_DEBS=([armhf]=$board_debs [arm64]=$board_debs
  [unstable]="python3.14 python3.14-dev python3.14-venv python3.15 python3.15-dev python3.15-venv
  g++ cmake ninja-build ca-certificates ccache"
  [cross]="g++-arm-linux-gnueabihf g++-aarch64-linux-gnu")
unset board_debs

[[ -n ${ROOT_NAME:-} && -n ${ROOT_SUITE[$ROOT_NAME]:-} ]] || {
  echo "roots.sh: unknown root '${ROOT_NAME:-}' (one of: ${!ROOT_SUITE[*]})" >&2
  exit 2
}
SUITE=${ROOT_SUITE[$ROOT_NAME]}
DEB_ARCH=${ROOT_ARCH[$ROOT_NAME]}
QEMU=${ROOT_QEMU[$ROOT_NAME]}
QEMU_STATIC=${QEMU:+/usr/bin/$QEMU-static}
ROOT_BASE=${NORLA_ROOT_DIR:-/var/tmp}
ROOT=$ROOT_BASE/norla-$ROOT_NAME-root
LOGDIR=$ROOT_BASE/norla-$ROOT_NAME-logs
CACHE=${NORLA_ROOT_CACHE:-/var/cache/norla-ci/roots}
MAX_AGE_DAYS=${NORLA_ROOT_MAX_AGE_DAYS:-7}
# shellcheck disable=SC2206 # a word list from the table
DEBS=(${ROOT_DEBS[$ROOT_NAME]} ${NORLA_ROOT_EXTRA_DEBS:-})

T_START=$SECONDS
declare -A DUR=()

log() { printf '[%s %5ds] %s\n' "$ROOT_NAME" "$((SECONDS - T_START))" "$*"; }
banner() { printf '\n==================== %s: %s ====================\n' "$ROOT_NAME" "$*"; }
die() {
  printf '%s: ERROR: %s\n' "$ROOT_NAME" "$*" >&2
  exit 1
}
show_log_tail() { # file [lines]
  local f=$1 n=${2:-60}
  if [[ -s $f ]]; then
    printf -- '----- last %d lines of %s -----\n' "$n" "$f" >&2
    tail -n "$n" "$f" >&2
    printf -- '----- end of %s -----\n' "$f" >&2
  fi
}
# run_logged NAME CMD...: run CMD with its output in $LOGDIR/NAME.log; on
# failure show the log's tail and fail.
run_logged() {
  local name=$1
  shift
  local f="$LOGDIR/$name.log" rc=0
  log "running $name (log: $f)"
  "$@" >"$f" 2>&1 || rc=$?
  if [[ $rc -ne 0 ]]; then
    show_log_tail "$f" 80
    die "$name failed (exit $rc)"
  fi
}

# ---------------------------------------------------------------- mounts/exit
mounts_under() { # DIR: mount points below DIR, deepest first
  awk -v r="$1" '
    { p = $2; gsub(/\\040/, " ", p) }
    p == r || index(p, r "/") == 1 { print p }' /proc/mounts | sort -r
}
kill_root_processes() {
  local pid link
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    [[ $pid == "$$" ]] && continue
    if [[ $(readlink "$link" 2>/dev/null) == "$ROOT" ]]; then
      kill -TERM "$pid" 2>/dev/null || true
    fi
  done
}
unmount_root() {
  local m
  for _ in 1 2 3; do
    for m in $(mounts_under "$ROOT"); do
      umount "$m" 2>/dev/null || true
    done
    [[ -z $(mounts_under "$ROOT") ]] && return 0
    kill_root_processes
    sleep 1
  done
  for m in $(mounts_under "$ROOT"); do
    umount -l "$m" 2>/dev/null || true
  done
  [[ -z $(mounts_under "$ROOT") ]] || {
    echo "$ROOT_NAME: WARNING: could not unmount: $(mounts_under "$ROOT" | tr '\n' ' ')" >&2
    return 1
  }
}
root_on_exit() {
  local rc=$?
  set +e
  kill_root_processes
  unmount_root
  if [[ $rc -ne 0 ]]; then
    echo "$ROOT_NAME: FAILED (exit $rc) after $((SECONDS - T_START)) s; logs in $LOGDIR" >&2
  fi
  exit "$rc"
}

mount_root_fs() {
  mountpoint -q "$ROOT/proc" || mount -t proc proc "$ROOT/proc"
  mountpoint -q "$ROOT/sys" || mount -t sysfs sysfs "$ROOT/sys"
  if ! mountpoint -q "$ROOT/dev"; then
    mount --rbind /dev "$ROOT/dev"
    mount --make-rslave "$ROOT/dev"
  fi
}

remove_root() {
  [[ -e $ROOT || -e $ROOT.upper ]] || return 0
  unmount_root || die "$ROOT still has mounts; not deleting it"
  rm -rf --one-file-system "$ROOT" "$ROOT.upper" "$ROOT.work"
}

# fresh_root SNAPSHOT: $ROOT as a fresh copy of SNAPSHOT. An overlay mount
# copies nothing and keeps the run's writes in $ROOT.upper, away from the
# snapshot; where overlays cannot be mounted, a plain copy.
fresh_root() {
  local snap=$1 t0=$SECONDS
  remove_root
  REMOVAL_SECONDS=$((SECONDS - t0))
  mkdir -p "$ROOT" "$ROOT.upper" "$ROOT.work"
  if mount -t overlay "norla-$ROOT_NAME" \
    -o "lowerdir=$snap,upperdir=$ROOT.upper,workdir=$ROOT.work" "$ROOT" 2>"$LOGDIR/overlay.log"; then
    ROOT_KIND="overlay on"
    return 0
  fi
  rm -rf --one-file-system "$ROOT" "$ROOT.upper" "$ROOT.work"
  cp -a "$snap" "$ROOT"
  ROOT_KIND="copy of"
}

# Run a command inside the root with a clean environment.
PASS_ENV=()
for v in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY PIP_INDEX_URL PIP_EXTRA_INDEX_URL PIP_TRUSTED_HOST; do
  if [[ -n ${!v:-} && ${!v} != file:* ]]; then PASS_ENV+=("$v=${!v}"); fi
done
ROOT_PIP_CERT=
# Sets RCMD to the command prefix that runs something in the root.
root_env() {
  RCMD=(chroot "$ROOT" /usr/bin/env -i
    HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=dumb
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    DEBIAN_FRONTEND=noninteractive PIP_DISABLE_PIP_VERSION_CHECK=1
    PIP_NO_INPUT=1 PIP_DEFAULT_TIMEOUT=120 PYTHONUNBUFFERED=1
    ${PASS_ENV[@]+"${PASS_ENV[@]}"})
  if [[ -n $ROOT_PIP_CERT ]]; then RCMD+=("PIP_CERT=$ROOT_PIP_CERT"); fi
}
in_root() {
  root_env
  "${RCMD[@]}" "$@"
}

# ------------------------------------------------------------- host tools
host_tools() {
  banner "host tools"
  local need=()
  command -v debootstrap >/dev/null || need+=(debootstrap)
  [[ -f /usr/share/keyrings/debian-archive-keyring.gpg ]] || need+=(debian-archive-keyring)
  command -v git >/dev/null || need+=(git)
  command -v curl >/dev/null || need+=(curl)
  if [[ -n $QEMU ]]; then
    [[ -x $QEMU_STATIC ]] || need+=(qemu-user-static)
    command -v update-binfmts >/dev/null || need+=(binfmt-support)
  elif [[ $(dpkg --print-architecture 2>/dev/null) != "$DEB_ARCH" ]]; then
    die "the $ROOT_NAME root runs natively and needs a $DEB_ARCH host (this one is $(dpkg --print-architecture 2>/dev/null || uname -m))"
  fi
  if ((${#need[@]})); then
    # Stages may run side by side: one apt at a time.
    exec 7>/var/lock/norla-ci-host-tools.lock
    flock 7
    run_logged host-apt-update apt-get update
    run_logged host-apt-install env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-install-recommends "${need[@]}"
    flock -u 7
  fi
  log "host: $(debootstrap --version 2>/dev/null || echo debootstrap)${QEMU:+, $("$QEMU_STATIC" --version | head -n1)}"
  [[ -z $QEMU ]] || register_emulator
}

register_emulator() {
  local bm=/proc/sys/fs/binfmt_misc
  if [[ ! -e $bm/status ]]; then
    mount -t binfmt_misc binfmt_misc "$bm" 2>"$LOGDIR/binfmt-mount.log" ||
      { cat "$LOGDIR/binfmt-mount.log" >&2
        die "binfmt_misc is not available on this machine (cannot mount it on $bm): $DEB_ARCH binaries cannot run under qemu here, so the $ROOT_NAME stage cannot run"; }
  fi
  [[ $(cat $bm/status) == enabled ]] || echo 1 >"$bm/status"
  if [[ ! -e $bm/$QEMU ]]; then
    update-binfmts --enable "$QEMU" >"$LOGDIR/binfmt-enable.log" 2>&1 || true
  fi
  if [[ ! -e $bm/$QEMU ]]; then
    # Register it ourselves, with F (fix binary: the interpreter is opened
    # now, so it works inside the chroot without a copy of qemu there).
    local interp=$QEMU_STATIC flags=F
    if [[ -e /usr/libexec/qemu-binfmt/${QEMU#qemu-}-binfmt-P ]]; then
      interp=/usr/libexec/qemu-binfmt/${QEMU#qemu-}-binfmt-P
      flags=PF
    fi
    printf '%s' ":$QEMU:M::\\x7fELF${ROOT_ELF_CLASS[$ROOT_NAME]}\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00${ROOT_ELF_MACHINE[$ROOT_NAME]}:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$interp:$flags" \
      >"$bm/register" 2>>"$LOGDIR/binfmt-enable.log" || true
  fi
  if [[ ! -e $bm/$QEMU ]]; then
    cat "$LOGDIR/binfmt-enable.log" >&2 || true
    die "could not register $QEMU in binfmt_misc: $DEB_ARCH binaries cannot run here, so the $ROOT_NAME stage cannot run"
  fi
  [[ $(head -n1 "$bm/$QEMU") == enabled ]] || echo 1 >"$bm/$QEMU"
  [[ $(head -n1 "$bm/$QEMU") == enabled ]] ||
    die "binfmt_misc entry $QEMU exists but cannot be enabled: the $ROOT_NAME stage cannot run"
  BINFMT_FLAGS=$(sed -n 's/^flags: //p' "$bm/$QEMU")
  BINFMT_INTERP=$(sed -n 's/^interpreter //p' "$bm/$QEMU")
  log "binfmt_misc $QEMU: enabled, interpreter $BINFMT_INTERP, flags '$BINFMT_FLAGS'"
}

# Without the F flag the emulator must exist inside the root.
ensure_interp_in_root() {
  [[ -n $QEMU && $BINFMT_FLAGS != *F* ]] || return 0
  log "binfmt entry lacks the F flag: copying $BINFMT_INTERP into the root"
  mkdir -p "$ROOT$(dirname "$BINFMT_INTERP")"
  cp -L "$QEMU_STATIC" "$ROOT$BINFMT_INTERP"
}

check_machine() {
  local out
  if ! out=$(chroot "$ROOT" /bin/uname -m 2>&1); then
    echo "$out" >&2
    die "$DEB_ARCH binaries do not run in the root: the $ROOT_NAME stage cannot run on this machine"
  fi
  # shellcheck disable=SC2053 # a glob from the table
  [[ $out == ${ROOT_MACHINE[$ROOT_NAME]} ]] || die "the root reports machine '$out', expected ${ROOT_MACHINE[$ROOT_NAME]}"
  log "the root runs: uname -m there says $out"
}

# ---------------------------------------------------------------- mirror
# The Debian mirror configured for the host's own apt (one-line or deb822).
host_debian_mirrors() {
  local suite_re='^(buster|bullseye|bookworm|trixie|forky|sid|oldoldstable|oldstable|stable|testing|unstable)(-updates|-backports)?$'
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -r $f ]] || continue
    awk -v re="$suite_re" '
      /^[ \t]*deb[ \t]/ {
        sub(/^[ \t]*deb[ \t]+/, "")
        if ($0 ~ /^\[/) sub(/^\[[^]]*\][ \t]*/, "")
        uri = $1; suite = $2; main = 0
        for (i = 3; i <= NF; i++) if ($i == "main") main = 1
        if (suite ~ re && main && uri ~ /^(https?|ftp|file):/ && uri !~ /security/) print uri
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -r $f ]] || continue
    awk -v re="$suite_re" '
      function flush() {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no" && comps ~ /(^|[ \t])main([ \t]|$)/) {
          ok = 0; n = split(suites, s, /[ \t]+/)
          for (i = 1; i <= n; i++) if (s[i] ~ re) ok = 1
          if (ok) { n = split(uris, u, /[ \t]+/)
            for (i = 1; i <= n; i++)
              if (u[i] ~ /^(https?|ftp|file):/ && u[i] !~ /security/) print u[i] }
        }
        types = uris = suites = comps = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = tolower($1); sub(/:$/, "", key); val = $0; sub(/^[^:]*:[ \t]*/, "", val)
        if (key == "types") types = val; else if (key == "uris") uris = val
        else if (key == "suites") suites = val; else if (key == "components") comps = val
        else if (key == "enabled") enabled = tolower(val) }
      END { flush() }' "$f"
  done
}

pick_mirror() {
  MIRROR=${NORLA_ROOT_MIRROR:-${NORLA_BOARD_MIRROR:-}}
  if [[ -z $MIRROR ]]; then
    local m
    while read -r m; do
      [[ -n $m ]] || continue
      m=${m%/}
      if curl -fsSL -m 30 -o /dev/null "$m/dists/$SUITE/Release"; then
        MIRROR=$m
        break
      fi
      log "host mirror $m does not serve $SUITE; trying the next one"
    done < <(host_debian_mirrors | awk '!seen[$0]++')
  fi
  if [[ -n $MIRROR ]]; then
    log "Debian mirror: $MIRROR"
  else
    log "no usable Debian mirror in the host's apt configuration: using debootstrap's default"
  fi
}

# ------------------------------------------------------------ root build
bootstrap_root() {
  banner "bootstrap Debian $SUITE $DEB_ARCH in $ROOT"
  local t0=$SECONDS
  remove_root
  mkdir -p "$ROOT"
  local args=(--arch="$DEB_ARCH" --foreign --variant=minbase
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg "$SUITE" "$ROOT")
  [[ -n $MIRROR ]] && args+=("$MIRROR")
  run_logged debootstrap-1 debootstrap "${args[@]}"
  ensure_interp_in_root
  # Faster dpkg (under emulation above all), and no docs, man pages or translations.
  mkdir -p "$ROOT/etc/dpkg/dpkg.cfg.d" "$ROOT/etc/apt/apt.conf.d"
  cat >"$ROOT/etc/dpkg/dpkg.cfg.d/90norla-ci" <<'EOF'
force-unsafe-io
path-exclude=/usr/share/doc/*
path-exclude=/usr/share/man/*
path-exclude=/usr/share/info/*
path-exclude=/usr/share/locale/*
path-exclude=/usr/share/lintian/*
EOF
  check_machine
  if ! chroot "$ROOT" /debootstrap/debootstrap --second-stage >"$LOGDIR/debootstrap-2.log" 2>&1; then
    show_log_tail "$LOGDIR/debootstrap-2.log" 60
    show_log_tail "$ROOT/debootstrap/debootstrap.log" 60
    die "debootstrap second stage failed"
  fi
  unmount_root # the second stage may leave its own /proc mounted
  DUR[bootstrap]=$((SECONDS - t0))
  log "bootstrap done in ${DUR[bootstrap]} s"
}

# The mirrors reachable here can be frozen copies, and a suite that moves
# (unstable) carries a Valid-Until date in its Release file that such a copy
# outlives. apt then refuses the whole suite. Expiry only protects against
# being held on old packages, which is what a frozen copy is by design, and
# the signature is still checked; so an expired Release is accepted for this
# root alone, and the run says how old it is.
apt_update_root() {
  local f="$LOGDIR/root-apt-update.log"
  log "running root-apt-update (log: $f)"
  if in_root apt-get update >"$f" 2>&1 && ! grep -q 'is expired' "$f"; then
    return 0
  fi
  if grep -q 'is expired' "$f"; then
    local release
    release=$(ls "$ROOT"/var/lib/apt/lists/*_dists_"${SUITE}"_InRelease 2>/dev/null | head -n1)
    log "the $SUITE Release file has expired ($(grep -m1 '^Date:' "$release" 2>/dev/null), $(grep -m1 '^Valid-Until:' "$release" 2>/dev/null)): the mirror is a frozen copy; accepting it for this root with its signature checked"
    echo 'Acquire::Check-Valid-Until "false";' >"$ROOT/etc/apt/apt.conf.d/91norla-frozen-mirror"
    run_logged root-apt-update-frozen in_root apt-get update
    return 0
  fi
  show_log_tail "$f" 80
  die "apt-get update failed in the root"
}

# Under emulation, much of unpacking a package is decompressing it, which
# dpkg leaves to the dpkg-deb it finds first on PATH. For the install
# alone, the host's own dpkg-deb, with its libraries and the amd64 loader,
# goes into the root's /usr/local/sbin and does that natively; the tar
# stream it hands dpkg is the same. None of it stays in the snapshot.
LENT_FILES=()
lend_host_dpkg_deb() {
  LENT_FILES=()
  local deb lib
  [[ -n $QEMU && $(uname -m) == x86_64 ]] || return 0
  deb=$(command -v dpkg-deb) || return 0
  LENT_FILES+=("$ROOT/usr/local/sbin/dpkg-deb")
  for lib in $(ldd "$deb" | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\/.*ld-linux/ {print $1}'); do
    [[ -e $ROOT$(dirname "$lib") ]] || LENT_FILES+=("$ROOT$(dirname "$lib")")
    mkdir -p "$ROOT$(dirname "$lib")"
    cp -L "$lib" "$ROOT$lib"
  done
  cp -L "$deb" "$ROOT/usr/local/sbin/dpkg-deb"
  if ! in_root /usr/local/sbin/dpkg-deb --version >/dev/null 2>&1; then
    log "the host's dpkg-deb does not run in the root: unpacking under emulation"
    return_host_dpkg_deb
  fi
}
return_host_dpkg_deb() {
  ((${#LENT_FILES[@]})) && rm -rf --one-file-system "${LENT_FILES[@]}"
  LENT_FILES=()
}

install_root_packages() {
  banner "apt-get install in the root"
  local t0=$SECONDS
  if [[ -n $MIRROR ]]; then
    echo "deb $MIRROR $SUITE main" >"$ROOT/etc/apt/sources.list"
  fi
  cat >"$ROOT/etc/apt/apt.conf.d/90norla-ci" <<'EOF'
APT::Install-Recommends "false";
APT::Install-Suggests "false";
Acquire::Languages "none";
Acquire::Retries "5";
Dpkg::Use-Pty "0";
quiet "1";
EOF
  printf '#!/bin/sh\nexit 101\n' >"$ROOT/usr/sbin/policy-rc.d"
  chmod 755 "$ROOT/usr/sbin/policy-rc.d"
  cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf"
  mount_root_fs
  apt_update_root
  local f="$LOGDIR/root-apt-install.log" rc=0 missing
  log "running root-apt-install (log: $f)"
  lend_host_dpkg_deb
  # apt gives dpkg a PATH of its own (DPkg::Path), without /usr/local/sbin.
  in_root apt-get install -y --no-install-recommends -o DPkg::Path=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin \
    "${DEBS[@]}" >"$f" 2>&1 || rc=$?
  return_host_dpkg_deb
  if ((rc)); then
    # A package the suite does not have is said in one line.
    missing=$(sed -n "s/^E: Unable to locate package \(.*\)/\1/p; s/^E: Package '\([^']*\)' has no installation candidate/\1/p" "$f" | tr '\n' ' ')
    [[ -z $missing ]] || die "Debian $SUITE ($DEB_ARCH) has no package ${missing% }: the $ROOT_NAME root cannot be made"
    show_log_tail "$f" 80
    die "root-apt-install failed (exit $rc)"
  fi
  in_root apt-get clean
  unmount_root
  DUR[apt]=$((SECONDS - t0))
  log "apt install done in ${DUR[apt]} s ($(grep -c '^Setting up' "$f" || true) packages set up)"
}

# ------------------------------------------------------------ snapshots
# What defines a root: the table's row, the extra packages and the recipe
# that makes it (the functions' own text), so that a change elsewhere in
# this file does not make every root again.
root_key() {
  {
    printf '%s\n' "$ROOT_NAME" "$SUITE" "$DEB_ARCH" "${DEBS[@]}"
    declare -f bootstrap_root apt_update_root install_root_packages lend_host_dpkg_deb
  } | sha256sum | cut -c1-16
}

# Sets SNAPSHOT to the root's snapshot, making it first when there is none
# for this key (or it is too old). One maker per snapshot: a second run
# waits for the first; readers of a finished one need no lock.
ensure_snapshot() {
  mkdir -p "$CACHE" "$LOGDIR"
  local key snap
  key=$(root_key)
  snap=$CACHE/$ROOT_NAME-$key
  SNAPSHOT=$snap
  exec 8>"$CACHE/$ROOT_NAME.lock"
  flock 8
  if [[ -d $snap ]] && [[ -n $(find "$snap/.norla-snapshot" -mtime "+$MAX_AGE_DAYS" 2>/dev/null) ]]; then
    log "snapshot $snap is older than $MAX_AGE_DAYS days: making it again"
    rm -rf --one-file-system "$snap"
  fi
  if [[ ! -f $snap/.norla-snapshot ]]; then
    pick_mirror
    bootstrap_root
    install_root_packages
    # The new root becomes the snapshot (moved, not copied).
    log "keeping the new root as snapshot $snap"
    rm -rf --one-file-system "$snap" "$snap.tmp"
    unmount_root || die "$ROOT still has mounts; cannot keep it as a snapshot"
    mv "$ROOT" "$snap.tmp"
    date -u +%FT%TZ >"$snap.tmp/.norla-snapshot"
    mv "$snap.tmp" "$snap"
    # Snapshots of other keys for this root are stale.
    find "$CACHE" -maxdepth 1 -name "$ROOT_NAME-*" ! -name "$ROOT_NAME-$key" ! -name "$ROOT_NAME-$key.*" \
      -exec rm -rf --one-file-system {} +
  fi
  flock -u 8
}

# Leaves a fresh copy of the root's snapshot in $ROOT (made first if need
# be); a run that made the snapshot works in a fresh copy too, like every
# later one.
prepare_root() {
  ensure_snapshot
  local t0=$SECONDS
  fresh_root "$SNAPSHOT"
  DUR[root]=$((SECONDS - t0))
  log "fresh $ROOT_KIND snapshot $SNAPSHOT (made $(cat "$SNAPSHOT/.norla-snapshot")) in ${DUR[root]} s ($REMOVAL_SECONDS s of it removing the last run's copy)"
  ensure_interp_in_root
  cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf"
  check_machine
}

# Claims $ROOT for this run (one run at a time per root) and cleans up on exit.
begin_root_run() {
  [[ $(id -u) -eq 0 ]] || die "must run as root (debootstrap, chroot, mounts)"
  case $ROOT in
    / | /usr* | /etc* | /bin* | /lib* | /proc* | /sys* | /dev*) die "refusing to use $ROOT as the root directory" ;;
  esac
  mkdir -p "$LOGDIR" "$(dirname "$ROOT")"
  exec 9>"$ROOT.lock"
  flock -n 9 || die "another run is using $ROOT (lock $ROOT.lock)"
  rm -f "$LOGDIR"/*.log # only now: a run that holds the lock may be writing them
  trap root_on_exit EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# The root's compiler cache lives on the host between runs and is bound into
# the root: recompiling unchanged sources is a lookup instead of a compile
# (under emulation above all). A build passes CCACHE_DIR=$ROOT_CCACHE and
# pip's settings in CCACHE_SETTINGS (empty without ccache in the root).
ROOT_CCACHE=/ccache
ROOT_CCACHE_KEPT=${NORLA_ROOT_CCACHE:-/var/cache/norla-ci/ccache/$ROOT_NAME}
CCACHE_SETTINGS=()
use_root_ccache() {
  CCACHE_SETTINGS=()
  if ! in_root sh -c 'command -v ccache' >/dev/null 2>&1; then
    log "no ccache in the root: compiling without it"
    return 0
  fi
  mkdir -p "$ROOT_CCACHE_KEPT" "$ROOT$ROOT_CCACHE"
  mountpoint -q "$ROOT$ROOT_CCACHE" || mount --bind "$ROOT_CCACHE_KEPT" "$ROOT$ROOT_CCACHE"
  in_root env CCACHE_DIR=$ROOT_CCACHE ccache --max-size=400M >/dev/null
  in_root env CCACHE_DIR=$ROOT_CCACHE ccache --zero-stats >/dev/null
  CCACHE_SETTINGS=(--config-settings=cmake.define.CMAKE_CXX_COMPILER_LAUNCHER=ccache)
  log "ccache in the root, its cache in $ROOT_CCACHE_KEPT"
}
root_ccache_stats() {
  ((${#CCACHE_SETTINGS[@]})) || return 0
  log "ccache: $(in_root env CCACHE_DIR=$ROOT_CCACHE ccache --show-stats 2>/dev/null | grep -iE '^ *(cache hit|cache miss|hits|misses)' | tr -s ' ' | paste -sd';' -)"
}

# pip inside the root uses its defaults; a host-wide index mirror, if any,
# is carried over by copying the host's pip configuration file.
configure_root_pip() {
  local f host_conf=""
  for f in "${PIP_CONFIG_FILE:-}" /etc/pip.conf /etc/xdg/pip/pip.conf "$HOME/.config/pip/pip.conf" "$HOME/.pip/pip.conf"; do
    [[ -n $f && -r $f ]] || continue
    if grep -Eq '^[[:space:]]*index-url[[:space:]]*=[[:space:]]*https?://' "$f"; then
      host_conf=$f
    fi
  done
  if [[ -n $host_conf ]]; then
    log "copying the host's pip index configuration $host_conf into the root"
    grep -Ev '^[[:space:]]*(cert|find-links|constraint|extra-index-url[[:space:]]*=[[:space:]]*file:)' "$host_conf" \
      >"$ROOT/etc/pip.conf"
  fi
  # Same CA bundle as the host, so pip trusts what the host trusts.
  mkdir -p "$ROOT/usr/local/share/norla-ci"
  if [[ -r /etc/ssl/certs/ca-certificates.crt ]]; then
    cp -L /etc/ssl/certs/ca-certificates.crt "$ROOT/usr/local/share/norla-ci/host-ca.crt"
    ROOT_PIP_CERT=/usr/local/share/norla-ci/host-ca.crt
  fi
}

# copy_source REPO DEST: REPO's tracked files plus untracked files that are
# not ignored, into DEST inside the root.
copy_source() {
  local repo=$1 dest=$2
  banner "copy $repo into the root at $dest"
  rm -rf --one-file-system "${ROOT:?}$dest"
  mkdir -p "$ROOT$dest"
  if git -C "$repo" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Files deleted from the work tree but still in the index are skipped.
    (cd "$repo" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do
        if [[ -L $f || (-e $f && ! -d $f) ]]; then printf '%s\0' "$f"; fi
      done | sort -zu | tar --null --no-recursion -T - -cf -) |
      tar -xf - -C "$ROOT$dest"
  else
    log "$repo is not a git work tree: copying all of it except build outputs"
    tar -C "$repo" --exclude=.git --exclude=build --exclude=_skbuild --exclude=__pycache__ \
      --exclude='*.so' -cf - . | tar -xf - -C "$ROOT$dest"
  fi
  log "copied $(find "$ROOT$dest" -type f | wc -l) files"
}
