#include "app/access/password_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <cups/cups.h>

#include "app/access/rules.h"

namespace {

// At most this many logins are remembered; more, and all are forgotten.
constexpr size_t kMaxRemembered = 64;

// The whole file, or why it cannot be read.
bool readWhole(const std::string& path, std::string* text, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return *why = std::strerror(errno), false;
  char buffer[4096];
  ssize_t n;
  text->clear();
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text->append(buffer, static_cast<size_t>(n));
  if (n < 0) *why = std::strerror(errno);
  close(fd);
  return n == 0;
}

}  // namespace

bool PasswordFile::Version::operator==(const Version& o) const {
  return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
         modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
         changed.tv_nsec == o.changed.tv_nsec;
}

PasswordFile::PasswordFile(std::string path, Report report) : path_(std::move(path)), report_(std::move(report)) {
  unsigned char random[16] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Without one the digests are still this process's: the address and time.
    const auto salt = reinterpret_cast<uintptr_t>(this) ^ static_cast<uintptr_t>(time(nullptr));
    std::memcpy(random, &salt, sizeof salt);
  }
  key_.assign(reinterpret_cast<const char*>(random), sizeof random);
  std::lock_guard<std::mutex> lock(mutex_);
  current();
}

std::shared_ptr<const std::string> PasswordFile::current() {
  struct stat st;
  std::string why;
  if (stat(path_.c_str(), &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a file";
  } else {
    const Version version = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    // A file changed within a second of its last read may have changed
    // again since with the same times, where they count whole seconds.
    const bool settled = version_.changed.tv_sec + 1 < readAt_;
    if (text_ && version == version_ && settled) return text_;
    const time_t readAt = time(nullptr);
    auto text = std::make_shared<std::string>();
    if (readWhole(path_, text.get(), &why)) {
      if (!text_ || *text != *text_) signedIn_.clear();
      text_ = std::move(text);
      version_ = version;
      readAt_ = readAt;
      if (!problem_.empty()) report_("");
      problem_.clear();
      return text_;
    }
  }
  text_.reset();
  signedIn_.clear();
  if (why != problem_) report_(why);
  problem_ = why;
  return nullptr;
}

std::string PasswordFile::digest(const std::string& user, const std::string& password) const {
  const std::string data = key_ + user + '\0' + password;
  unsigned char hash[32];
  const ssize_t n = cupsHashData("sha2-256", data.data(), data.size(), hash, sizeof hash);
  return n > 0 ? std::string(reinterpret_cast<const char*>(hash), static_cast<size_t>(n)) : "";
}

PasswordFile::Login PasswordFile::check(const std::string& user, const std::string& password) {
  const std::string key = digest(user, password);
  const auto now = std::chrono::steady_clock::now();
  std::shared_ptr<const std::string> text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    text = current();
    if (!text) return Login::Unreadable;
    const auto known = signedIn_.find(key);
    if (!key.empty() && known != signedIn_.end() && known->second > now) return Login::SignedIn;
  }
  // crypt(3) runs unlocked: other requests need not wait for it.
  if (!passwordMatches(*text, user, password)) return Login::Refused;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!key.empty() && text_ && *text_ == *text) {  // still the file it was checked against
    if (signedIn_.size() >= kMaxRemembered) signedIn_.clear();
    signedIn_[key] = now + kRemembered;
  }
  return Login::SignedIn;
}
