"""ovixrestore driven through a pseudo-terminal against the stand-in Ovix
Server and the real MariaDB server: the dialogue and the database restore,
and the full backup-and-restore cycle."""

import pytest

from backuprun import scheduled_run, set_root
from restorerun import (FOLDER, ROLE_PROMPTS, TERMS, Dialogue, copy_tree, databases_answer,
                        restore, roles_answer)
from sandbox import Sandbox

BACKUP_ROLES = [("BackupWebserver", "no"), ("BackupMailServer", "no"), ("BackupDNSServer", "no"),
                ("BackupDatabaseServer", "yes"), ("BackupType", "local")]

@pytest.fixture
def restore_sandbox(mysql_sandbox):
    mysql_sandbox.write_hosts_allow(["127.0.0.1", "127.0.0.2"])
    return mysql_sandbox


def can_read(sb, user, password, database):
    result = sb.run(["mysql", "-h", "127.0.0.1", "--port=3306", "-u", user, "-N", "-e",
                     f"SELECT COUNT(*) FROM `{database}`.customers"], env={"MYSQL_PWD": password})
    return result.returncode == 0


def test_full_backup_and_restore_cycle(restore_sandbox, mariadb, db_prefix, program):
    backup = restore_sandbox
    shop, blog = db_prefix + "shop", db_prefix + "blog"
    shop_user, blog_user = db_prefix + "u1", db_prefix + "u2"
    listed = [f"{shop}:{shop_user}", f"{blog}:{blog_user}"]
    for name in (shop, blog):
        mariadb.create_sample_database(name)
    for user in (shop_user, blog_user):
        for host in ("%", "localhost"):
            mariadb.track_user(user, host)
    before = {name: mariadb.checksums(name) for name in (shop, blog)}
    backup.start_ovix_server({"GetServerDatabases": databases_answer(mariadb, listed)})
    scheduled_run(backup, program("ovixbackup"), BACKUP_ROLES)
    root = set_root()

    # The server is reinstalled: its databases are gone, the set is carried over.
    for name in (shop, blog):
        mariadb.drop_database(name)
    with Sandbox() as fresh:
        fresh.write_panel_conf(insfolder="/usr/local/ovix", DatabaseServiceName="/etc/init.d/mysqld")
        fresh.write_hosts_allow(["127.0.0.2"])
        for script in ("mysqld", "mysql", "mariadb"):
            fresh.add_init_script(script)
        fresh.start_mysql_relay()
        server = fresh.start_ovix_server({"GetServerRoles": roles_answer(),
                                          "GetServerDatabases": databases_answer(mariadb, listed)})
        copy_tree(backup, fresh, root)

        status, printed = restore(fresh, program, root)

        assert status == 0
        assert printed.strip().endswith("Restoring Database Server")
        assert server.actions() == ["GetServerRoles", "GetServerDatabases"]
        assert fresh.init_calls("mysqld") == [["restart"]]
        for name in (shop, blog):
            assert mariadb.checksums(name) == before[name]
            assert mariadb.tables(name, kind="VIEW") == ["customer_names"]
        # Each user logs in with its name as password and reaches its own database only.
        assert can_read(fresh, shop_user, shop_user, shop)
        assert can_read(fresh, blog_user, blog_user, blog)
        assert not can_read(fresh, shop_user, shop_user, blog)
        assert not can_read(fresh, shop_user, "wrong", shop)


