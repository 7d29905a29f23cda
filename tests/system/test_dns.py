"""The DNS role end to end with real BIND files: a scheduled backup copies
the name server's configuration and zone files (Debian layout and a chroot
folder), and ovixrestore brings the missing zones back on a reinstalled
server, where named-checkconf -z loads every zone of the set."""

import posixpath

import pytest

import dnshosting
from backuprun import scheduled_run, set_root
from dnshosting import ADDRESSES, CHROOT, DEBIAN, DOMAINS, V4_ZONE, V6_ZONE, ZONES, Layout
from restorerun import copy_tree, restore, roles_answer
from sandbox import Sandbox

LOCATION = "/srv/backups"
SETTINGS = [("BackupWebserver", "no"), ("BackupMailServer", "no"), ("BackupDNSServer", "yes"),
            ("BackupDatabaseServer", "no"), ("BackupType", "local"), ("BackupLocation", LOCATION)]
# Debian's zones of the server are declared in a file of their own, beside
# named.conf: its copy in the set keeps that name.
LOCAL = Layout("/etc/bind/named.conf.local", "/var/cache/bind", options_beside=True)
LAYOUTS = {"debian": DEBIAN, "chroot": CHROOT, "named.conf.local": LOCAL}


def server(sb, answers, chroot_setting="Not Installed"):
    sb.write_panel_conf(insfolder="/usr/local/ovix", ChRootDir=chroot_setting,
                        DNSServiceName="/etc/init.d/named")
    sb.makedirs("/usr/local/ovix/etc")
    sb.write_hosts_allow(["127.0.0.2"])
    sb.start_ovix_server(answers)


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_zones_come_back_on_a_reinstalled_server(sandbox, program, layout):
    server(sandbox, dnshosting.backup_answer(layout))
    dnshosting.install_zones(sandbox, layout)
    run = scheduled_run(sandbox, program("ovixbackup"), SETTINGS)
    assert "DNS Backup is successfull\n" in run.output, run

    root = set_root(LOCATION)
    assert sandbox.read_file(f"{root}/dns/domains/IPLessDomains").decode() == "".join(
        d + "\n" for d in DOMAINS)
    assert sandbox.read_file(f"{root}/dns/domains/IPBasedDomains").decode() == "".join(
        a + "\n" for a in ADDRESSES)
    name = posixpath.basename(layout.conf)
    assert sandbox.read_file(f"{root}/dns/domains/{name}") == sandbox.read_file(
        layout.path(layout.conf))
    assert sandbox.read_file(f"{root}/dns/domains/ConfFileName").decode() == name + "\n"
    assert sorted(sandbox.tree(f"{root}/dns/zones")) == sorted(f"db.{n}" for n in ZONES.values())
    for name in ZONES.values():
        assert sandbox.read_file(f"{root}/dns/zones/db.{name}") == sandbox.read_file(
            layout.zone_path(name))

    with Sandbox() as fresh:
        answers = dnshosting.with_restore_settings({"GetServerRoles": roles_answer(dns="yes",
                                                                                   db="no")},
                                                   layout)
        server(fresh, answers)
        dnshosting.prepare_reinstalled(fresh, layout)
        copy_tree(sandbox, fresh, root)

        status, printed = restore(fresh, program, root, (("dns", "yes"),))
        assert status == 0, printed
        assert printed.endswith("Restoring DNS\n"), printed
        failed = [label for label, ok in dnshosting.verify_restored_zones(fresh, layout) if not ok]
        assert failed == []

        # A second restore finds every zone declared and changes nothing.
        conf = fresh.read_file(layout.path(layout.conf))
        status, printed = restore(fresh, program, root, (("dns", "yes"),))
        assert status == 0
        assert printed.endswith("Restoring DNS\ndns domains are already restored\n"
                                "Reverse lookup records are already restored\n"), printed
        assert fresh.read_file(layout.path(layout.conf)) == conf
        assert fresh.read_file(layout.path(layout.conf + ".ovixrestore")).decode() == \
            dnshosting.reinstalled_conf(layout)


def test_hostile_names_from_the_ovix_server(sandbox, program):
    layout = DEBIAN
    domains = ["a.test", "..", "../../../etc/passwd", "b/../../x", "c.test\nd.test"]
    addresses = ["10.0.0.1", "10.0.0", "1.2.3.4/../../../etc", "::ffff:10.0.0.1", "2001:db8::1"]
    server(sandbox, dnshosting.backup_answer(layout, domains, addresses))
    dnshosting.install_zones(sandbox, layout)
    # Files a path out of the zone folder would reach.
    sandbox.write_file("/var/cache/db.x", "outside\n")
    run = scheduled_run(sandbox, program("ovixbackup"), SETTINGS)

    assert "DNS Backup is successfull" not in run.output, run
    root = set_root(LOCATION)
    for refused in ("..", "../../../etc/passwd", "b/../../x", "10.0.0", "1.2.3.4/../../../etc",
                    "::ffff:10.0.0.1"):
        assert "Cannot backup zone file for domain: " + refused in run.log, (refused, run.log)
    # The line end arrives as a control character, shown, never written.
    assert any(line.startswith("Cannot backup zone file for domain: c.test\\x0")
               for line in run.log), run.log
    assert sandbox.read_file(f"{root}/dns/domains/IPLessDomains") == b"a.test\n"
    assert sandbox.read_file(f"{root}/dns/domains/IPBasedDomains") == b"10.0.0.1\n2001:db8::1\n"
    assert sorted(sandbox.tree(f"{root}/dns/zones")) == [f"db.{V6_ZONE}", f"db.{V4_ZONE}",
                                                         "db.a.test"]
    assert sorted(sandbox.tree(f"{root}/dns")) == ["domains", "domains/ConfFileName",
                                                   "domains/IPBasedDomains",
                                                   "domains/IPLessDomains", "domains/named.conf",
                                                   "zones", f"zones/db.{V6_ZONE}",
                                                   f"zones/db.{V4_ZONE}", "zones/db.a.test"]


