// The administrators' password file (the admin-passwords server option) as
// the server keeps it: read again only when it has changed (another inode,
// size or time, or within a second of a change), and a login that matched remembered for a minute while the
// file stays as it was, so that a request runs crypt(3) once at most, not
// for every look at its credentials, nor again for each resource of a web
// page the browser sends them with. A wrong password is never remembered;
// a changed file forgets every login.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class PasswordFile {
 public:
  enum class Login { SignedIn, Refused, Unreadable };
  // Told whenever the file turns unreadable (WHY says how) or readable
  // again (WHY empty), and at once when it cannot be read now.
  using Report = std::function<void(const std::string& why)>;

  PasswordFile(std::string path, Report report);

  const std::string& path() const { return path_; }
  // USER's PASSWORD against the file as it is now.
  Login check(const std::string& user, const std::string& password);

  // How long a matched login is remembered.
  static constexpr std::chrono::seconds kRemembered{60};

 private:
  struct Version {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {}, changed = {};
    bool operator==(const Version& o) const;
  };
  // The file's text, read again when it changed; null when it cannot be
  // read. Under mutex_.
  std::shared_ptr<const std::string> current();
  std::string digest(const std::string& user, const std::string& password) const;

  const std::string path_;
  const Report report_;
  std::string key_;  // this process's own, so that digests mean nothing elsewhere
  std::mutex mutex_;
  std::shared_ptr<const std::string> text_;
  Version version_;
  time_t readAt_ = 0;    // when it was last read
  std::string problem_;  // why it cannot be read; empty when it can
  std::map<std::string, std::chrono::steady_clock::time_point> signedIn_;  // digest: until when
};