def test_database_restore_failures(restore_sandbox, mariadb, db_prefix, program):
    sb = restore_sandbox
    kept, missing, fresh_db, other = (db_prefix + n for n in ("kept", "missing", "new", "other"))
    mariadb.create_sample_database(kept)
    kept_sums = mariadb.checksums(kept)
    root = "/srv/set"
    sb.write_file(f"{root}/db/data/{kept}", "DROP TABLE customers;\n")
    sb.write_file(f"{root}/db/data/{fresh_db}", "CREATE TABLE t (v TEXT);\nINSERT INTO t VALUES ('ü');\n")
    sb.write_file(f"{root}/db/data/{other}", "CREATE TABLE o (v INT);\n")
    for user in (db_prefix + "nu", other, db_prefix + "mu"):
        for host in ("%", "localhost"):
            mariadb.track_user(user, host)
    sb.start_ovix_server({
        "GetServerRoles": roles_answer(),
        "GetServerDatabases": {"entries": [
            ["DBServerInstance", f"localhost,3306,{mariadb.user},{mariadb.password}"],
            ["DBServerInstance", f"127.0.0.1,3306,{mariadb.user},wrong"],
            ["DBServerInstance", "onlyhost,3306"],
            ["Databases", f"{kept}:{db_prefix}ku,{missing}:{db_prefix}mu,{fresh_db}:{db_prefix}nu,"
                          f"{other},../../etc/passwd:x"],
            ["Databases", db_prefix + "never"],
            ["Databases", db_prefix + "never2"]]}})

    status, printed = restore(sb, program, root)

    # Items failed: the restore says so in its status.
    assert status == 1
    assert (f"Restoring Database Server\nCannot create database{kept}"
            f"Cannot resote database ----- {missing}\n"
            f"Database dropped again, its dump did not load: {missing}\n") in printed
    assert "Cannot create database../../etc/passwd" in printed
    assert "Unable to connect to database server\n" in printed
    assert "Incomplete database server instance from Ovix Server, skipped: onlyhost" in printed
    assert mariadb.checksums(kept) == kept_sums, "an existing database is left alone"
    # Dropped again, so that a restore from a mended set can load it.
    assert missing not in mariadb.database_names(db_prefix)
    assert mariadb.run_sql("SELECT v FROM t", database=fresh_db) == [("ü",)]
    assert mariadb.tables(other) == ["o"]
    assert db_prefix + "never" not in mariadb.database_names(db_prefix)
    assert not can_read_any(sb, db_prefix + "mu", missing), "not granted without its database"
    assert can_read_any(sb, other, other)  # an entry without ":" names its own user
    assert sb.init_calls("mysqld") == [["restart"], ["restart"]]


def can_read_any(sb, user, database):
    result = sb.run(["mysql", "-h", "127.0.0.1", "--port=3306", "-u", user, "-N", "-e",
                     f"SHOW TABLES FROM `{database}`"], env={"MYSQL_PWD": user})
    return result.returncode == 0


@pytest.fixture
def dialogue_sandbox(panel):
    panel.write_hosts_allow(["127.0.0.2"])
    panel.makedirs("/srv/set/db/data")
    return panel


def test_terms_and_questions_repeat_until_answered(dialogue_sandbox, program):
    sb = dialogue_sandbox
    sb.start_ovix_server({"GetServerRoles": roles_answer(web="yes", mail="yes", dns="Yes"),
                          "GetServerSettings": {"entries": [["HttpdConfFile", "/etc/httpd.conf"]]},
                          "GetServerDatabases": {"entries": []}})
    dialogue = Dialogue(sb, program)
    for text in ("no thanks", "", "y"):
        dialogue.answer(TERMS, text)
        dialogue.child.expect_exact("Wrong Input")
    dialogue.answer(TERMS, "YESTERDAY")
    for text in ("", "/no/such/folder"):
        dialogue.answer(FOLDER, text)
        dialogue.child.expect_exact("Invalid Path")
    dialogue.answer(FOLDER, "/srv/set")
    dialogue.answer(ROLE_PROMPTS["web"], "maybe")
    dialogue.child.expect_exact("Wrong Input")
    dialogue.answer(ROLE_PROMPTS["web"], "Yes")
    dialogue.answer(ROLE_PROMPTS["mail"], "no thanks")  # deselects
    dialogue.answer(ROLE_PROMPTS["db"], "NO")
    status, rest = dialogue.finish()
    assert status == 0
    # DNS is offered only for exactly "yes"; the web backup is missing.
    assert "DNS Server" not in rest
    assert rest.replace("\r\n", "\n").strip().endswith(
        "Starting Restore...................\nCannot find Webserver backup")


