"""The web role end to end: a scheduled backup of hosted sites on one
server (Apache as on Debian, its configuration apache2.conf), the set and
the web content carried to a reinstalled server with another webspace
folder, and ovixrestore rebuilding sites, accounts and content there."""

from backuprun import scheduled_run, set_root
from restorerun import copy_tree, restore_web
from sandbox import Sandbox
from webhosting import old_server, reinstalled_server, verify_restored_sites

LOCATION = "/srv/backups"
SETTINGS = [("BackupWebserver", "yes"), ("BackupWebspace", "yes"), ("BackupMailServer", "no"),
            ("BackupDNSServer", "no"), ("BackupDatabaseServer", "no"), ("BackupType", "local"),
            ("BackupLocation", LOCATION)]


def test_sites_come_back_on_a_reinstalled_server(sandbox, program):
    old_server(sandbox)
    run = scheduled_run(sandbox, program("ovixbackup"), SETTINGS)
    assert "webserver backup done successfully\n" in run.output, run

    with Sandbox() as fresh:
        reinstalled_server(fresh)
        copy_tree(sandbox, fresh, set_root(LOCATION))
        copy_tree(sandbox, fresh, LOCATION + "/webspace")

        status, printed = restore_web(fresh, program, set_root(LOCATION), LOCATION + "/webspace")

        assert status == 0, printed
        assert fresh.init_calls("httpd") == [["restart"]]
        failed = [label for label, ok in verify_restored_sites(fresh) if not ok]
        assert failed == []
