// The administrators' password file as the server keeps it
// (app/access/password_file.h): a change is seen at the next login, however
// soon, and a file that cannot be read is said once, not taken for a wrong
// password.
#include <crypt.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/access/password_file.h"

namespace {

std::string line(const char* user, const char* password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt);
  crypt_data data = {};
  return std::string(user) + ":" + crypt_r(password, salt, &data) + "\n";
}

void write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(f) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

struct PasswordFileTest : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/r2j-passwords.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    path = dir + "/admin-passwords";
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  PasswordFile::Report recorder() {
    return [this](const std::string& why) { reports.push_back(why); };
  }
  std::string dir, path;
  std::vector<std::string> reports;
};

using Login = PasswordFile::Login;

}  // namespace

TEST_F(PasswordFileTest, AMissingFileIsSaidAtOnceAndIsNoWrongPassword) {
  PasswordFile file(path, recorder());
  ASSERT_EQ(reports.size(), 1u) << "said when the server starts";
  EXPECT_EQ(reports[0], "No such file or directory");
  EXPECT_EQ(file.check("admin", "secret"), Login::Unreadable);
  EXPECT_EQ(file.check("admin", "secret"), Login::Unreadable);
  EXPECT_EQ(reports.size(), 1u) << "said once, not at every login";

  write(path, line("admin", "secret"));
  EXPECT_EQ(file.check("admin", "secret"), Login::SignedIn) << "made while the server runs";
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], "") << "readable again";

  unlink(path.c_str());
  EXPECT_EQ(file.check("admin", "secret"), Login::Unreadable) << "a remembered login goes with the file";
  ASSERT_EQ(reports.size(), 3u);
  mkdir(path.c_str(), 0700);
  EXPECT_EQ(file.check("admin", "secret"), Login::Unreadable);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[3], "not a file");
}

TEST_F(PasswordFileTest, AChangedFileCountsAtTheNextLogin) {
  write(path, line("admin", "secret") + line("other", "x"));
  PasswordFile file(path, recorder());
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(file.check("admin", "secret"), Login::SignedIn);
  EXPECT_EQ(file.check("admin", "secret"), Login::SignedIn) << "remembered";
  EXPECT_EQ(file.check("admin", "wrong"), Login::Refused);

  // Rewritten in place at once (the same second, the same size): the old
  // password no longer signs in, though it was remembered.
  write(path, line("admin", "newone") + line("other", "x"));
  EXPECT_EQ(file.check("admin", "secret"), Login::Refused);
  EXPECT_EQ(file.check("admin", "newone"), Login::SignedIn);

  // Replaced as editors do, by another file renamed over it.
  write(path + ".new", line("other", "x"));
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  EXPECT_EQ(file.check("admin", "newone"), Login::Refused) << "a user taken out of the file";
  EXPECT_EQ(file.check("other", "x"), Login::SignedIn);
  EXPECT_TRUE(reports.empty()) << "nothing to say while it can be read";
}
