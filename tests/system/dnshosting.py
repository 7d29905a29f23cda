"""A name server's zones for the system tests and the demo: the
configuration and zone files of a server before its backup (forward zones of
its domains, reverse zones of its IPv4 and IPv6 addresses, two addresses in
one /24 and two in one /64) and a reinstalled server whose configuration
declares some zones and whose zone folder is empty, waiting for the restore.
Two layouts: Debian's (options in named.conf.options beside named.conf) and
a name server inside a chroot folder named in /etc/sysconfig/named."""

import posixpath
import shutil

CHECKCONF = shutil.which("named-checkconf", path="/usr/bin:/usr/sbin")
DOMAINS = ["a.test", "b.test", "c.test"]
ADDRESSES = ["10.0.0.1", "10.0.0.2", "2001:db8::1", "2001:db8::2"]
V4_ZONE = "0.0.10"
V6_ZONE = "0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2"
# zone name as declared -> zone name of its file
ZONES = {**{d: d for d in DOMAINS}, V4_ZONE + ".in-addr.arpa": V4_ZONE,
         V6_ZONE + ".ip6.arpa": V6_ZONE}
KEPT = "a.test"  # declared by the reinstalled server already


class Layout:
    def __init__(self, conf, zone_dir, chroot="", options_beside=False):
        self.conf = conf          # the configuration file as the Ovix Server names it
        self.zone_dir = zone_dir  # the zone folder as the configuration names it
        self.chroot = chroot
        self.options_beside = options_beside

    def path(self, p):
        """Where p of the name server lies on the machine."""
        return self.chroot + p

    def zone_path(self, zone_file):
        return self.path(f"{self.zone_dir}/db.{zone_file}")

    def local_zone_file(self):
        """The reinstalled server's own zone file of KEPT, outside the zone folder."""
        return posixpath.dirname(self.conf) + f"/db.{KEPT}.local"


DEBIAN = Layout("/etc/bind/named.conf", "/var/cache/bind", options_beside=True)
CHROOT = Layout("/etc/named.conf", "/var/named", chroot="/var/named/chroot")


def declaration(zone, file_name, blank_inside=False):
    return (f'zone "{zone}" IN {{\n\ttype master;\n' + ("\n" if blank_inside else "")
            + f'\tfile "{file_name}";\n}};\n')


def zone_text(zone):
    if zone.endswith(".arpa"):
        body = "1\tIN PTR www.a.test.\n2\tIN PTR mail.a.test.\n"
    else:
        body = "ns1\tIN A 10.0.0.1\nwww\tIN A 10.0.0.1\nmail\tIN AAAA 2001:db8::2\n"
    return ("$TTL 3600\n@\tIN SOA ns1.a.test. hostmaster.a.test. ( 7 3600 600 86400 300 )\n"
            "\tIN NS ns1.a.test.\n" + body)


def options(layout):
    # A commented-out directory line after the options line is no zone folder.
    return (f'options {{\n//\tdirectory "/nowhere";\n\tdirectory "{layout.zone_dir}";\n'
            "\tlisten-on { 127.0.0.1; };\n};\n")


def _head(layout):
    if layout.options_beside:
        options_file = posixpath.dirname(layout.conf) + "/named.conf.options"
        return f'include "{options_file}";\n\n'
    return options(layout) + "\n"


def _write_setup(sb, layout):
    if layout.options_beside:
        sb.write_file(layout.path(posixpath.dirname(layout.conf) + "/named.conf.options"),
                      options(layout))
    if layout.chroot:
        sb.write_file("/etc/sysconfig/named",
                      f'# ROOTDIR="/old"\nOPTIONS="-u named -t {layout.chroot}"\n')
    sb.makedirs(layout.path(layout.zone_dir))
    sb.add_init_script("named")


def old_conf(layout):
    return _head(layout) + "".join(
        declaration(zone, f"db.{name}", blank_inside=(zone == "b.test"))
        for zone, name in ZONES.items())


def install_zones(sb, layout):
    """The name server of the backed-up server: every zone declared, every
    zone file in the zone folder."""
    _write_setup(sb, layout)
    sb.write_file(layout.path(layout.conf), old_conf(layout))
    for zone, name in ZONES.items():
        sb.write_file(layout.zone_path(name), zone_text(zone))


def reinstalled_conf(layout):
    return _head(layout) + declaration(KEPT, layout.local_zone_file())


def prepare_reinstalled(sb, layout):
    """A reinstalled name server: KEPT declared with a zone file of its own,
    the zone folder empty."""
    _write_setup(sb, layout)
    sb.write_file(layout.path(layout.conf), reinstalled_conf(layout))
    sb.write_file(layout.path(layout.local_zone_file()), zone_text(KEPT))


def backup_answer(layout, domains=DOMAINS, addresses=ADDRESSES):
    return {"GetServerDNS": {"entries": [["IPAddress", a] for a in addresses]
                             + [["DNSDomain", d] for d in domains]
                             + [["DNSConfFile", layout.conf]]}}


def with_restore_settings(answers, layout):
    """answers with DNSConfFile added to the GetServerSettings answer (which
    the web role reads too)."""
    answers = dict(answers)
    settings = dict(answers.get("GetServerSettings", {"entries": []}))
    settings["entries"] = list(settings["entries"]) + [["DNSConfFile", layout.conf]]
    answers["GetServerSettings"] = settings
    return answers


def checkconf(sb, layout):
    """named-checkconf -z on the live configuration: (status, output)."""
    argv = [CHECKCONF, "-z"] + (["-t", layout.chroot] if layout.chroot else []) + [layout.conf]
    result = sb.run(argv)
    return result.returncode, (result.stdout + result.stderr).decode(errors="replace")


def verify_restored_zones(sb, layout):
    """(label, ok) for each thing the DNS restore must have brought back."""
    checks = []
    missing = [(zone, name) for zone, name in ZONES.items() if zone != KEPT]
    conf = sb.read_file(layout.path(layout.conf)).decode()
    appended = "".join(declaration(zone, f"db.{name}") for zone, name in missing)
    checks.append(("missing zone declarations appended to " + layout.conf,
                   conf == reinstalled_conf(layout) + appended))
    checks.append(("configuration before the restore kept as " + layout.conf + ".ovixrestore",
                   sb.read_file(layout.path(layout.conf + ".ovixrestore")).decode()
                   == reinstalled_conf(layout)))
    copied = all(sb.exists(layout.zone_path(name))
                 and sb.read_file(layout.zone_path(name)).decode() == zone_text(zone)
                 for zone, name in missing)
    checks.append((f"zone files of the {len(missing)} missing zones copied", copied))
    checks.append((f"zone file of the declared zone {KEPT} not copied",
                   not sb.exists(layout.zone_path(KEPT))))
    if CHECKCONF:
        status, output = checkconf(sb, layout)
        loaded = all(f"zone {zone}/IN: loaded" in output for zone in ZONES)
        checks.append((f"named-checkconf -z loads every zone of the set ({len(ZONES)})",
                       status == 0 and loaded))
    checks.append(("name server restarted", sb.init_calls("named") == [["restart"]]))
    return checks
