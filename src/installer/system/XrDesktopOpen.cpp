/*
 * Starts xdg-open on a cleaned target and returns the child's process id without waiting for it.
 * OpenForDesktopUser takes one of two routes: when elevated and FindDesktopUser yields an account,
 * StartAsUser forks and gives up root before the exec; otherwise SpawnProgram starts the opener
 * directly.
 */
#include "XrDesktopOpen.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "XrProcess.h"
#include "XrText.h"

extern char** environ;

namespace kelvra::xr {

namespace {

constexpr char kOpener[] = "xdg-open";

// The opener's path from the PATH of this process, found before any child is made.
std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t end = folders.find(':');
    const std::string folder(folders.substr(0, end));
    // An empty PATH element means the working folder: "/usr/bin::/bin" is searched as /usr/bin,
    // ".", /bin.
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) return "";
    folders.remove_prefix(end + 1);
  }
}

// This process's environment with the user's own HOME, USER and LOGNAME.
std::vector<std::string> UserEnvironment(const TXrDesktopUser& user) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // The old entries are dropped, not just followed by new ones, because a lookup usually stops
    // at the first match.
    if (text.rfind("HOME=", 0) == 0 || text.rfind("USER=", 0) == 0 || text.rfind("LOGNAME=", 0) == 0) continue;
    env.emplace_back(text);
  }
  env.push_back("HOME=" + user.home);
  env.push_back("USER=" + user.name);
  env.push_back("LOGNAME=" + user.name);
  return env;
}

// The pointers lead into texts, which must outlive them and stay unchanged; the closing null ends
// the list for execve.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

pid_t StartAsUser(const TXrDesktopUser& user, const std::string& target) {
  const std::string program = FindInPath(kOpener);
  if (program.empty()) return -1;
  // Everything the child needs is made before fork: after it, only system calls.
  int groupCount = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(groupCount));
  // When the array is too small the call fails and leaves the needed count in groupCount, which
  // sizes the second try.
  if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &groupCount) < 0) {
    groups.resize(static_cast<std::size_t>(groupCount));
    if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &groupCount) < 0) return -1;
  }
  groups.resize(static_cast<std::size_t>(groupCount));
  std::vector<std::string> args{kOpener, target};
  std::vector<std::string> env = UserEnvironment(user);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Keeps the installer's open files out of the opener; descriptors 0 to 2 stay.
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  // Groups and gid go first, since after setuid the child may no longer change them. The last test
  // passes only if root cannot be regained.
  if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0 ||
      ::getuid() != user.uid || ::geteuid() != user.uid || ::setuid(0) == 0) {
    ::_exit(127);  // never run the opener with more rights than the user's
  }
  // Done after the drop, so the home folder is entered with the user's own rights.
  if (::chdir(user.home.c_str()) != 0 && ::chdir("/") != 0) ::_exit(127);
  ::execve(program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace

bool FindDesktopUser(TXrDesktopUser* user) {
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(value, &end, 10);
    // The upper bound shuts out (uid_t)-1, which is no valid id, and also the value strtoul
    // returns on overflow. A rejected value moves on to the next variable.
    if (*end != '\0' || uid == 0 || uid > 0xFFFFFFFEUL) continue;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) continue;
    // The strings of entry lie in buffer, so they are copied before it goes out of scope.
    user->uid = found->pw_uid;
    user->gid = found->pw_gid;
    user->name = found->pw_name;
    user->home = found->pw_dir;
    return true;
  }
  return false;
}

std::string CleanOpenTarget(std::u16string_view target) {
  // Quotes go first so that blanks just inside them are trimmed too.
  return TrimBlanks(ToUtf8(ReplaceAll(target, u"\"", u"")));
}

pid_t OpenForDesktopUser(std::u16string_view target, bool isElevated) {
  const std::string cleaned = CleanOpenTarget(target);
  if (cleaned.empty()) return -1;
  TXrDesktopUser user;
  if (isElevated && FindDesktopUser(&user)) {
    const pid_t pid = StartAsUser(user, cleaned);
    if (pid > 0) return pid;
    return -1;  // never fall back to opening it as root
  }
  pid_t pid = -1;
  int error = 0;
  return SpawnProgram({kOpener, {kOpener, cleaned}, ""}, &pid, &error) ? pid : -1;
}

}  // namespace kelvra::xr
