// The builder's user operations and the repository routines behind them,
// on a fresh repository database per test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/pg/pool.h"
#include "common/pg/result.h"
#include "common/testing/status_matchers.h"
#include "common/testing/test_database.h"
#include "dorv/pkg/user/user.h"

namespace dorv::user {
namespace {

// Runs the user functions over pool_, a pool opened on the test's own database, while Query and
// Exec prepare and inspect rows directly. Tests can therefore create states that Create would not
// produce, such as a lower-case name or a user without a hash.
class UserPgTest : public common::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check the pool would be opened with no database ready.
    if (IsSkipped() || HasFatalFailure()) return;
    auto pool = common::pg::Pool::Open(ctx_, common::pg::PoolConfig{{{"dbname", dbname()}}, {}});
    ASSERT_OK(pool);
    pool_ = std::move(*pool);
  }

  // A failed ASSERT_OK leaves only this helper, not the calling test. The repository stores the
  // name in upper case, so later lookups need that spelling.
  void MakeUser(const std::string& name, const std::string& password, const std::string& role = "DEVELOPER") {
    UserInfo u;
    u.user_name = name;
    u.password = password;
    u.role = role;
    auto st = Create(ctx_, *pool_, u);
    ASSERT_OK(st);
  }

  // Matches the stored spelling exactly: after MakeUser("ann") the name to pass is "ANN".
  int64_t IdOf(const std::string& name) {
    return std::stoll(Query("select id_user::text from app.t_app_users where user_name = $1", {name}).value(0, 0));
  }

  common::Result<std::string> SignIn(const std::string& login, const std::string& password) {
    return Login(ctx_, *pool_, LoginRequest{.login = login, .password = password});
  }

  common::Context ctx_ = common::Context::Background();
  std::unique_ptr<common::pg::Pool> pool_;
};

TEST_F(UserPgTest, CreateStoresUpperNameAndBcryptOnly) {
  MakeUser("jsmith", "s3cret pass");
  // No filter is needed, since the database is fresh and holds just this one user.
  auto r = Query("select user_name, password_hash from app.t_app_users");
  EXPECT_EQ(r.value(0, 0), "JSMITH");
  EXPECT_TRUE(r.value(0, 1).starts_with("$2a$")) << r.value(0, 1);
  EXPECT_EQ(r.value(0, 1).find("s3cret"), std::string::npos);

  // Any case of the name signs in; the cookie is a live builder session of
  // that user.
  auto cookie = SignIn("JSmith", "s3cret pass");
  ASSERT_OK(cookie);
  EXPECT_EQ(cookie->size(), 64u);
  auto valid = CheckSession(ctx_, *pool_, *cookie);
  ASSERT_OK(valid);
  EXPECT_TRUE(*valid);
  auto id = GetID(ctx_, *pool_, *cookie);
  ASSERT_OK(id);
  EXPECT_EQ(*id, IdOf("JSMITH"));
}

// New hashes, made or changed, are bcrypt of cost 10 or more; a stored
// hash of a lower cost still signs its user in.
TEST_F(UserPgTest, NewHashesCostTenAndOldOnesStillVerify) {
  // The two digits after "$2a$" are the bcrypt cost: "$2a$10$..." gives "10", and a cost of 4 is
  // written "04", which stoi reads as 4.
  auto cost = [&](const std::string& name) {
    const std::string hash =
        Query("select password_hash from app.t_app_users where user_name = $1", {name}).value(0, 0);
    EXPECT_TRUE(hash.starts_with("$2a$") && hash.size() > 7) << hash;
    return std::stoi(hash.substr(4, 2));
  };
  MakeUser("made", "pw-made");
  EXPECT_GE(cost("MADE"), 10);
  // Update sends the role and the lock along with the password, so the role has to be given here
  // too.
  UserInfo changed{.id = IdOf("MADE"), .password = "pw-changed", .role = "VIEW"};
  ASSERT_OK(Update(ctx_, *pool_, changed));
  EXPECT_GE(cost("MADE"), 10);
  EXPECT_OK(SignIn("made", "pw-changed"));

  for (const char* old : {"4", "6"}) {
    const std::string name = std::string("OLD") + old;
    // Inserting directly bypasses the create procedure, which would hash at the current cost. It
    // also bypasses the upper-casing, so the name is already written in capitals.
    Exec("insert into app.t_app_users (user_name, user_role, password_hash) values ('" + name +
         "', 'VIEW', crypt('pw-old', gen_salt('bf', " + old + ")))");
    // Confirms that the stored hash really has the low cost; otherwise the sign-ins below would
    // prove nothing about old hashes.
    EXPECT_EQ(cost(name), std::stoi(old));
    EXPECT_OK(SignIn(name, "pw-old")) << name;
    EXPECT_FALSE(SignIn(name, "pw-wrong").has_value()) << name;
  }
}