@pytest.mark.parametrize("setup, answers, status, expected", [
    ("no-address", [], 0, "Cannot find Ovix Server IP"),
    ("decline", [(TERMS, "NO")], 1, None),
    ("end-of-input", [(TERMS, None)], 1, None),
    ("refused", [(TERMS, "yes")], 0, "Cannot connect to Ovix Server"),
    ("malformed", [(TERMS, "yes")], 255, "Parse error at line 1:"),
    ("wrong-action", [(TERMS, "yes"), (FOLDER, "/srv/set")], 0, "Starting Restore"),
    ("no-db-subtree", [(TERMS, "yes"), (FOLDER, "/srv"), (ROLE_PROMPTS["db"], "yes")], 0,
     "Cannot find Database Server Backup"),
    ("no-db-info", [(TERMS, "yes"), (FOLDER, "/srv/set"), (ROLE_PROMPTS["db"], "yes")], 0,
     "No db info received from Ovix Server"),
])
def test_dialogue_failures(dialogue_sandbox, program, setup, answers, status, expected):
    sb = dialogue_sandbox
    if setup == "no-address":
        sb.write_hosts_allow(["127.0.0.1"])
    elif setup == "malformed":
        sb.start_ovix_server({"GetServerRoles": {"mode": "malformed"}})
    elif setup == "wrong-action":
        sb.start_ovix_server({"GetServerRoles": dict(roles_answer(), action="GetServerDNS")})
    elif setup == "no-db-info":
        sb.start_ovix_server({"GetServerRoles": roles_answer(),
                              "GetServerDatabases": {"entries": [["Databases", "shop"]]}})
    elif setup != "refused":
        sb.start_ovix_server({"GetServerRoles": roles_answer()})
    dialogue = Dialogue(sb, program)
    for prompt, text in answers:
        if text is None:
            dialogue.child.expect_exact(prompt)
            dialogue.child.sendeof()
        else:
            dialogue.answer(prompt, text)
    got_status, rest = dialogue.finish()
    assert got_status == status
    if expected is not None:
        assert expected in rest


def test_database_question_without_server(dialogue_sandbox, program):
    server = dialogue_sandbox.start_ovix_server({"GetServerRoles": roles_answer()})
    dialogue = Dialogue(dialogue_sandbox, program)
    dialogue.answer(TERMS, "yes")
    dialogue.child.expect_exact(FOLDER)
    server.stop()  # gone between the roles question and the database question
    dialogue.child.sendline("/srv/set")
    dialogue.answer(ROLE_PROMPTS["db"], "yes")
    status, rest = dialogue.finish()
    assert status == 0
    assert "Cannot connect with Ovix Server to get DB info" in rest


def cycle(backup, mariadb, program, listed, drop):
    """Backs the listed databases up with a scheduled run, drops them (a
    reinstalled server), restores the set in a fresh sandbox; returns the
    restore's status and what it printed. The accounts the restore makes
    (an entry's user, else its database's name) are dropped after the test."""
    for entry in listed:
        for host in ("%", "localhost"):
            mariadb.track_user(entry.split(":", 1)[-1], host)
    backup.start_ovix_server({"GetServerDatabases": databases_answer(mariadb, listed)})
    scheduled_run(backup, program("ovixbackup"), BACKUP_ROLES)
    for name in drop:
        mariadb.drop_database(name)
    with Sandbox() as fresh:
        fresh.write_panel_conf(insfolder="/usr/local/ovix", DatabaseServiceName="/etc/init.d/mysqld")
        fresh.write_hosts_allow(["127.0.0.2"])
        fresh.add_init_script("mysqld")
        fresh.start_mysql_relay()
        fresh.start_ovix_server({"GetServerRoles": roles_answer(),
                                 "GetServerDatabases": databases_answer(mariadb, listed)})
        copy_tree(backup, fresh, set_root())
        return restore(fresh, program, set_root())


