// Who may do what, decided apart from PAPPL (app/access/rules.h): password
// lines, device URIs against the file directory, administrative access by
// connection, and what a non-administrator's request on jobs may reach.
#include <crypt.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/access/rules.h"

namespace {

std::string hashOf(const char* password, const char* prefix) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_TRUE(crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt)) << prefix;
  crypt_data data = {};
  return crypt_r(password, salt, &data);
}

}  // namespace

TEST(AccessRules, PasswordLinesMatchTheirOwnUserAndPasswordOnly) {
  const std::string sha512 = hashOf("secret", "$6$");
  const std::string text = "# administrators\n"
                           "admin:" + sha512 + "\n"
                           "adm:" + hashOf("other", "$6$") + "\n"
                           "yes:" + hashOf("secret", "$y$") + "\n"
                           "sha256:" + hashOf("secret", "$5$") + "\n"
                           "colon:" + hashOf("a:b", "$6$") + "\n"
                           "dup:" + hashOf("first", "$6$") + "\n"
                           "dup:" + hashOf("second", "$6$") + "\n"
                           "locked:!" + sha512 + "\n"
                           "star:*\n"
                           "empty:\n"
                           "bad:$invalid$hash\n"
                           ":" + sha512 + "\n"
                           "#gone:" + sha512 + "\n"
                           "crlf:" + sha512 + "\r\n"
                           "zé ü:" + sha512 + "\n"
                           "noline";
  const struct {
    const char* user;
    const char* password;
    bool matches;
  } cases[] = {
      {"admin", "secret", true},
      {"admin", "Secret", false},
      {"admin", "", false},
      {"admin", "secret ", false},
      {"Admin", "secret", false},      // names are exact
      {"adm", "secret", false},        // a shorter name is not the line's
      {"admi", "secret", false},
      {"adminx", "secret", false},
      {"adm", "other", true},
      {"yes", "secret", true},         // yescrypt, Debian's mkpasswd default
      {"sha256", "secret", true},
      {"colon", "a:b", true},          // a password may hold a colon
      {"dup", "first", true},          // the first line of a name counts
      {"dup", "second", false},
      {"locked", "secret", false},     // '!' locks the account
      {"star", "*", false},
      {"empty", "", false},            // no hash, no login
      {"bad", "secret", false},
      {"", "secret", false},           // an empty name is no one's
      {"#gone", "secret", false},      // a comment names no one
      {"gone", "secret", false},
      {"crlf", "secret", true},        // a file with CR LF line ends
      {"zé ü", "secret", true},
      {"noline", "", false},
      {"nobody", "secret", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(passwordMatches(text, c.user, c.password), c.matches) << c.user << " / " << c.password;
  EXPECT_FALSE(passwordMatches("", "admin", "secret")) << "an empty file";
}

TEST(AccessRules, DeviceUrisOnlyInsideTheFileDirectoryWhateverTheirSpelling) {
  char tmpl[] = "/tmp/r2j-rules.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string top = realPath(tmpl);  // /tmp may itself be a link
  const std::string dir = top + "/allowed", out = top + "/outside";
  for (const std::string& d : {dir, dir + "/inner", dir + "2", out}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
  ASSERT_EQ(symlink(out.c_str(), (dir + "/out-link").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/inner").c_str(), (dir + "/in-link").c_str()), 0);
  ASSERT_EQ(symlink((out + "/made-there").c_str(), (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/loop").c_str(), (dir + "/loop").c_str()), 0);
  FILE* f = std::fopen((dir + "/old.prn").c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);

  const std::string d = "file://" + dir;
  const struct {
    std::string uri;
    bool allowed;
  } cases[] = {
      {"socket://192.0.2.1:9100", true},  // other schemes are not this rule's
      {"usb://ZEBU/LP5200%20Series?serial=1", true},
      {d, true},                          // the directory itself
      {d + "/", true},
      {d + "/old.prn", true},
      {d + "/new.prn", true},             // made on the first job
      {d + "/inner", true},
      {d + "/inner/../new.prn", true},
      {d + "/in-link/new.prn", true},     // a link that stays inside
      {d + "/new.prn?ext=pwg", true},     // PAPPL's file options
      {"file:" + dir + "/new.prn", true},
      {d + "/../outside", false},
      {d + "/..", false},
      {d + "/inner/../../outside/x", false},
      {d + "/%2e%2e/outside/x", false},   // ".." spelt as URI escapes
      {d + "/out-link", false},           // links out of it
      {d + "/out-link/x", false},
      {d + "/dangling", false},           // a link to a file not made yet, outside
      {d + "/loop", false},
      {d + "/missing/new.prn", false},    // no such folder to make it in
      {d + "/missing/..", false},
      {d + "2/x", false},                 // a sibling whose name begins alike
      {"file://" + out + "/x?/../../allowed/y", false},  // PAPPL opens the part before '?'
      {"FILE://" + out + "/x", false},    // a scheme in capitals
      {"File://" + out, false},
      {"file://localhost" + dir + "/x", true},  // the host is not looked at: the path is
      {"file://localhost" + out + "/x", false},
      {"file:///", false},
      {"file:", false},
      {"file:relative.prn", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(deviceUriAllowed(c.uri.c_str(), dir), c.allowed) << c.uri;
  EXPECT_TRUE(deviceUriAllowed(nullptr, dir));
  EXPECT_FALSE(deviceUriAllowed((d + "/new.prn").c_str(), "")) << "without a file directory, no file:// device";
  EXPECT_TRUE(deviceUriAllowed("socket://192.0.2.1", ""));
  std::string rm = "rm -rf '" + top + "'";
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

TEST(AccessRules, AdministratorsByConnectionAndPasswordFile) {
  const Connection socket{true, false, false}, local{false, true, false}, localTls{false, true, true},
      remote{false, false, false}, remoteTls{false, false, true};
  const struct {
    Connection client;
    bool passwordFile, signedIn;
    http_status_t status;
    const char* what;
  } cases[] = {
      {socket, false, false, HTTP_STATUS_CONTINUE, "the domain socket, no file"},
      {socket, true, false, HTTP_STATUS_CONTINUE, "the domain socket, with a file"},
      {local, false, false, HTTP_STATUS_CONTINUE, "this machine, no file: as in PAPPL"},
      {remote, false, false, HTTP_STATUS_FORBIDDEN, "another host, no file"},
      {remoteTls, false, false, HTTP_STATUS_FORBIDDEN, "another host over TLS, no file"},
      {local, true, false, HTTP_STATUS_UNAUTHORIZED, "this machine, not signed in"},
      {local, true, true, HTTP_STATUS_CONTINUE, "this machine, signed in"},
      {localTls, true, true, HTTP_STATUS_CONTINUE, "this machine over TLS, signed in"},
      {remote, true, false, HTTP_STATUS_UPGRADE_REQUIRED, "another host in clear: TLS first"},
      {remoteTls, true, false, HTTP_STATUS_UNAUTHORIZED, "another host over TLS, not signed in"},
      {remoteTls, true, true, HTTP_STATUS_CONTINUE, "another host over TLS, signed in"},
  };
  for (const auto& c : cases) EXPECT_EQ(adminStatus(c.client, c.passwordFile, c.signedIn), c.status) << c.what;
  EXPECT_FALSE(credentialsTaken(remote)) << "no password is looked at in clear from another host";
  EXPECT_TRUE(credentialsTaken(remoteTls));
  EXPECT_TRUE(credentialsTaken(local));
}

TEST(AccessRules, WhatANonAdministratorReaches) {
  const struct {
    ipp_op_t op;
    bool reachesOthers;
    Reach reach;
  } cases[] = {
      {IPP_OP_GET_JOBS, false, Reach::OwnOnly},
      {IPP_OP_GET_JOBS, true, Reach::OwnOnly},
      {IPP_OP_GET_SUBSCRIPTIONS, false, Reach::OwnOnly},
      {IPP_OP_CANCEL_CURRENT_JOB, false, Reach::Refuse},  // whose job it is, it does not say
      {IPP_OP_CANCEL_JOB, false, Reach::Go},
      {IPP_OP_CANCEL_JOB, true, Reach::Refuse},
      {IPP_OP_GET_JOB_ATTRIBUTES, true, Reach::Refuse},
      {IPP_OP_HOLD_JOB, true, Reach::Refuse},
      {IPP_OP_RELEASE_JOB, false, Reach::Go},
      {IPP_OP_SEND_DOCUMENT, true, Reach::Refuse},
      {IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, true, Reach::Refuse},
      {IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, false, Reach::Go},
      {IPP_OP_GET_NOTIFICATIONS, true, Reach::Refuse},
      {IPP_OP_PRINT_JOB, false, Reach::Go},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nonAdminReach(c.op, c.reachesOthers), c.reach) << ippOpString(c.op) << " " << c.reachesOthers;

  ipp_t* request = ippNew();
  EXPECT_TRUE(asksJobEvents(nullptr)) << "PAPPL's default events include the jobs'";
  ipp_attribute_t* events = ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr,
                                         "printer-state-changed");
  EXPECT_FALSE(asksJobEvents(events));
  ippSetString(request, &events, 1, "job-completed");
  EXPECT_TRUE(asksJobEvents(events));
  ippDelete(request);
}