TEST_F(UserPgTest, LoginRefusals) {
  MakeUser("ann", "right");
  MakeUser("locked", "right");
  Exec("update app.t_app_users set account_locked = true where user_name = 'LOCKED'");
  // This user has no password hash, and the case below checks that an empty password does not
  // match the missing one.
  Exec("insert into app.t_app_users (user_name, user_role) values ('NOPASS', 'VIEW')");
  // An unknown name and a wrong password give the same text, so the answer does not tell which
  // names exist. The lock is mentioned only once the password is right.
  struct Case {
    const char* login;
    const char* password;
    const char* error;
  } cases[] = {
      {"nobody", "right", "Wrong user name or password"},
      {"ann", "wrong", "Wrong user name or password"},
      {"ann", "", "Wrong user name or password"},
      {"nopass", "", "Wrong user name or password"},
      {"locked", "wrong", "Wrong user name or password"},
      {"locked", "right", "User account is locked"},
  };
  for (const Case& c : cases) {
    auto r = SignIn(c.login, c.password);
    ASSERT_ERROR_TEXT(r, c.error) << c.login;
  }
  // Not one of the refused logins may leave a session row behind.
  EXPECT_EQ(Query("select count(*)::text from app.t_sessions").value(0, 0), "0");
}

TEST_F(UserPgTest, RefusalTextKeptAsItIs) {
  // Replaces the routine in this test's database only. The percent signs would be altered if the
  // refusal were ever used as a printf-style format.
  Exec(R"(create or replace function app.f_login_user(p_login text, p_password text)
          returns table (success boolean, result text) language sql
          as $$ select false, '100% refused: %s'::text $$)");
  auto r = SignIn("x", "y");
  ASSERT_ERROR_TEXT(r, "100% refused: %s");
}

// The stored name is "ANN", and upper("Ann") equals it, so the count is 1 and Create refuses
// before calling the procedure. The unique index is not reached here.
TEST_F(UserPgTest, DuplicateInOtherCaseRefused) {
  MakeUser("ann", "a");
  UserInfo u{.user_name = "Ann", .role = "VIEW"};
  auto st = Create(ctx_, *pool_, u);
  ASSERT_ERROR_TEXT(st, "User name already exists");
}

TEST_F(UserPgTest, ExistsComparesExactly) {
  // Inserted directly because Create would store "MIXED", and the two spellings could then not be
  // told apart.
  Exec("insert into app.t_app_users (user_name, user_role) values ('mixed', 'VIEW')");
  auto upper = Exists(ctx_, *pool_, "MIXED");
  ASSERT_TRUE(upper.has_value());
  EXPECT_FALSE(*upper);
  auto exact = Exists(ctx_, *pool_, "mixed");
  ASSERT_TRUE(exact.has_value());
  EXPECT_TRUE(*exact);
}

TEST_F(UserPgTest, InfoAndList) {
  auto empty = GetList(ctx_, *pool_);
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->empty());

  MakeUser("ann", "a", "VIEW");
  auto info = GetInfo(ctx_, *pool_, IdOf("ANN"));
  ASSERT_OK(info);
  EXPECT_EQ(info->role, "VIEW");
  EXPECT_FALSE(info->lang.has_value());
  // A hash is stored for this user, yet the record comes back without a password.
  EXPECT_FALSE(info->password.has_value());
  EXPECT_FALSE(info->ds_exists);
  // The flag tells whether any data source exists at all; it is not tied to the user, so one
  // unrelated row turns it true.
  Exec("insert into app.t_data_sources (id, source_name, database_type) values (77001, 'u_ds', 'postgresql')");
  info = GetInfo(ctx_, *pool_, IdOf("ANN"));
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->ds_exists);

  auto missing = GetInfo(ctx_, *pool_, 987654);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(common::pg::NoRows()));

  auto list = GetList(ctx_, *pool_);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].user_name, "ANN");
  // Comparing the optional with false also fails on NULL, so this checks that a new user has an
  // explicit lock value.
  EXPECT_EQ((*list)[0].locked, false);
}