def test_what_a_compact_dump_leaves_out_comes_back(restore_sandbox, mariadb, db_prefix, program):
    # Tables whose keys point at tables that sort after them, a row numbered
    # 0, timestamps on a server that is not on UTC, routines, an event and a
    # trigger; beside it a MyISAM database, dumped with its tables locked and
    # loaded with its keys disabled.
    shop = db_prefix + "shop"
    forum = db_prefix + "forum"
    mariadb.run_sql(f"CREATE DATABASE `{forum}`")
    mariadb.run_sql("""
        CREATE TABLE posts (id INT PRIMARY KEY, topic INT, body TEXT, KEY (topic)) ENGINE=MyISAM;
        INSERT INTO posts VALUES (0, 3, 'zero'), (1, 3, 'Grüße'), (2, 5, NULL);
    """, database=forum)
    forum_sums = mariadb.checksums(forum)
    mariadb.run_sql(f"CREATE DATABASE `{shop}`")
    mariadb.run_sql("""
        CREATE TABLE b_customers (id INT AUTO_INCREMENT PRIMARY KEY, seen TIMESTAMP NULL,
            name TEXT) ENGINE=InnoDB;
        CREATE TABLE a_orders (id INT PRIMARY KEY, customer INT,
            FOREIGN KEY (customer) REFERENCES b_customers (id)) ENGINE=InnoDB;
        SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO');
        SET SESSION time_zone = '+00:00';
        INSERT INTO b_customers VALUES (0, '2024-06-01 12:00:00', 'zero'),
                                       (7, '2024-12-31 23:30:00', 'seven');
        INSERT INTO a_orders VALUES (1, 0), (2, 7);
        CREATE PROCEDURE add_one(INOUT n INT) SET n = n + 1;
        CREATE FUNCTION twice(n INT) RETURNS INT DETERMINISTIC RETURN n * 2;
        CREATE EVENT tidy ON SCHEDULE EVERY 1 DAY DO DELETE FROM a_orders WHERE id < 0;
        CREATE TRIGGER named BEFORE INSERT ON b_customers FOR EACH ROW
            SET NEW.name = COALESCE(NEW.name, 'unnamed');
    """, database=shop)
    expected = mariadb.run_sql("SELECT id, UNIX_TIMESTAMP(seen), name FROM b_customers ORDER BY id",
                               database=shop)
    zone = mariadb.run_sql("SELECT @@GLOBAL.time_zone")[0][0]
    mariadb.run_sql("SET GLOBAL time_zone = '+05:00'")
    try:
        status, printed = cycle(restore_sandbox, mariadb, program, [shop, forum], [shop, forum])
    finally:
        mariadb.run_sql(f"SET GLOBAL time_zone = '{zone}'")

    assert status == 0, printed
    assert mariadb.checksums(forum) == forum_sums
    assert mariadb.run_sql("SELECT ENGINE FROM information_schema.TABLES "
                           f"WHERE TABLE_SCHEMA = '{forum}'") == [("MyISAM",)]
    assert mariadb.run_sql("SELECT id FROM posts WHERE topic = 3 ORDER BY id",
                           database=forum) == [("0",), ("1",)]
    assert mariadb.tables(shop) == ["a_orders", "b_customers"]
    assert mariadb.run_sql("SELECT id, UNIX_TIMESTAMP(seen), name FROM b_customers ORDER BY id",
                           database=shop) == expected
    assert mariadb.run_sql("SELECT id, customer FROM a_orders ORDER BY id",
                           database=shop) == [("1", "0"), ("2", "7")]
    routines = mariadb.run_sql("SELECT ROUTINE_NAME FROM information_schema.ROUTINES "
                               f"WHERE ROUTINE_SCHEMA = '{shop}' ORDER BY 1")
    assert routines == [("add_one",), ("twice",)]
    assert mariadb.run_sql(f"SELECT `{shop}`.twice(21)") == [("42",)]
    assert mariadb.run_sql("SELECT EVENT_NAME FROM information_schema.EVENTS "
                           f"WHERE EVENT_SCHEMA = '{shop}'") == [("tidy",)]
    assert mariadb.run_sql("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS "
                           f"WHERE TRIGGER_SCHEMA = '{shop}'") == [("named",)]


