/*
 * Prepares the variables an installation starts with and hands out the process's parameters.
 * InitSfx works in a fixed order: it settles XRSFXPATH, loads the language strings and the file
 * property table from that folder, and ends with SetBuiltInVariables, whose values pass through
 * the expansion in TXrVariables. ParamStr keeps its position in the context, so successive calls
 * affect one another.
 */
#include "XrStartup.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "XrFileSystem.h"
#include "XrSpecialFolders.h"

namespace kelvra::xr {

namespace {

constexpr char kLanguageFileName[] = "xrlng.dat";
constexpr char kFilePropsFileName[] = "xrfprop.dat";

// Reads a UTF-8 file of the installer (a leading byte order mark skipped) and deletes it, so it
// is read once per installation run. False when it is missing.
bool ReadAndDelete(const std::string& path, std::u16string* text) {
  std::string bytes;
  std::string err;
  if (!ReadWholeFile(path, &bytes, &err)) return false;
  ::unlink(path.c_str());
  *text = DecodeUtf8SkippingBom(bytes);
  return true;
}

std::string ArchitectureName() {
  struct utsname names {};
  if (::uname(&names) != 0) return "x64";
  const std::string machine = names.machine;
  if (machine == "aarch64" || machine == "arm64") return "ARM64";
  // Matches names such as i386 and i686: for i686, the text from index 2 is 86. Other machines,
  // and a failed uname, count as x64.
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return "x86";
  return "x64";
}

std::string TimeText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  // The content is unspecified when strftime runs out of room, so a format must yield at most 63
  // characters; the longer one used here yields 17.
  char buffer[64];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

}  // namespace

void InitSfx(TXrContext& context, std::int64_t moduleHandle) {
  context.moduleHandle = moduleHandle;
  context.variables.SetLanguageId(0);
  // XRSFXPATH must have been set before this call: an unknown name stays in the text as
  // %XRSFXPATH% and would be taken for the folder.
  const std::string sfxPath = RemoveTrailingSeparator(context.ExpandUtf8(u"%XRSFXPATH%"));
  context.variables.Set(u"XRSFXPATH", ToUtf16(sfxPath));

  std::u16string text;
  if (ReadAndDelete(sfxPath + "/" + kLanguageFileName, &text)) {
    std::int64_t firstId = 0;
    context.variables.SetLanguageStrings(ParseLanguageFile(text, &firstId));
    // The first block with a non-zero id decides the language the installation starts in.
    context.variables.SetLanguageId(firstId);
  }
  if (ReadAndDelete(sfxPath + "/" + kFilePropsFileName, &text)) {
    context.fileProps.Parse(text);
  } else {
    context.fileProps.Parse(u"");
  }
  SetBuiltInVariables(context);
}

void SetBuiltInVariables(TXrContext& context) {
  TXrVariables& v = context.variables;
  // Folder values are kept without a trailing separator (the root folder becomes "").
  auto folder = [&](const char16_t* name, int csidl) {
    v.Set(name, ToUtf16(RemoveTrailingSeparator(SpecialFolder(csidl))));
  };
  folder(u"DESKTOPDIR", 0);
  folder(u"PROGMENUDIR", 2);
  folder(u"PROGFILESDIR", 38);
  folder(u"STARTUPMENUDIR", 7);
  folder(u"STARTMENUDIR", 11);
  folder(u"TEMPLATESDIR", 21);
  folder(u"FONTSDIR", 20);
  folder(u"MYDOCDIR", 5);
  folder(u"COMFILESDIR", 35);
  folder(u"WIN", 36);
  folder(u"SYS", 37);
  v.Set(u"TMP", ToUtf16(SystemTempFolder()));

  const std::vector<std::string>& params = context.parameters;
  v.Set(u"PARAMCOUNT", DecimalText(static_cast<std::int64_t>(params.size())));
  // PARAM, PARAM2, PARAM3...; the one numbered one above the count exists and is empty.
  for (std::size_t i = 0; i <= params.size(); ++i) {
    // With the parameters a and b, PARAM is a, PARAM2 is b, PARAM3 is empty and PARAMCOUNT is 2.
    const std::u16string name = i == 0 ? u"PARAM" : u"PARAM" + DecimalText(static_cast<std::int64_t>(i + 1));
    v.Set(name, i < params.size() ? ToUtf16(params[i]) : u"");
  }
  v.Set(u"CURDATE", ToUtf16(TimeText("%Y%m%d")));
  v.Set(u"CURDATETIME", ToUtf16(TimeText("%Y%m%d %H:%M:%S")));
  v.Set(u"OSVER", u"0");
  v.Set(u"IS64OS", u"1");
  v.Set(u"OSARCH", ToUtf16(ArchitectureName()));
  const std::u16string admin = context.IsElevated() ? u"1" : u"0";
  v.Set(u"ISADMIN", admin);
  v.Set(u"ISPOWERUSER", admin);
  // SpecialFolder has no case for 25, 9, 46, 45, 6 and 31. Those variables are still set, to an
  // empty value, so their keys vanish from expanded texts instead of staying visible.
  folder(u"COMDESKTOPDIR", 25);
  folder(u"COMSTARTMENUDIR", 22);
  folder(u"COMPROGMENUDIR", 23);
  folder(u"COMSTARTUPMENUDIR", 24);
  folder(u"SENDTOMENUDIR", 9);
  folder(u"APPDATADIR", 26);
  folder(u"COMAPPDATADIR", 35);
  folder(u"COMMYDOCDIR", 46);
  folder(u"COMTEMPLATESDIR", 45);
  folder(u"FAVORITESDIR", 6);
  folder(u"COMFAVORITESDIR", 31);
  folder(u"LOCALAPPDATADIR", 28);
  const std::string appData = SpecialFolder(26);
  v.Set(u"QUICKLAUNCHDIR", appData.empty() ? u"" : ToUtf16(appData + "/Microsoft/Internet Explorer/Quick Launch"));
  const char* systemDrive = std::getenv("SYSTEMDRIVE");
  v.Set(u"SYSROOT", ToUtf16(systemDrive ? systemDrive : ""));
  v.Set(u"PARAMS", TrimBlanks(ParametersText(context)));
}

std::u16string ParamStr(TXrContext& context, std::int64_t n) {
  std::size_t index = 0;
  if (n < 0) {
    // A first call with -1 gives parameter 0 and the next gives 1; after ParamStr(5), -1 gives 6.
    // The position moves on even past the last parameter, where the result is empty.
    index = context.hasLastParameter ? context.lastParameterIndex + 1 : 0;
  } else {
    index = static_cast<std::size_t>(n);
  }
  context.lastParameterIndex = index;
  context.hasLastParameter = true;
  return index < context.parameters.size() ? ToUtf16(context.parameters[index]) : std::u16string();
}

std::u16string ParametersText(const TXrContext& context) {
  return ToUtf16(JoinQuotedParameters(context.parameters));
}

}  // namespace kelvra::xr