TEST_F(UserPgTest, UpdateWithoutPasswordKeepsHashAndName) {
  MakeUser("ann", "first");
  const int64_t id = IdOf("ANN");
  // The other name is given on purpose: Update does not send it, so the row must still say "ANN".
  // The password is left null to show that the old one keeps working.
  UserInfo u{.id = id, .user_name = "OTHER", .first_name = "Ann", .role = "ADMIN"};
  ASSERT_TRUE(Update(ctx_, *pool_, u).has_value());
  EXPECT_TRUE(SignIn("ann", "first").has_value());
  auto r = Query("select user_name, first_name, user_role from app.t_app_users");
  EXPECT_EQ(r.value(0, 0), "ANN");
  EXPECT_EQ(r.value(0, 1), "Ann");
  EXPECT_EQ(r.value(0, 2), "ADMIN");
  // The same record with a password now replaces the hash, so the first password must stop
  // working.
  u.password = "second";
  ASSERT_TRUE(Update(ctx_, *pool_, u).has_value());
  EXPECT_FALSE(SignIn("ann", "first").has_value());
  EXPECT_TRUE(SignIn("ann", "second").has_value());
}

TEST_F(UserPgTest, PatchSetsOnlyTheLanguage) {
  MakeUser("ann", "a");
  const int64_t id = IdOf("ANN");
  ASSERT_TRUE(Patch(ctx_, *pool_, UserInfo{.id = id}).has_value());  // no language: nothing
  // The role is set only to show that Patch ignores it; the row keeps DEVELOPER, the default of
  // MakeUser.
  ASSERT_TRUE(Patch(ctx_, *pool_, UserInfo{.id = id, .role = "ADMIN", .lang = "de"}).has_value());
  auto r = Query("select interface_lang, user_role from app.t_app_users");
  EXPECT_EQ(r.value(0, 0), "de");
  EXPECT_EQ(r.value(0, 1), "DEVELOPER");
}

// Locking or deleting a user ends its builder sessions; runtime sessions of
// the same name are never builder sessions.
TEST_F(UserPgTest, SessionsEndWithTheUser) {
  MakeUser("ann", "a");
  MakeUser("bob", "b");
  auto ann = SignIn("ann", "a");
  auto bob = SignIn("bob", "b");
  ASSERT_TRUE(ann.has_value() && bob.has_value());
  // Creates a session for the same user name outside the builder login, so only the session's kind
  // can explain why both lookups reject it.
  auto runtime = Query("select app.f_create_session('ANN', 'CUSTOM')").value(0, 0);
  EXPECT_FALSE(*CheckSession(ctx_, *pool_, runtime));
  EXPECT_FALSE(GetID(ctx_, *pool_, runtime).has_value());

  // The password stays null, so the lock is the change that ends the session; Bob's session must
  // survive it.
  UserInfo lock{.id = IdOf("ANN"), .locked = true, .role = "DEVELOPER"};
  ASSERT_TRUE(Update(ctx_, *pool_, lock).has_value());
  EXPECT_FALSE(*CheckSession(ctx_, *pool_, *ann));
  EXPECT_TRUE(*CheckSession(ctx_, *pool_, *bob));
  // The runtime's session is not the builder's to end.
  EXPECT_EQ(Query("select count(*)::text from app.t_sessions where not is_dev").value(0, 0), "1");

  // Bob's session was still live just above, so its end can be put down to the delete.
  ASSERT_TRUE(Delete(ctx_, *pool_, IdOf("BOB")).has_value());
  EXPECT_FALSE(*CheckSession(ctx_, *pool_, *bob));
  ASSERT_TRUE(Delete(ctx_, *pool_, 987654).has_value());
}

TEST_F(UserPgTest, BootstrapOnlyIntoAnEmptyTable) {
  // Must come first: the refused call has to leave the table empty, or the next one could not
  // create its user.
  auto none = Bootstrap(ctx_, *pool_, "ADMIN", "");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
  auto made = Bootstrap(ctx_, *pool_, "root", "pw");
  ASSERT_OK(made);
  EXPECT_TRUE(*made);
  EXPECT_EQ(Query("select user_name || ':' || user_role from app.t_app_users").value(0, 0), "ROOT:ADMIN");
  EXPECT_TRUE(SignIn("root", "pw").has_value());
  // Uses a different name to show that any existing user stops the bootstrap, not just one with
  // the same name.
  auto again = Bootstrap(ctx_, *pool_, "other", "pw");
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace dorv::user
