// The desktop opener. GIO answers "which application opens this file" (the user's and the
// system's mimeapps.list and desktop entries, as every desktop uses them); the application is then
// started here from its desktop entry's command line with posix_spawn, so that the parameters
// stay separate arguments, the working folder is the file's folder and the process can be waited
// for. Only an application with no command line (started over D-Bus) is left to GIO to launch,
// and then there is no process to wait for.
#include "KelvraCompanionOpen.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "KelvraI18n.h"

extern char** environ;

namespace kelvra {
namespace {

// ---- Command lines -------------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Expands the field codes of one argument. *namesFile: a file code was met. *dropped: a code
// that stands for nothing here was removed.
std::string ExpandFieldCodes(const std::string& arg, const std::string& path,
                             const std::string& uri, bool* namesFile, bool* dropped) {
  std::string out;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != '%' || i + 1 == arg.size()) {
      out += arg[i];
      continue;
    }
    const char code = arg[++i];
    switch (code) {
      case '%': out += '%'; break;
      case 'f': case 'F': out += path; *namesFile = true; break;
      case 'u': case 'U': out += uri; *namesFile = true; break;
      default: *dropped = true; break;  // %i %c %k and the deprecated codes
    }
  }
  return out;
}

// ---- GIO, loaded on first use ----------------------------------------------------------------

// The public layouts of GLib's error and list records.
struct TGError {
  uint32_t domain;
  int code;
  char* message;
};
struct TGList {
  void* data;
  TGList* next;
  TGList* prev;
};

struct TGioApi {
  void* (*fileNewForPath)(const char*) = nullptr;
  void* (*fileQueryDefaultHandler)(void*, void*, TGError**) = nullptr;
  char* (*fileGetUri)(void*) = nullptr;
  const char* (*appInfoGetCommandline)(void*) = nullptr;
  int (*appInfoLaunch)(void*, TGList*, void*, TGError**) = nullptr;
  void (*objectUnref)(void*) = nullptr;
  void (*errorFree)(TGError*) = nullptr;
  void (*free)(void*) = nullptr;
};

template <typename TFn>
void LookUp(void* library, const char* name, TFn* fn, bool* ok) {
  *fn = reinterpret_cast<TFn>(::dlsym(library, name));
  if (*fn == nullptr) *ok = false;
}

// Owns one GObject reference.
class TGObject {
 public:
  TGObject(const TGioApi& gio, void* object) : api(gio), ptr(object) {}
  TGObject(const TGObject&) = delete;
  TGObject& operator=(const TGObject&) = delete;
  ~TGObject() {
    if (ptr) api.objectUnref(ptr);
  }
  void* Get() const { return ptr; }

 private:
  const TGioApi& api;
  void* ptr;
};

std::string TakeErrorText(const TGioApi& gio, TGError* error) {
  if (error == nullptr) return Translate("unknown error");
  std::string text = error->message ? error->message : "";
  gio.errorFree(error);
  return text;
}

class TSpawnedProcess : public TOpenedProcess {
 public:
  explicit TSpawnedProcess(pid_t started) : pid(started) {}
  ~TSpawnedProcess() override {
    if (waited) return;
    // Reaped in the background so that no zombie stays behind; the process is not ours to stop.
    try {
      std::thread([p = pid] { WaitFor(p); }).detach();
    } catch (...) {
      // Without a thread the process stays a zombie until we exit: harmless.
    }
  }
  void WaitForExit() override {
    if (!waited) WaitFor(pid);
    waited = true;
  }

 private:
  static void WaitFor(pid_t p) {
    int status = 0;
    while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
  }
  const pid_t pid;
  bool waited = false;
};

