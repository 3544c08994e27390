// The shared vectors of size lists and piece selections (tests/vectors/split-lists.json), which
// the page's own parsers are tested against as well: both front ends read a text the same way.

#include "KelvraSplitRequest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "KelvraTestSupport.h"

using namespace kelvra;

namespace {

nlohmann::json LoadVectors() {
  std::ifstream in(kelvra::test::FixturesDir() + "/../vectors/split-lists.json");
  EXPECT_TRUE(in.good());
  return nlohmann::json::parse(in);
}

}  // namespace

TEST(SplitListVectors, SizeLists) {
  const nlohmann::json vectors = LoadVectors();
  ASSERT_GT(vectors.at("sizeLists").size(), 20u);
  for (const auto& v : vectors.at("sizeLists")) {
    const std::string text = v.at("text").get<std::string>();
    SCOPED_TRACE(text);
    TPieceSizeArray sizes = {42};
    EXPECT_EQ(v.at("ok").get<bool>(), ParseSizeList(text, sizes));
    EXPECT_EQ(v.at("sizes").get<TPieceSizeArray>(), sizes);
  }
}

TEST(SplitListVectors, Selections) {
  const nlohmann::json vectors = LoadVectors();
  ASSERT_GT(vectors.at("selections").size(), 20u);
  for (const auto& v : vectors.at("selections")) {
    const std::string text = v.at("text").get<std::string>();
    SCOPED_TRACE(text);
    TPieceSelection expected;
    for (const auto& r : v.at("ranges")) expected.push_back({r.at(0).get<uint32_t>(), r.at(1).get<uint32_t>()});
    TPieceSelection selection = {{99, 99}};
    EXPECT_EQ(v.at("ok").get<bool>(), ParsePieceSelection(text, selection));
    EXPECT_EQ(expected, selection);
  }
}
