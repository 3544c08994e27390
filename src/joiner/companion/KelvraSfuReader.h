// Reads a Self-Uniting description (the ".ini" that the splitter writes beside a set together
// with a copy of the companion joiner) into a TMorvelCompanion: what the set is, where its pieces
// are and how the run must behave. The layout, the section and key names and the escapes are
// those of KelvraSfuDescLayout.h, shared with the writer.
//
// The description is outside input: the recipient got it with the pieces. Every name read from
// it is reduced before use: the output name by the output-name check (SanitizeOutputName), piece
// names, "headerImage" and "languageFile" to a plain file name in the description's folder, and a
// folder or file value holding a control byte is dropped. Each change adds a warning.
//
// Stateless; any thread may call. Messages are translated with the language in force.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraIni.h"
#include "KelvraSfuDesc.h"

namespace kelvra {

struct TMorvelCompanion {
  int32_t format = 1;                 // "format" of "[morvel]"; not tested further
  TMorvelCompanionSet set;            // "[set]" and "[source]"; size -1 when unknown
  TMorvelCompanionOptions options;    // "[options]", programName from "program" of "[morvel]"
  TMorvelPieceList pieces;            // the "[pieces]" lines, sorted by number (stable)
  std::vector<std::string> warnings;  // problems that do not stop the run, in the order met
};

// Reads the description at iniPath. True with a filled record; false with one translated error
// ("File not found: %s", a description that cannot be read, or ParseCompanion's errors).
bool ReadCompanion(const std::string& iniPath, TMorvelCompanion& companion, std::string* error);

// The same from the file's bytes; iniPath only names the file in messages.
bool ParseCompanion(std::string_view text, const std::string& iniPath,
                    TMorvelCompanion& companion, std::string* error);

// Undoes the writer's escaping: "\\" a backslash, "\n" CR LF, "\s" a space, "\xHH" the byte HH;
// "\x" without two hexadecimal digits stays as it is, any other escape stands for both of its
// characters, a final lone backslash stays.
std::string UnescapeValue(std::string_view text);

// One Boolean of "[options]": "1" true, "0" false (after trimming); absent or anything else gives
// def.
bool ReadBoolOption(const TIniFile& ini, std::string_view key, bool def);

}  // namespace kelvra
