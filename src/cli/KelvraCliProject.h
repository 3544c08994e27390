// Settings files of the command-line mode: the JSON project file ("kelvra-config", extension
// .kvc) that the desktop page saves, and the INI batch file of the previous major version. Both
// are applied onto a TJob before the command-line options go on top, so a key that is missing
// (or of another JSON type than expected) leaves its field as it was. Values that are readable
// but out of range for a split are left to the split preparation, except numbers that do not
// fit a signed 64-bit integer: those fail the load, since no field could hold them.
//
// Every message is translated, with the file's path as its first placeholder. Stateless; any
// thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "KelvraCliOptions.h"

namespace kelvra {

// Applies the project file's keys to job. False with a translated error when the file cannot
// be used; fields set before the failure stay set, so a caller that needs all or nothing loads
// into a copy.
bool LoadProjectFile(const std::string& path, TJob& job, std::string* error);
// The same from the file's bytes; path only names the file in messages.
bool ApplyProjectText(std::string_view bytes, const std::string& path, TJob& job,
                      std::string* error);

// Applies the batch file's [Main] keys to job, appends its source files to sources (empty on
// entry) and may replace logPath. A ConfigFile it names is loaded with LoadProjectFile first.
// The file may be UTF-8 or Windows-1252. False with a translated error.
bool LoadBatchFile(const std::string& path, TJob& job, std::vector<std::string>& sources,
                   std::string& logPath, std::string* error);

// The multiplier of a batch file's size unit: "K"/"KB" 1024, "M"/"MB" 1048576, "G"/"GB"
// 1073741824 (trimmed, any case), anything else (such as "Bytes") 1.
int64_t UnitMultiplier(std::string_view unit);

// Readers of one member of a JSON object: true when it exists with the expected type (a string
// that is present but empty counts). The integer reader takes any number and truncates a
// fraction toward zero; a number outside the signed 64-bit range gives false with *outOfRange
// set (when given).
bool ReadJsonString(const nlohmann::ordered_json& object, const std::string& key,
                    std::string& value);
bool ReadJsonBool(const nlohmann::ordered_json& object, const std::string& key, bool& value);
bool ReadJsonInt64(const nlohmann::ordered_json& object, const std::string& key, int64_t& value,
                   bool* outOfRange = nullptr);

}  // namespace kelvra