def test_a_crafted_set_cannot_reach_beyond_its_databases(restore_sandbox, mariadb, db_prefix,
                                                         program):
    sb = restore_sandbox
    p = db_prefix
    names = {k: p + k for k in ("cmd", "link", "empty", "wild_", "wildxother", "res", "adm",
                                "old", "fine")}
    root = "/srv/set"
    data = root + "/db/data"
    sb.write_file(f"{data}/{names['cmd']}", "\\! touch /tmp/pwned\nCREATE TABLE t (v INT);\n")
    sb.run(["ln", "-s", "/etc/shadow", f"{data}/{names['link']}"])
    sb.write_file(f"{data}/{names['empty']}", "")
    for key in ("wild_", "res", "adm", "old", "fine"):
        sb.write_file(f"{data}/{names[key]}", "CREATE TABLE t (v INT);\n")
    # Another tenant's database that "wild_" would match as a pattern.
    mariadb.run_sql(f"CREATE DATABASE `{names['wildxother']}`")
    mariadb.run_sql("CREATE TABLE t (v INT)", database=names["wildxother"])
    existing = p + "old_u"
    for host in ("%", "localhost"):
        mariadb.run_sql(f"CREATE USER '{existing}'@'{host}' IDENTIFIED BY 'own secret'")
    for user in (existing, p + "w", p + "f", p + "c", p + "l", p + "e"):
        for host in ("%", "localhost"):
            mariadb.track_user(user, host)
    listed = [f"{names['cmd']}:{p}c", f"{names['link']}:{p}l", f"{names['empty']}:{p}e",
              f"{names['wild_']}:{p}w", f"{names['res']}:root", f"{names['adm']}:{mariadb.user}",
              f"{names['old']}:{existing}", f"{names['fine']}:{p}f"]
    sb.start_ovix_server({"GetServerRoles": roles_answer(),
                          "GetServerDatabases": databases_answer(mariadb, listed)})

    status, printed = restore(sb, program, root)

    assert status == 1
    assert not sb.exists("/tmp/pwned")
    for key in ("cmd", "link", "empty"):
        assert (f"Cannot resote database ----- {names[key]}\n"
                f"Database dropped again, its dump did not load: {names[key]}\n") in printed
        assert names[key] not in mariadb.database_names(p)
    shadow = open("/etc/shadow").read().splitlines()[0]
    assert shadow not in printed
    # Grants name the database alone, not a pattern.
    assert can_read_any(sb, p + "w", names["wild_"])
    assert not can_read_any(sb, p + "w", names["wildxother"])
    # Reserved accounts get nothing; their databases are restored all the same.
    assert "Database user is reserved, not restored: root\n" in printed
    assert f"Database user is reserved, not restored: {mariadb.user}\n" in printed
    assert mariadb.tables(names["res"]) == ["t"]
    assert sb.run(["mysql", "-h", "127.0.0.1", "-u", mariadb.user, "-e", "SELECT 1"],
                  env={"MYSQL_PWD": mariadb.password}).returncode == 0
    # An account that was there keeps its password and gets its database.
    assert f"Database user exists, password left unchanged: {existing}\n" in printed
    result = sb.run(["mysql", "-h", "127.0.0.1", "-u", existing, "-N", "-e",
                     f"SHOW TABLES FROM `{names['old']}`"], env={"MYSQL_PWD": "own secret"})
    assert result.returncode == 0
    assert not can_read_any(sb, existing, names["old"]), "its name is not its password"
    assert can_read_any(sb, p + "f", names["fine"])

    # Once the dump is mended, restoring again loads the database.
    sb.write_file(f"{data}/{names['empty']}", "CREATE TABLE mended (v INT);\n")
    status, printed = restore(sb, program, root)
    assert mariadb.tables(names["empty"]) == ["mended"]
    assert can_read_any(sb, p + "e", names["empty"])


# The line the daemon writes at the head of a dump, as a set made by it holds.
DEFAULTS_LINE = "-- ovixbackup database defaults: character set {}, collation {}\n"


def schema_defaults(mariadb, name):
    return mariadb.run_sql("SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME "
                           f"FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '{name}'")


def stored_programs(mariadb, name):
    """Each routine, event and trigger of the database with the character
    sets and collations it was created under."""
    columns = "CHARACTER_SET_CLIENT, COLLATION_CONNECTION, DATABASE_COLLATION"
    return {kind: mariadb.run_sql(f"SELECT {prefix}_NAME, {columns} FROM information_schema.{kind} "
                                  f"WHERE {prefix}_SCHEMA = '{name}' ORDER BY 1")
            for kind, prefix in (("ROUTINES", "ROUTINE"), ("EVENTS", "EVENT"),
                                 ("TRIGGERS", "TRIGGER"))}