def test_a_crafted_set_writes_nothing_outside_the_zone_folder(sandbox, program):
    layout = DEBIAN
    root = "/srv/OvixBackup-1-1-25"
    server(sandbox, dnshosting.with_restore_settings(
        {"GetServerRoles": roles_answer(dns="yes", db="no")}, layout))
    dnshosting.prepare_reinstalled(sandbox, layout)
    sandbox.write_file(f"{root}/dns/domains/IPLessDomains", "../../../etc/cron.d/x\nb.test\nc.test\n")
    sandbox.write_file(f"{root}/dns/domains/IPBasedDomains", "10.0.0.1\n")
    sandbox.write_file(f"{root}/dns/domains/named.conf", dnshosting.old_conf(layout))
    sandbox.write_file(f"{root}/dns/zones/db.b.test", dnshosting.zone_text("b.test"))
    sandbox.write_file(f"{root}/dns/zones/db.{V4_ZONE}", dnshosting.zone_text("x.in-addr.arpa"))
    # The set's zone file of c.test is a link to a secret; a link waits at
    # b.test's place in the zone folder.
    sandbox.run(["ln", "-s", "/etc/shadow", sandbox.path(f"{root}/dns/zones/db.c.test")])
    shadow = sandbox.read_file("/etc/shadow")
    sandbox.run(["ln", "-s", "/etc/shadow", sandbox.path(layout.zone_path("b.test"))])

    status, printed = restore(sandbox, program, root, (("dns", "yes"),))

    assert status == 1, printed
    assert "DNS zone refused, not restored: ../../../etc/cron.d/x\n" in printed
    assert "Cannot restore zone file db.c.test: " in printed
    assert sandbox.read_file("/etc/shadow") == shadow
    assert not sandbox.exists("/etc/cron.d/x")
    assert sandbox.read_file(layout.zone_path("b.test")).decode() == dnshosting.zone_text("b.test")
    assert not sandbox.exists(layout.zone_path("c.test"))
    if dnshosting.CHECKCONF:
        # c.test is declared without its zone file: named-checkconf (without
        # -z) still accepts the configuration, which stays.
        assert 'zone "c.test" IN {' in sandbox.read_file(layout.path(layout.conf)).decode()


def test_empty_lists_still_give_both_list_files(sandbox, program):
    layout = DEBIAN
    server(sandbox, dnshosting.backup_answer(layout, [], []))
    dnshosting.install_zones(sandbox, layout)
    run = scheduled_run(sandbox, program("ovixbackup"), SETTINGS)
    assert "DNS Backup is successfull\n" in run.output, run
    root = set_root(LOCATION)
    assert sandbox.read_file(f"{root}/dns/domains/IPLessDomains") == b""
    assert sandbox.read_file(f"{root}/dns/domains/IPBasedDomains") == b""
    assert sandbox.tree(f"{root}/dns/zones") == {}


@pytest.mark.skipif(not dnshosting.CHECKCONF, reason="named-checkconf is not installed")
def test_a_declaration_named_checkconf_refuses_is_taken_back(sandbox, program):
    layout = DEBIAN
    root = "/srv/OvixBackup-1-1-25"
    server(sandbox, dnshosting.with_restore_settings(
        {"GetServerRoles": roles_answer(dns="yes", db="no")}, layout))
    dnshosting.prepare_reinstalled(sandbox, layout)
    sandbox.write_file(f"{root}/dns/domains/IPLessDomains", "b.test\n")
    sandbox.write_file(f"{root}/dns/domains/named.conf",
                       'zone "b.test" IN {\n\ttype nonsense;\n\tfile "db.b.test";\n};\n')
    sandbox.write_file(f"{root}/dns/zones/db.b.test", dnshosting.zone_text("b.test"))

    status, printed = restore(sandbox, program, root, (("dns", "yes"),))

    assert status == 1, printed
    assert ("The restored DNS configuration did not pass named-checkconf; the previous "
            "configuration was put back\n") in printed
    assert "nonsense" in printed  # the checker's own words
    live = sandbox.read_file(layout.path(layout.conf)).decode()
    assert live == dnshosting.reinstalled_conf(layout)
    assert dnshosting.checkconf(sandbox, layout)[0] == 0
    assert sandbox.init_calls("named") == [["restart"]]
