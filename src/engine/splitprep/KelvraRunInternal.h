// Pieces of the split preparation shared by its source files: refusals, the source probe of
// steps 19 to 26 (also behind ComputePieceOverhead), paths and identities, and the search for
// existing pieces by name.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "KelvraSplitRequest.h"

namespace kelvra::run_detail {

struct TRefusal {
  int32_t code = 0;
  std::string message;
  std::string path;
};

// -32602 "Invalid params: <item>".
TRefusal InvalidParams(const std::string& item);

// What the source and the request give the planning and the engine.
struct TSourceProbe {
  int64_t sourceSize = 0;
  std::string ownBom;            // the source's own byte order mark (raw bytes), or empty
  int64_t insertedBom = 0;       // B: its size with insertBOM, else 0
  int32_t encoding = 3;          // kEncoding* the texts are written in
  std::string encodingName;      // for the trailer's text information, or empty
  uint8_t eolKind = 0;           // kV4Eol*, with encodingName
  std::string header;            // custom header in that encoding (empty: automatic or none)
  std::string footer;            // footer in that encoding
  int64_t headerBytes = 0;       // H
  int64_t footerBytes = 0;       // F
  int64_t headerOnFirst = 0;     // HF
  int64_t trailerBytes = 0;      // T
};

// Steps 19 to 26 on the source at sourcePath (a full path). checkSeparator runs step 21 and
// checkSourceMark step 25 (PrepareSplit; ComputePieceOverhead leaves both out).
bool ProbeSource(const TSplitRequest& request, const std::string& sourcePath, bool checkSeparator,
                 bool checkSourceMark, TSourceProbe* probe, TRefusal* refusal);

// The folder part of a full path ("/" for a file at the root).
std::string FolderOf(const std::string& path);
// Whether the file at path lies inside folder at any depth, by identity of the folders on the
// way up.
bool FolderContains(const std::string& folder, const std::string& path);

// The names of every entry of the folder (exact bytes), empty when it cannot be listed.
std::vector<std::string> ListFolderNames(const std::string& folder);

// Finds, among names, the smallest piece number n in 1..maxNumber (selected ones only when
// selection is given) whose piece name under mask is one of them; 0 when none. The mask must hold
// a number placeholder. Costs a few name expansions per name, whatever maxNumber is.
int64_t FirstPieceAmong(const std::vector<std::string>& names, const std::string& mask,
                        const std::string& sourceName, int64_t maxNumber,
                        const TPieceSelection* selection);

}  // namespace kelvra::run_detail
