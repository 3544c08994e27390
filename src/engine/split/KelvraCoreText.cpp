// The split engine's side of the text searches: it hands its settings and its progress, log and
// abort channels to one TTextCutter per run and asks it where each piece ends.

#include <algorithm>
#include <limits>

#include "KelvraCore.h"
#include "KelvraTextCut.h"

namespace kelvra {

void TMoteurKelvra::TTextCutterDeleter::operator()(TTextCutter* cutter) const { delete cutter; }

namespace {

// The searches number pieces in 32 bits (only for messages and the overhead of piece 1).
int32_t PieceForCutter(int64_t n) {
  return static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
}

}  // namespace

void TMoteurKelvra::CreateTextCutter() {
  TTextCutSettings settings;
  settings.pattern = pattern;
  settings.cutBefore = cutBefore;
  settings.perPiece = perPiece;
  settings.recordMode = recordMode;
  settings.recordMaxBytes = recordMaxBytes;
  settings.recordPieceCount = recordPieceCount;
  settings.separatorExpr = separatorExpr;
  settings.separatorGroup = separatorGroup;
  settings.separatorCutBefore = separatorCutBefore;
  settings.insertHeader = insertHeader;
  settings.headerLines = headerLines;
  settings.insertedBomBytes = insertBom ? static_cast<int32_t>(bom.size()) : 0;
  settings.encoding = encoding;
  TTextCutEvents events;
  events.reportBlock = [this](int64_t bytes) { ReportBlock(bytes); };
  events.isAborted = [this] { return aborted.load(); };
  events.progress = [this](int32_t piecePercent) { ReportProgress(piecePercent); };
  events.log = [this](const std::string& text, int32_t level) { Log(text, level); };
  events.pieceOverhead = [this](int32_t piece) { return PieceOverheadFor(piece); };
  events.failRun = [this](int32_t kind) { Fail(kind); };
  textCutter.reset(new TTextCutter(*source, sourceSize, std::move(settings), headerStream,
                                   std::move(events)));
  textCutter->CompileSeparator();
}

bool TMoteurKelvra::PrepareTextRun() {
  const bool ok = textCutter->PrepareRun();
  perPiece = textCutter->PerPiece();
  recordsCounted = textCutter->RecordsCounted();
  return ok && !aborted;
}

int64_t TMoteurKelvra::TextCut() { return textCutter->FindCut(PieceForCutter(pieceNumber)); }

}  // namespace kelvra
