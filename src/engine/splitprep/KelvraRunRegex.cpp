// Kept in a file of its own: KelvraTextCut.h and KelvraSplitRequest.h both declare kRecordMode*.
#include "KelvraRunRegex.h"

#include "KelvraTextCut.h"

namespace kelvra::run_detail {

bool CountSeparatorGroups(const std::string& expr, int32_t* groupCount, std::string* err) {
  return TTextCutter::CheckSeparatorExpression(expr, groupCount, err);
}

}  // namespace kelvra::run_detail
