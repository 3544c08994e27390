// The built-in presets document. Its bytes are part of the interface: a reset writes them and the
// page shows them, so spacing and member order stay as they are (CR LF line ends, one preset per
// line; each preset: id, name, description, then mode, recordsPerPiece and repeatHeader or bytes,
// then category).

#include "KelvraPresets.h"

namespace kelvra {

// Supplies the built-in presets as one JSON text held in memory for the whole run. Adjacent string
// literals are joined into a single run of bytes, and the view covers them without copying. The
// first two presets cut by records and carry a mode with a record count, while the rest carry a
// byte size. Nothing is checked here, so a slip in quoting or commas shows up only when the text
// is parsed.
const std::string_view kDefaultPresetsText =
    "{\r\n"
    "  \"format\": \"kelvra-presets\",\r\n"
    "  \"version\": 1,\r\n"
    "  \"presets\": [\r\n"
    "    {\"id\": \"text-lines\", \"name\": \"Text file (every 10 000 lines)\", \"description\": \"Plain text pieces of 10 000 lines (logs, exports)\", \"mode\": \"lines\", \"recordsPerPiece\": 10000, \"category\": \"text\"},\r\n"
    "    {\"id\": \"csv-header\", \"name\": \"CSV (header repeated)\", \"description\": \"Records of 10 000 rows, the first line repeated in every piece\", \"mode\": \"csv\", \"recordsPerPiece\": 10000, \"repeatHeader\": true, \"category\": \"text\"},\r\n"
    "    {\"id\": \"email-10mb\", \"name\": \"Email (10 MB servers)\", \"description\": \"Attachment limit of many company and ISP mail servers (2026) - check yours\", \"bytes\": 10485760, \"category\": \"cloud\"},\r\n"
    "    {\"id\": \"discord-10mb\", \"name\": \"Discord (free, 10 MB)\", \"description\": \"Discord upload limit without Nitro, as published in 2026 - check your plan\", \"bytes\": 10485760, \"category\": \"cloud\"},\r\n"
    "    {\"id\": \"email-gmail\", \"name\": \"Email (Gmail / Outlook)\", \"description\": \"Maximum attachment size for most webmail providers\", \"bytes\": 26214400, \"category\": \"cloud\"},\r\n"
    "    {\"id\": \"cloud-100mb\", \"name\": \"GitHub / Discord / cloud chunk\", \"description\": \"Uploads capped at 100 MB (GitHub files, forums, many web services)\", \"bytes\": 104857600, \"category\": \"cloud\"},\r\n"
    "    {\"id\": \"discord-nitro-500mb\", \"name\": \"Discord Nitro (500 MB)\", \"description\": \"Discord upload limit with Nitro, as published in 2026 - check your plan\", \"bytes\": 524288000, \"category\": \"cloud\"},\r\n"
    "    {\"id\": \"slack-1gb\", \"name\": \"Slack (1 GB)\", \"description\": \"Slack file upload limit, as published in 2026 - check your workspace\", \"bytes\": 1073741824, \"category\": \"cloud\"},\r\n"
    "    {\"id\": \"telegram-2gb\", \"name\": \"Telegram (2 GB)\", \"description\": \"Telegram file limit without Premium, as published in 2026 - check your service\", \"bytes\": 2147483648, \"category\": \"cloud\"},\r\n"
    "    {\"id\": \"whatsapp-2gb\", \"name\": \"WhatsApp (2 GB)\", \"description\": \"WhatsApp document limit, as published in 2026 - check your service\", \"bytes\": 2147483648, \"category\": \"cloud\"},\r\n"
    "    {\"id\": \"github-release-2gb\", \"name\": \"GitHub release asset (2 GB)\", \"description\": \"GitHub limit per release asset, as published in 2026 - check your service\", \"bytes\": 2147483648, \"category\": \"cloud\"},\r\n"
    "    {\"id\": \"cloud-100gb\", \"name\": \"Cloud bulk upload (100 GB)\", \"description\": \"OneDrive / Google Drive single-file limit\", \"bytes\": 107374182400, \"category\": \"cloud\"},\r\n"
    "    {\"id\": \"fat32-safe\", \"name\": \"FAT32 safe (2 GB)\", \"description\": \"Broad compatibility limit for older FAT32 tools\", \"bytes\": 2147483648, \"category\": \"filesystem\"},\r\n"
    "    {\"id\": \"fat32-max\", \"name\": \"FAT32 maximum (4 GB - 1)\", \"description\": \"Absolute FAT32 per-file limit (4 294 967 295 bytes)\", \"bytes\": 4294967295, \"category\": \"filesystem\"},\r\n"
    "    {\"id\": \"cdrom-700\", \"name\": \"CD-ROM (700 MB)\", \"description\": \"80-minute CD-R\", \"bytes\": 734003200, \"category\": \"optical\"},\r\n"
    "    {\"id\": \"dvd-sl\", \"name\": \"DVD+/-R (4.7 GB)\", \"description\": \"Single-layer DVD\", \"bytes\": 4700000000, \"category\": \"optical\"},\r\n"
    "    {\"id\": \"dvd-dl\", \"name\": \"DVD+/-R DL (8.5 GB)\", \"description\": \"Dual-layer DVD\", \"bytes\": 8547991552, \"category\": \"optical\"},\r\n"
    "    {\"id\": \"bd-sl\", \"name\": \"Blu-ray SL (25 GB)\", \"description\": \"Single-layer BD-R\", \"bytes\": 25000000000, \"category\": \"optical\"},\r\n"
    "    {\"id\": \"bd-dl\", \"name\": \"Blu-ray DL (50 GB)\", \"description\": \"Dual-layer BD-R\", \"bytes\": 50000000000, \"category\": \"optical\"},\r\n"
    "    {\"id\": \"bdxl-100gb\", \"name\": \"Blu-ray BDXL (100 GB)\", \"description\": \"Triple-layer BD-R XL\", \"bytes\": 100000000000, \"category\": \"optical\"},\r\n"
    "    {\"id\": \"floppy-144\", \"name\": \"Floppy 1.44 MB\", \"description\": \"Legacy rescue / UEFI boot image\", \"bytes\": 1457664, \"category\": \"legacy\"}\r\n"
    "  ]\r\n"
    "}\r\n";

}  // namespace kelvra
