// The Self-Uniting description file, described once for its writer (KelvraSfuDesc.cpp) and its
// reader in the companion joiner: section and key names, the value escapes and the defaults a
// reader applies when a key is absent. UTF-8 without a byte order mark, every line ended by CR LF,
// one empty line after each of the first four sections:
//
//   [morvel]   format=1
//              program=<program file name, not escaped>
//   [set]      id, label, title, author, description (escaped)
//              created=yyyy-mm-dd hh:nn:ss (local time, not escaped; empty when unknown)
//   [source]   name (escaped), size, sha256 (64 lowercase hex digits or empty), pieceCount,
//              pieceMask (escaped), firstPiece (escaped name of the first piece)
//   [options]  welcome (placeholders expanded), messageAtStart, messageAtEnd, about,
//              destination (0 to 5), customFolder, lockDestination, askOverwrite, openAfter,
//              waitForEnd, deleteAfterRun, openParams, autoClose, autoStart, silent, headerImage,
//              languageFile (texts escaped, Booleans "1" or "0")
//   [pieces]   <number>=<escaped name>|<size>|<CRC-32 as 8 uppercase hex digits>
//
// Escapes, undone by the reader after it trims the value: "\\" a backslash, "\n" a line break,
// "\xHH" the byte HH (every byte below 32, and "|" inside a piece name, so that the reader may
// split a piece line at "|" before it unescapes), "\s" a space (written only at either end, where
// trimming would lose it). Section and key names compare without regard to ASCII case.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvra {

// ---- Sections ----------------------------------------------------------------------------------
inline constexpr std::string_view kSfuSectionMorvel = "morvel";
inline constexpr std::string_view kSfuSectionSet = "set";
inline constexpr std::string_view kSfuSectionSource = "source";
inline constexpr std::string_view kSfuSectionOptions = "options";
inline constexpr std::string_view kSfuSectionPieces = "pieces";

// ---- [morvel] ----------------------------------------------------------------------------------
inline constexpr std::string_view kSfuKeyFormat = "format";
inline constexpr std::string_view kSfuKeyProgram = "program";
inline constexpr int32_t kSfuFormatVersion = 1;

// ---- [set] -------------------------------------------------------------------------------------
inline constexpr std::string_view kSfuKeyId = "id";
inline constexpr std::string_view kSfuKeyLabel = "label";
inline constexpr std::string_view kSfuKeyTitle = "title";
inline constexpr std::string_view kSfuKeyAuthor = "author";
inline constexpr std::string_view kSfuKeyDescription = "description";
inline constexpr std::string_view kSfuKeyCreated = "created";

// ---- [source] ----------------------------------------------------------------------------------
inline constexpr std::string_view kSfuKeyName = "name";
inline constexpr std::string_view kSfuKeySize = "size";
inline constexpr std::string_view kSfuKeySha256 = "sha256";
inline constexpr std::string_view kSfuKeyPieceCount = "pieceCount";
inline constexpr std::string_view kSfuKeyPieceMask = "pieceMask";
inline constexpr std::string_view kSfuKeyFirstPiece = "firstPiece";  // written, not read
inline constexpr std::string_view kSfuDefaultSourceName = "united";
inline constexpr int64_t kSfuDefaultSourceSize = -1;

// ---- [options] ---------------------------------------------------------------------------------
inline constexpr std::string_view kSfuKeyWelcome = "welcome";
inline constexpr std::string_view kSfuKeyMessageAtStart = "messageAtStart";
inline constexpr std::string_view kSfuKeyMessageAtEnd = "messageAtEnd";
inline constexpr std::string_view kSfuKeyAbout = "about";
inline constexpr std::string_view kSfuKeyDestination = "destination";
inline constexpr std::string_view kSfuKeyCustomFolder = "customFolder";
inline constexpr std::string_view kSfuKeyLockDestination = "lockDestination";
inline constexpr std::string_view kSfuKeyAskOverwrite = "askOverwrite";
inline constexpr std::string_view kSfuKeyOpenAfter = "openAfter";
inline constexpr std::string_view kSfuKeyWaitForEnd = "waitForEnd";
inline constexpr std::string_view kSfuKeyDeleteAfterRun = "deleteAfterRun";
inline constexpr std::string_view kSfuKeyOpenParams = "openParams";
inline constexpr std::string_view kSfuKeyAutoClose = "autoClose";
inline constexpr std::string_view kSfuKeyAutoStart = "autoStart";
inline constexpr std::string_view kSfuKeySilent = "silent";
inline constexpr std::string_view kSfuKeyHeaderImage = "headerImage";
inline constexpr std::string_view kSfuKeyLanguageFile = "languageFile";
// A destination outside 0 to 5 reads as this one (the current folder); Booleans read as true only
// for "1" and false only for "0", anything else gives the key's default (askOverwrite true, the
// others false).
inline constexpr int32_t kSfuDefaultDestination = 3;

// ---- [pieces] ----------------------------------------------------------------------------------
// Fields of a piece line's value, in order: name, size, CRC-32.
inline constexpr char kSfuPieceFieldSeparator = '|';
inline constexpr std::string_view kSfuPieceSeparatorEscape = "\\x7C";

}  // namespace kelvra
