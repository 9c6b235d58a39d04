# Generates a seeded Kestrava data set for bench/compare: the records as
# kvload lines (FILE jsonl) and the same rows as SQL (FILE sql), and a
# message file of MESSAGES lines (FILE msg) when MESSAGES is above 0.
#
#   awk -v scale=1 -v out=DIR/data -v messages=0 -f bench/generate.awk
#
# Scale 1 is 20,001 users, 50,000 files, 150,000 receivers, 2,000 groups
# and 30,000 members; smaller scales shrink every count alike. Names use
# letters, digits and spaces only, so that ordering text without regard to
# case gives the same order in both databases. Every count and choice comes
# from one linear congruential generator, so a scale always gives the same
# rows.
function rnd(n) {
    seed = (seed * 16807) % 2147483647
    return seed % n
}
function user_name(i) {
    return sprintf("%s %s %d", first[i % nfirst], last[int(i / nfirst) % nlast], i)
}
BEGIN {
    seed = 20260101
    if (scale == "") scale = 1
    nfirst = split("Anna Bruno Carla Dmitri Edda Felix Greta Hugo Ines Jonas Karin Lars Mira Nils Olga " \
                   "Peter Quinn Rosa Sven Tilde Ulf Vera Walter Xenia Yuri Zora", first, " ")
    for (i = 1; i <= nfirst; i++) first[i - 1] = first[i]
    nlast = split("Berg Kask Vint Olen Rausch Moor Hallin Stray Marlow Pelt Usk Aberg Tonn Okker Vesk " \
                  "Lind Holm Strand Dahl Nord Falk Wik Ek Sand Hed Lund Brink Rask Mork Sjo", last, " ")
    for (i = 1; i <= nlast; i++) last[i - 1] = last[i]

    users = int(20000 * scale) + 1
    files = int(50000 * scale)
    receivers = int(150000 * scale)
    groups = int(2000 * scale); if (groups < 1) groups = 1
    members = int(30000 * scale)
    jsonl = out ".jsonl"
    sql = out ".sql"

    print "BEGIN;" > sql
    print "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, seclvl INT, laston INT, offered INT, flags INT);" > sql
    print "CREATE TABLE files(id INTEGER PRIMARY KEY, file TEXT, uploader TEXT, expires INT, size INT, downloads INT, descr TEXT, extra TEXT);" > sql
    print "CREATE TABLE receivers(id INTEGER PRIMARY KEY, file_id INT, dnloader TEXT, status INT);" > sql
    print "CREATE TABLE groups(id INTEGER PRIMARY KEY, grp TEXT, host TEXT);" > sql
    print "CREATE TABLE members(id INTEGER PRIMARY KEY, group_id INT, member TEXT, joined INT, note TEXT);" > sql

    # Users, in a shuffled order so that the keys are built from unsorted input.
    for (i = 0; i < users; i++) order[i] = i
    for (i = users - 1; i > 0; i--) { j = rnd(i + 1); t = order[i]; order[i] = order[j]; order[j] = t }
    for (k = 0; k < users; k++) {
        i = order[k]
        name = user_name(i)
        lvl = 10 * (1 + rnd(9))
        printf "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"%s\",\"SecLvl\":%d,\"LastOn\":%d,\"Offered\":%d,\"Flags\":%d}}\n", \
            name, lvl, 20260101 + rnd(28), rnd(5), rnd(2) > jsonl
        printf "INSERT INTO users VALUES(%d,'%s',%d,0,0,0);\n", k + 1, name, lvl > sql
    }
    delete order

    # Files, each with its receivers right after it (the set keeps them in
    # that order). Receivers per file average receivers / files.
    per_file = files > 0 ? receivers / files : 0
    r = 0
    for (f = 0; f < files; f++) {
        fname = sprintf("K%07d.ZIP", (f * 7919) % 10000000)
        uploader = user_name(rnd(users) % (users > 400 ? int(users / 4) : users))
        expires = 20260101 + 100 * rnd(12) + rnd(28)
        printf "{\"type\":\"B1_FILES\",\"fields\":{\"File\":\"%s\",\"Uploader\":\"%s\",\"Expires\":%d,\"Size\":%d,\"Downloads\":0,\"Descr\":\"Description of file %d\",\"Extra\":\"\"}}\n", \
            fname, uploader, expires, 1000 + rnd(100000), f > jsonl
        printf "INSERT INTO files VALUES(%d,'%s','%s',%d,0,0,'','');\n", f + 1, fname, uploader, expires > sql
        want = int((f + 1) * per_file) - int(f * per_file)
        for (k = 0; k < want; k++) {
            r++
            dn = user_name(rnd(users))
            printf "{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"%s\",\"Status\":0},\"owners\":{\"B1_FILES\":\"%s\"}}\n", \
                dn, fname > jsonl
            printf "INSERT INTO receivers VALUES(%d,%d,'%s',0);\n", r, f + 1, dn > sql
        }
    }

    # Groups (one in ten without a host), each with distinct members.
    per_group = members / groups
    m = 0
    for (g = 0; g < groups; g++) {
        gname = sprintf("Group %s %d", last[g % nlast], g)
        host = (g % 10 == 9) ? "" : user_name(rnd(users) % (users > 400 ? int(users / 8) : users))
        printf "{\"type\":\"C1_GROUPS\",\"fields\":{\"Group\":\"%s\",\"Host\":\"%s\"}}\n", gname, host > jsonl
        printf "INSERT INTO groups VALUES(%d,'%s','%s');\n", g + 1, gname, host > sql
        want = int((g + 1) * per_group) - int(g * per_group)
        delete seen
        for (k = 0; k < want; k++) {
            do u = rnd(users); while (u in seen)
            seen[u] = 1
            m++
            mn = user_name(u)
            printf "{\"type\":\"C2_GROUPS\",\"fields\":{\"Member\":\"%s\",\"Joined\":%d,\"Note\":\"\"},\"owners\":{\"C1_GROUPS\":\"%s\"}}\n", \
                mn, 20250101 + rnd(28), gname > jsonl
            printf "INSERT INTO members VALUES(%d,%d,'%s',0,'');\n", m, g + 1, mn > sql
        }
    }

    print "{\"type\":\"D1_GLOBAL\",\"fields\":{\"Global\":3,\"ImportDir\":\"UTI\"}}" > jsonl
    for (l = 1; l <= 6; l++)
        printf "{\"type\":\"D2_SECLVL\",\"fields\":{\"SecLvl\":%d,\"MaxOffers\":%d,\"KeepDays\":%d,\"Title\":\"Level %d\"}}\n", \
            l * 10, l * 5, 30, l > jsonl

    print "CREATE INDEX users_name ON users(name COLLATE NOCASE);" > sql
    print "CREATE INDEX files_file ON files(file COLLATE NOCASE);" > sql
    print "CREATE INDEX files_uploader ON files(uploader COLLATE NOCASE);" > sql
    print "CREATE INDEX receivers_dnloader ON receivers(dnloader COLLATE NOCASE);" > sql
    print "CREATE INDEX receivers_set ON receivers(file_id, id);" > sql
    print "CREATE INDEX groups_grp ON groups(grp COLLATE NOCASE);" > sql
    print "CREATE INDEX groups_host ON groups(host COLLATE NOCASE);" > sql
    print "CREATE INDEX members_member ON members(member COLLATE NOCASE);" > sql
    print "CREATE INDEX members_set ON members(group_id, member COLLATE NOCASE);" > sql
    print "COMMIT;" > sql
    print "ANALYZE;" > sql

    # The message file: lines of every kind, 0x08 between the fields.
    if (messages > 0) {
        msg = out ".msg"
        for (i = 0; i < messages; i++) {
            kind = 1 + i % 10
            printf "%d\b%s\b%s\b12-23-26\b13:%02d\bK%07d.ZIP\bDescription of the file %d\b%s\n", \
                kind, user_name(i % users), user_name((i * 7) % users), i % 60, i % 10000000, i, \
                (i % 3 == 0 ? "A second line of text" : "") > msg
        }
    }
}
