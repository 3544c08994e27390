// The desktop's shell services on Linux, through GIO and the session bus: a file's content type,
// its description and icon, opening a file, folder or web address with the user's default
// application, revealing files and showing their properties in the file manager (the
// org.freedesktop.FileManager1 D-Bus interface), and moving files to the trash.
//
// Opening never runs the file itself: the file always goes to the application the desktop
// associates with its content type, as an argument. Every failure (no session bus, no file
// manager, no application) is a false result, never an exception.
//
// No GTK: icons are drawn by an optional renderer the window program supplies, so everything
// else is tested without a display. Main thread only (the bus calls block for at most a few
// seconds).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KelvraBridgeHost.h"
#include "KelvraDiskInfo.h"

namespace kelvra {

// Turns the icon names of a content type (most specific first) into a 32 x 32 PNG, base64;
// "" when none can be drawn.
using TIconRenderer = std::function<std::string(const std::vector<std::string>& iconNames)>;

// The desktop's information on an existing file that is not a folder; false otherwise. The
// icon is drawn by renderer when one is given.
bool GetFileShellInfo(const std::string& path, TFileShellInfo& info,
                      const TIconRenderer& renderer = nullptr);

// The folder and the names RevealFiles would select: existing files directly in the folder,
// skipping empty names and names holding "/", at most kMaxRevealedItems, as file:// URIs.
std::vector<std::string> RevealedItemUris(const std::string& folder,
                                          const std::vector<std::string>& names);
constexpr std::size_t kMaxRevealedItems = 1000;

// Moves a file or folder to the user's trash; false when the trash refuses it.
bool MoveToTrash(const std::string& path);

class TLinuxShell : public TBridgeShell {
 public:
  void SetIconRenderer(TIconRenderer iconRenderer) { renderer = std::move(iconRenderer); }

  bool OpenDocument(const std::string& path) override;
  // http, https and mailto addresses only.
  bool OpenUrl(const std::string& url) override;
  bool RevealFiles(const std::string& folder, const std::vector<std::string>& names,
                   int64_t* selected) override;
  bool GetFileInfo(const std::string& path, TFileShellInfo& info) override;
  bool ShowProperties(const std::string& path, bool allowFolder) override;
  // The file manager's interface has an owner on the session bus, or can be started there.
  bool SupportsShellProperties() override;
  bool SupportsNativeFileIcons() override { return static_cast<bool>(renderer); }

 private:
  TIconRenderer renderer;
};

// The disks as KelvraDiskInfo reads them.
class TLinuxDisks : public TBridgeDisks {
 public:
  bool GetDiskInfo(const std::string& path, TDiskInfo& info) override;
};

}  // namespace kelvra