bool Spawn(const std::vector<std::string>& argv, const std::string& workFolder, pid_t* pid,
           std::string* err) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  if (!workFolder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
  // The joiner ignores SIGPIPE and SIGXFSZ and may block signals; the application starts with
  // the defaults.
  sigset_t defaults;
  sigset_t empty;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  ::sigaddset(&defaults, SIGXFSZ);
  ::sigaddset(&defaults, SIGINT);
  ::sigaddset(&defaults, SIGTERM);
  ::sigaddset(&defaults, SIGCHLD);
  ::sigemptyset(&empty);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setsigmask(&attr, &empty);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int rc = ::posix_spawnp(pid, args[0], &actions, &attr, args.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *err = argv[0] + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

class TGioFileOpener : public TFileOpener {
 public:
  explicit TGioFileOpener(std::string name) : libraryName(std::move(name)) {}

  bool Open(const std::string& path, const std::vector<std::string>& params,
            const std::string& workFolder, std::unique_ptr<TOpenedProcess>* process,
            std::string* err) override {
    process->reset();
    const TGioApi* gio = Load(err);
    if (gio == nullptr) return false;

    TGObject file(*gio, gio->fileNewForPath(path.c_str()));
    TGError* error = nullptr;
    TGObject app(*gio, gio->fileQueryDefaultHandler(file.Get(), nullptr, &error));
    if (app.Get() == nullptr) {
      *err = TakeErrorText(*gio, error);
      return false;
    }
    if (error) gio->errorFree(error);

    const char* commandLine = gio->appInfoGetCommandline(app.Get());
    if (commandLine == nullptr || *commandLine == '\0') {
      // Started over D-Bus: GIO launches it, and there is no process of ours to wait for.
      TGList files{file.Get(), nullptr, nullptr};
      error = nullptr;
      if (!gio->appInfoLaunch(app.Get(), &files, nullptr, &error)) {
        *err = TakeErrorText(*gio, error);
        return false;
      }
      if (error) gio->errorFree(error);
      return true;
    }

    char* rawUri = gio->fileGetUri(file.Get());
    const std::string uri = rawUri ? rawUri : path;
    if (rawUri) gio->free(rawUri);
    std::vector<std::string> argv;
    if (!BuildLaunchArgv(commandLine, path, uri, params, &argv)) {
      *err = FormatText(Translate("the command line of the default application cannot be used: %s"),
                        {commandLine});
      return false;
    }
    pid_t pid = -1;
    if (!Spawn(argv, workFolder, &pid, err)) return false;
    *process = std::make_unique<TSpawnedProcess>(pid);
    return true;
  }

 private:
  const TGioApi* Load(std::string* err) {
    if (loaded) return &api;
    // GLib does not support unloading: once opened, the library stays.
    void* library = ::dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      *err = FormatText(Translate("the desktop's file opener (GIO) is not available: %s"),
                        {why ? why : libraryName.c_str()});
      return nullptr;
    }
    bool ok = true;
    LookUp(library, "g_file_new_for_path", &api.fileNewForPath, &ok);
    LookUp(library, "g_file_query_default_handler", &api.fileQueryDefaultHandler, &ok);
    LookUp(library, "g_file_get_uri", &api.fileGetUri, &ok);
    LookUp(library, "g_app_info_get_commandline", &api.appInfoGetCommandline, &ok);
    LookUp(library, "g_app_info_launch", &api.appInfoLaunch, &ok);
    LookUp(library, "g_object_unref", &api.objectUnref, &ok);
    LookUp(library, "g_error_free", &api.errorFree, &ok);
    LookUp(library, "g_free", &api.free, &ok);
    if (!ok) {
      *err = FormatText(Translate("the desktop's file opener (GIO) is not available: %s"),
                        {Translate("a function is missing from ") + libraryName});
      return nullptr;
    }
    loaded = true;
    return &api;
  }

  const std::string libraryName;
  TGioApi api;
  bool loaded = false;
};

}  // namespace

bool SplitArguments(std::string_view text, std::vector<std::string>* args) {
  args->clear();
  std::string current;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsBlank(c)) {
      if (inWord) args->push_back(std::move(current));
      current.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return false;
      current.append(text.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return false;
        const char q = text[i];
        if (q == '"') break;
        if (q == '\\' && i + 1 < text.size() &&
            std::strchr("\"\\$`", text[i + 1]) != nullptr) {
          current += text[++i];
        } else {
          current += q;
        }
      }
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return false;
      current += text[++i];
    } else {
      current += c;
    }
  }
  if (inWord) args->push_back(std::move(current));
  return true;
}

bool BuildLaunchArgv(std::string_view execLine, const std::string& path, const std::string& uri,
                     const std::vector<std::string>& params, std::vector<std::string>* argv) {
  argv->clear();
  std::vector<std::string> words;
  if (!SplitArguments(execLine, &words) || words.empty()) return false;
  bool paramsPlaced = false;
  bool fileNamed = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    bool namesFile = false;
    bool dropped = false;
    std::string arg = ExpandFieldCodes(words[i], path, uri, &namesFile, &dropped);
    if (i == 0 && (namesFile || arg.empty())) return false;  // the program itself
    if (namesFile && !paramsPlaced) {
      argv->insert(argv->end(), params.begin(), params.end());
      paramsPlaced = true;
    }
    fileNamed = fileNamed || namesFile;
    if (dropped && arg.empty()) continue;
    argv->push_back(std::move(arg));
  }
  if (!fileNamed) {
    argv->insert(argv->end(), params.begin(), params.end());
    argv->push_back(path);
  }
  return true;
}

std::unique_ptr<TFileOpener> MakeGioFileOpener(const std::string& libraryName) {
  return std::make_unique<TGioFileOpener>(libraryName);
}

TFileOpener& DesktopFileOpener() {
  static TGioFileOpener opener("libgio-2.0.so.0");
  return opener;
}

}  // namespace kelvra