def test_each_database_comes_back_with_its_character_set_and_collation(
        restore_sandbox, mariadb, db_prefix, program):
    # Each database's routine, event and trigger are made while its defaults
    # apply, over a connection with a character set of its own.
    made = {db_prefix + "latin": ("latin1", "latin1_swedish_ci", "SET NAMES latin1"),
            db_prefix + "unicode": ("utf8mb4", "utf8mb4_unicode_ci",
                                    "SET NAMES utf8mb4 COLLATE utf8mb4_unicode_ci")}
    for name, (charset, collation, names) in made.items():
        mariadb.run_sql(f"CREATE DATABASE `{name}` CHARACTER SET {charset} COLLATE {collation}")
        mariadb.run_sql(f"""
            {names};
            CREATE TABLE notes (id INT PRIMARY KEY, body VARCHAR(40)) ENGINE=InnoDB;
            INSERT INTO notes VALUES (1, 'Grüße'), (2, 'plain');
            CREATE FUNCTION shout(t VARCHAR(40)) RETURNS VARCHAR(40) DETERMINISTIC
                RETURN CONCAT(UPPER(t), '!');
            CREATE EVENT tidy ON SCHEDULE EVERY 1 DAY DO DELETE FROM notes WHERE id < 0;
            CREATE TRIGGER trimmed BEFORE INSERT ON notes FOR EACH ROW
                SET NEW.body = TRIM(NEW.body);
        """, database=name)
    before = {name: (schema_defaults(mariadb, name), stored_programs(mariadb, name),
                     mariadb.checksums(name)) for name in made}
    for name, (charset, collation, _) in made.items():
        assert before[name][0] == [(charset, collation)]
        # Otherwise the comparison below proves nothing.
        assert all(row[3] == collation for rows in before[name][1].values() for row in rows)
        assert all(len(rows) == 1 for rows in before[name][1].values())

    status, printed = cycle(restore_sandbox, mariadb, program, list(made), list(made))

    assert status == 0, printed
    for name, (charset, collation, _) in made.items():
        dump = restore_sandbox.read_file(f"{set_root()}/db/data/{name}").decode()
        assert dump.startswith(DEFAULTS_LINE.format(charset, collation))
        assert (schema_defaults(mariadb, name), stored_programs(mariadb, name),
                mariadb.checksums(name)) == before[name]


def test_an_existing_database_is_left_as_it_was_and_counts_as_restored(
        restore_sandbox, mariadb, db_prefix, program):
    sb = restore_sandbox
    kept, half = db_prefix + "kept", db_prefix + "half"
    mariadb.create_sample_database(kept)
    kept_sums = mariadb.checksums(kept)
    # What an interrupted restore leaves: the marker, and part of the dump.
    mariadb.run_sql(f"CREATE DATABASE `{half}`")
    mariadb.run_sql("CREATE TABLE ovixrestore_loading (loading INT); CREATE TABLE t (v TEXT);"
                    "INSERT INTO t VALUES ('first half');", database=half)
    root = "/srv/set"
    # Loaded into the existing database, this dump would change it.
    sb.write_file(f"{root}/db/data/{kept}", DEFAULTS_LINE.format("latin1", "latin1_bin")
                  + "DROP TABLE customers;\nCREATE TABLE intruder (v INT);\n")
    sb.write_file(f"{root}/db/data/{half}", DEFAULTS_LINE.format("latin1", "latin1_swedish_ci")
                  + "CREATE TABLE t (v TEXT);\nINSERT INTO t VALUES ('Grüße');\n")
    for user in (db_prefix + "ku", db_prefix + "hu"):
        for host in ("%", "localhost"):
            mariadb.track_user(user, host)
    sb.start_ovix_server({"GetServerRoles": roles_answer(), "GetServerDatabases":
                          databases_answer(mariadb, [f"{kept}:{db_prefix}ku",
                                                     f"{half}:{db_prefix}hu"])})

    status, printed = restore(sb, program, root)

    assert status == 0, printed
    assert (f"Restoring Database Server\nCannot create database{kept}"
            f"Database left half loaded by an interrupted restore, made again: {half}\n"
            in printed)
    assert mariadb.checksums(kept) == kept_sums
    assert mariadb.tables(kept) == ["customers", "files", "order"]
    assert schema_defaults(mariadb, kept) == [("utf8mb4", "utf8mb4_unicode_ci")]
    assert not can_read_any(sb, db_prefix + "ku", kept), "an existing database is not granted"
    # Made again whole, with the defaults its dump names.
    assert mariadb.tables(half) == ["t"]
    assert mariadb.run_sql("SELECT v FROM t", database=half) == [("Grüße",)]
    assert schema_defaults(mariadb, half) == [("latin1", "latin1_swedish_ci")]
    assert can_read_any(sb, db_prefix + "hu", half)
