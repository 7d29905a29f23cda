# Debian packages the suite needs to build and test, and the function that
# installs whichever are missing. Sourced by the test and demo commands.

OVIX_PACKAGES=(
    # build
    g++ cmake make pkg-config libexpat1-dev libgtest-dev libbenchmark-dev
    # the fuzz build: clang and its runtime libraries (libFuzzer, the
    # sanitizers), which come only as a recommendation of clang
    clang libclang-rt-14-dev
    # system tests: sandbox, pseudo-terminals, the tools the programs run
    python3 python3-pytest python3-pexpect util-linux iproute2 procps passwd
    # the fault table's audit of every command line (execve only)
    strace
    # the database server the backups dump and restore, its clients and
    # client library; idn for international domain names
    mariadb-server mariadb-client libmariadb-dev idn
    # the web restore: access entries (libacl; getfacl for the tests), the
    # crypt library for site owners' passwords, and the Apache configuration
    # check (the server binary alone: it brings no service and starts none)
    acl libacl1-dev libcrypt-dev apache2-bin
    # the remote backup: zlib for the set archive; the archive checked and
    # unpacked by the tests (zip is the bench's yardstick), and the libraries
    # of the FTP servers the tests unpack (services.sh; the servers themselves
    # are never installed)
    zlib1g-dev zip unzip curl libwrap0 libsodium23 libcap2 libpam0g libssl3
    # the daemon's FTP client: libcurl (FTP, FTPS) with OpenSSL, whose
    # headers it uses for the key pin of the server's certificate
    libcurl4-openssl-dev libssl-dev
    # FTPS: openssl makes the test servers' certificates and key pins,
    # ca-certificates lets a sandbox trust the test's authority, tcpdump
    # captures the sandbox's loopback to show the backup travels encrypted
    openssl ca-certificates tcpdump
    # the DNS restore's configuration check, and the tests' zone loading:
    # named-checkconf alone (no name server, no service)
    bind9-utils
    # the mail restore: postmap builds the maps of the restored Postfix files
    # (installed with "No configuration": no main.cf, so no mail server can
    # start; the tests give the sandbox its own)
    postfix
    # the Debian package: dpkg-shlibdeps for its library dependencies,
    # lintian to check it, logrotate to try its log rotation rule
    dpkg-dev lintian logrotate
    # the run's notifications: faketime moves the clock for the status
    # command and the daemon's stale check; the Prometheus client's parser
    # reads the metrics file back (the node exporter serving it is only
    # unpacked, by services.sh)
    faketime python3-prometheus-client
    # the object store the tests back up to: a one-node cluster (monitor,
    # storage daemon, S3 gateway and its admin tool) that the tests start
    # themselves inside a sandbox; every service these packages enable is
    # disabled again right after the install (see below). s3cmd reads the
    # store back in the tests and is the bench's yardstick for uploads.
    ceph-mon ceph-osd radosgw ceph-common s3cmd
)

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "${OVIX_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
            missing+=("$pkg")
        fi
    done
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
    # No service is started by the installation: where the machine has no
    # policy of its own, one that refuses every start stands for the install.
    local policy=/usr/sbin/policy-rc.d own_policy=0
    if [[ ! -e $policy ]]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy"
        chmod 755 "$policy"
        own_policy=1
    fi
    apt-get update -qq
    local status=0 enabled_before
    enabled_before=$(enabled_services)
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
    disable_new_services "$enabled_before"
    if ((own_policy)); then
        rm -f "$policy"
    fi
    return "$status"
}

# Services started at boot on this machine, one a line: the enabled systemd
# unit files, and "sysv:NAME" for each init script linked to start in a
# runlevel (what a machine without systemd goes by).
enabled_services() {
    if command -v systemctl >/dev/null; then
        systemctl list-unit-files --no-legend --no-pager --state=enabled 2>/dev/null \
            | awk '{print $1}'
    fi
    local link
    for link in /etc/rc[2345S].d/S*; do
        [[ -e $link ]] && echo "sysv:$(basename "$link" | sed 's/^S[0-9]*//')"
    done
    return 0
}

# The packages enable their services when installed (the object store's
# daemons, the volume manager's monitor, the disk health daemon): whatever an
# install enabled is disabled again (units masked too), so that no boot starts
# it; the tests run the daemons they need themselves.
#   disable_new_services "<enabled_services before the install>"
disable_new_services() {
    local before=$1 service new
    new=$(comm -13 <(printf '%s\n' "$before" | sort -u) <(enabled_services | sort -u))
    for service in $new; do
        echo "Disabling $service (enabled by the install)"
        if [[ $service == sysv:* ]]; then
            update-rc.d "${service#sysv:}" disable >/dev/null 2>&1 || true
        else
            systemctl --no-reload disable "$service" >/dev/null 2>&1 || true
            systemctl --no-reload mask "$service" >/dev/null 2>&1 || true
        fi
    done
}
