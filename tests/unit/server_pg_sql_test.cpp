// The PostgreSQL engine's reading of the handlers' SQL, and the options that choose the engine.
#include <gtest/gtest.h>

#include "options.h"
#include "pg_sql.h"

namespace zdbd {
namespace {

TEST(ServerPgSql, StatementsAreRewrittenWordByWord) {
  PgSql a = TranslateForPostgres(
      "SELECT rowid FROM \"PEOPLE\" WHERE rowid>? AND \"NAME\"='?' "
      "ORDER BY rowid LIMIT 1");
  EXPECT_EQ(a.text,
            "SELECT rowid FROM \"people\" WHERE rowid>$1 AND \"name\"='?' "
            "ORDER BY rowid LIMIT 1");
  EXPECT_EQ(a.params, 1);
  EXPECT_FALSE(a.insert);

  PgSql n = TranslateForPostgres("SELECT ?1 OR x=?2 OR y=?1");
  EXPECT_EQ(n.text, "SELECT $1 OR x=$2 OR y=$1");
  EXPECT_EQ(n.params, 2);

  PgSql ins = TranslateForPostgres("INSERT INTO zdb_fields VALUES(?,?,?);");
  EXPECT_EQ(ins.text, "INSERT INTO zdb_fields VALUES($1,$2,$3) RETURNING rowid");
  EXPECT_TRUE(ins.insert);

  PgSql rep = TranslateForPostgres("INSERT OR REPLACE INTO zdb_aliases VALUES(?,?,?)");
  EXPECT_EQ(rep.text, "INSERT INTO zdb_aliases VALUES($1,$2,$3)");
  EXPECT_EQ(rep.upsertInto, "zdb_aliases");
  EXPECT_FALSE(rep.insert);  // the engine adds the conflict clause, then RETURNING

  PgSql ign = TranslateForPostgres("INSERT OR IGNORE INTO users VALUES(?,?)");
  EXPECT_EQ(ign.text, "INSERT INTO users VALUES($1,$2) ON CONFLICT DO NOTHING RETURNING rowid");

  EXPECT_TRUE(TranslateForPostgres("PRAGMA journal_mode=DELETE").skip);
  EXPECT_EQ(TranslateForPostgres("REINDEX \"PEOPLE\"").text, "REINDEX TABLE \"people\"");

  PgSql cat = TranslateForPostgres(
      "CREATE TABLE IF NOT EXISTS zdb_tables(name TEXT PRIMARY KEY, pos INTEGER, d REAL, b BLOB)");
  EXPECT_EQ(cat.text,
            "CREATE TABLE IF NOT EXISTS zdb_tables(name TEXT PRIMARY KEY, pos bigint, d double "
            "precision, b bytea, rowid bigserial UNIQUE NOT NULL)");
  PgSql data = TranslateForPostgres("CREATE TABLE \"T\"(\"INTEGER\" smallint)");
  EXPECT_EQ(data.text, "CREATE TABLE \"t\"(\"integer\" smallint, rowid bigserial PRIMARY KEY)");
  PgSql bare = TranslateForPostgres("CREATE TABLE \"E\"(zdb_rowid INTEGER)");
  EXPECT_EQ(bare.text, "CREATE TABLE \"e\"(rowid bigserial PRIMARY KEY)");
}

TEST(ServerPgSql, ColumnTypesCarryTheFieldRules) {
  EXPECT_EQ(PgColumnType('N', ' ', 8, "\"s\""), "double precision");
  EXPECT_EQ(PgColumnType('I', ' ', 2, "\"a\""), "zdb_int");
  EXPECT_EQ(PgColumnType('C', 'B', 0, "\"b\""), "bytea");
  EXPECT_EQ(PgColumnType('C', 'M', 0, "\"m\""), "text");
  EXPECT_EQ(PgColumnType('C', ' ', 20, "\"n\""), "text CHECK (char_length(\"n\") <= 20)");
  EXPECT_EQ(PgColumnType('C', 'N', 8, "\"n\""),
            "text CHECK (char_length(\"n\") <= 8 AND (\"n\" = '' OR \"n\" ~ "
            "'^[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?$'))");
  EXPECT_EQ(PgColumnType('C', 'D', 10, "\"d\""),
            "text CHECK (\"d\" = '' OR (\"d\" ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$' AND \"d\"::date IS "
            "NOT NULL))");
}

TEST(ServerPgSql, GlobAndScriptsSplitAsSqliteWould) {
  EXPECT_TRUE(GlobMatch("A*", "ABC"));
  EXPECT_FALSE(GlobMatch("a*", "ABC"));  // case counts
  EXPECT_TRUE(GlobMatch("?B[A-C]", "ABC"));
  EXPECT_FALSE(GlobMatch("?B[^A-C]", "ABC"));
  EXPECT_TRUE(GlobMatch("[]x]", "]"));
  EXPECT_FALSE(GlobMatch("AB", "ABC"));
  EXPECT_TRUE(GlobMatch("*", ""));

  auto parts = SplitStatements(
      "SELECT ';'; -- a; comment\nSELECT \"a;b\" FROM t;  ; DO $x$ BEGIN; END $x$;SELECT 1");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "SELECT ';'");
  EXPECT_EQ(parts[1], " -- a; comment\nSELECT \"a;b\" FROM t");
  EXPECT_EQ(parts[2], " DO $x$ BEGIN; END $x$");
  EXPECT_EQ(parts[3], "SELECT 1");
}

TEST(ServerPgSql, StorageUrisNeverCarryAPassword) {
  EXPECT_TRUE(StorageUriAccepted(""));
  EXPECT_TRUE(StorageUriAccepted("postgresql://zdbd@127.0.0.1:5432/zdbd"));
  EXPECT_TRUE(StorageUriAccepted("postgres://zdbd@[::1]:5432/zdbd?sslmode=disable"));
  EXPECT_FALSE(StorageUriAccepted("postgresql://zdbd:secret@127.0.0.1/zdbd"));
  EXPECT_FALSE(StorageUriAccepted("postgresql://zdbd@127.0.0.1/zdbd?password=secret"));
  EXPECT_FALSE(StorageUriAccepted("mysql://zdbd@127.0.0.1/zdbd"));
  EXPECT_FALSE(StorageUriAccepted("/var/lib/zdbd"));

  Options o;
  std::string error;
  char zdbd[] = "zdbd", flag[] = "--storage", good[] = "postgresql://zdbd@127.0.0.1:5432/zdbd",
       bad[] = "postgresql://zdbd:pw@127.0.0.1/zdbd";
  char* ok[] = {zdbd, flag, good};
  ASSERT_TRUE(ParseOptions(3, ok, &o, &error)) << error;
  EXPECT_EQ(o.storage, good);
  Options refused;
  char* withPassword[] = {zdbd, flag, bad};
  EXPECT_FALSE(ParseOptions(3, withPassword, &refused, &error));
  EXPECT_NE(error.find("--storage"), std::string::npos);
  EXPECT_EQ(error.find("pw@"), std::string::npos) << "the password is not repeated: " << error;
}

}  // namespace
}  // namespace zdbd
